// One frame is one photo, through qzlib.h, for every source a frame can be listed from (a folder, a
// card reader, a camera's card over USB): once imported, a frame whose files were deleted here lists
// as "deleted" and is brought back into its own photo only when asked; one whose original is not
// where its row says lists as "new" and an import repairs that same photo. Never a second photo.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/qzcore_test_points.h"
#include "db/qzdb_context.h"
#include "support/card_camera.h"
#include "support/image_builders.h"
#include "support/listed_originals.h"
#include "support/requests.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// A folder kept in place: the files are referenced where they lie, from the second import on.
enum class Source { Folder, CardReader, CameraCard, FolderKeptInPlace };

constexpr uint32_t kStorage = 0x00010001;
constexpr const char* kShot = "20260314T101530";
constexpr int kFiles = 3;

class OneFrameOnePhoto : public CardCameraTest, public testing::WithParamInterface<Source> {
protected:
    void SetUp() override {
        CardCameraTest::SetUp();
        const std::string picture = largeJpeg(64, 48);
        uint32_t folder = 0;
        if (GetParam() == Source::CameraCard) {
            camera->addStorage(kStorage);
            folder = camera->addFolder(kStorage, 0, "100CANON");
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
            std::string bytes = picture;
            bytes.replace(6, 4, std::to_string(1000 + i));  // within the first filler segment
            m_bytes.push_back(bytes);
            if (GetParam() == Source::CameraCard)
                camera->addFile(kStorage, folder, {name, ByteList(bytes.begin(), bytes.end()), 0x3801, kShot});
            else
                writeFile(dir / "Card" / name, bytes);
        }
    }

    void list() {
        if (GetParam() == Source::CameraCard)
            ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
        else
            ASSERT_EQ(scan(dir / "Card", GetParam() == Source::CardReader), "done");
    }
    Status import(bool restoreDeleted = false, bool reference = false) {
        if (GetParam() == Source::CameraCard) {
            ImportCardObjectsT objects;
            objects.restore_deleted = restoreDeleted;
            return request(requestMessage(objects, device));
        }
        ImportFilesT files;
        files.source = (dir / "Card").string();
        files.restore_deleted = restoreDeleted;
        files.reference = reference;
        return request(requestMessage(files));
    }
    // Each listed file's state, and whether it names the photo of the file's name ("-" for none).
    std::string states() const {
        return texts(
            "SELECT o.filename || ' ' || o.state || ' ' || IFNULL((SELECT p.camera_filename FROM photos p"
            " WHERE p.uuid = o.photo_uuid), '-') FROM import_objects o ORDER BY o.filename");
    }
    std::string photoOf(const std::string& filename) const {
        return texts("SELECT uuid FROM photos WHERE camera_filename = '" + filename + "'");
    }
    std::string originalOf(const std::string& uuid) const {
        return texts("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'");
    }
    // Every frame once, as a live photo whose original holds the file's bytes.
    void expectEveryFrameOnce() const {
        EXPECT_EQ(texts("SELECT COUNT(*) || ' ' || COUNT(DISTINCT camera_filename) FROM photos"), "3 3");
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = originalOf(photoOf("IMG_" + std::to_string(1000 + i) + ".JPG"));
            EXPECT_EQ(readFile(path), m_bytes[size_t(i)]) << path;
        }
    }

    std::vector<std::string> m_bytes;
};

std::string sourceName(const testing::TestParamInfo<Source>& param) {
    constexpr std::array<const char*, 4> kNames{"Folder", "CardReader", "CameraCard", "FolderKeptInPlace"};
    return kNames[static_cast<size_t>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Each, OneFrameOnePhoto,
                         testing::Values(Source::Folder, Source::CardReader, Source::CameraCard), sourceName);

TEST_P(OneFrameOnePhoto, AFrameWhoseFilesWereDeletedHereIsDeletedAndRestoredIntoItsOwnPhoto) {
    list();
    ASSERT_EQ(import(), Status::Ok);
    const std::string uuid = photoOf("IMG_1001.JPG");
    DeletePhotoFilesT files;
    files.uuid = uuid;
    ASSERT_EQ(request(requestMessage(files)), Status::Ok);
    ASSERT_EQ(originalOf(uuid), "");

    list();
    EXPECT_EQ(states(), "IMG_1000.JPG imported IMG_1000.JPG|IMG_1001.JPG deleted IMG_1001.JPG|"
                        "IMG_1002.JPG imported IMG_1002.JPG");
    EXPECT_EQ(import(), Status::Ok);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "3");
    EXPECT_EQ(originalOf(uuid), "") << "files deleted here came back unasked";

    ASSERT_EQ(import(true), Status::Ok);
    EXPECT_EQ(states(), "IMG_1000.JPG imported IMG_1000.JPG|IMG_1001.JPG imported IMG_1001.JPG|"
                        "IMG_1002.JPG imported IMG_1002.JPG");
    EXPECT_EQ(photoOf("IMG_1001.JPG"), uuid) << "restored as a photo of its own";
    expectEveryFrameOnce();
    // Not fetched again from the server either: its original is here.
    EXPECT_EQ(texts("SELECT COUNT(*) FROM pull_wanted"), "0");
    list();
    EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'"), "3");
}

// A restore whose file cannot take its name (a folder in the way) fails and leaves the photo as it
// was, its original's download stopped but listed; once the name is free the file comes back.
TEST_P(OneFrameOnePhoto, ARestoreWhoseFileCannotTakeItsNameKeepsWhatThePhotoHad) {
    list();
    ASSERT_EQ(import(), Status::Ok);
    const std::string uuid = photoOf("IMG_1001.JPG");
    const std::string path = originalOf(uuid);
    DeletePhotoFilesT files;
    files.uuid = uuid;
    ASSERT_EQ(request(requestMessage(files)), Status::Ok);
    const std::string stopped = "SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'stopped' AND photo_uuid = '" + uuid + "'";
    ASSERT_EQ(texts(stopped), "1");
    list();

    fs::create_directories(fs::path(path) / "in-the-way");
    EXPECT_EQ(import(true), Status::Failed);
    EXPECT_EQ(texts(stopped), "1") << "the photo lost its original's download with no file in its place";
    EXPECT_EQ(originalOf(uuid), "");
    fs::remove_all(path);
    EXPECT_EQ(import(true), Status::Ok);
    EXPECT_EQ(photoOf("IMG_1001.JPG"), uuid);
    expectEveryFrameOnce();
    EXPECT_EQ(texts("SELECT COUNT(*) FROM pull_wanted"), "0");
}

// A frame whose original is lost is imported into the photo that holds it, the lost original's row
// dropped. Which originals are lost is looked at on the disk before the rows' transaction, never in
// it (a slow disk would hold the library's write lock meanwhile), and it is looked at for every kind
// of source, a folder kept in place as much as a copied one.
class HeldPhotoTakesItsFrame : public OneFrameOnePhoto {
protected:
    void SetUp() override {
        OneFrameOnePhoto::SetUp();
        setTestPointHookForTests([this](std::string_view point) {
            if (point != "originals-looked-at")
                return;
            ++m_looks;
            if (sqlite3_get_autocommit(dbGetConnection().handle()) == 0)
                ++m_looksInATransaction;
        });
    }
    void TearDown() override {
        setTestPointHookForTests({});
        OneFrameOnePhoto::TearDown();
    }

    std::atomic<int> m_looks{0};
    std::atomic<int> m_looksInATransaction{0};
};

INSTANTIATE_TEST_SUITE_P(Each, HeldPhotoTakesItsFrame,
                         testing::Values(Source::Folder, Source::CardReader, Source::CameraCard,
                                         Source::FolderKeptInPlace),
                         sourceName);

TEST_P(HeldPhotoTakesItsFrame, AFrameWhoseOriginalIsNotThereIsImportedIntoThePhotoThatHoldsIt) {
    list();
    ASSERT_EQ(import(), Status::Ok);
    const std::string uuid = photoOf("IMG_1001.JPG");
    fs::remove(originalOf(uuid));  // its file lost, its rows still there

    list();
    EXPECT_EQ(states(), "IMG_1000.JPG imported IMG_1000.JPG|IMG_1001.JPG new IMG_1001.JPG|"
                        "IMG_1002.JPG imported IMG_1002.JPG");
    m_looks = 0;
    ASSERT_EQ(import(false, GetParam() == Source::FolderKeptInPlace), Status::Ok);
    EXPECT_EQ(photoOf("IMG_1001.JPG"), uuid) << "a second photo of the frame";
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'"), "1")
        << "the lost original's row stayed";
    expectEveryFrameOnce();
    EXPECT_GE(m_looks, 1) << "the photo's originals were never looked at";
    EXPECT_EQ(m_looksInATransaction, 0) << "the photo's originals were looked at inside the rows' transaction";
}

// The same frames in a second folder, a raw file and its JPEG among them, listed before either
// source was imported: importing the second after the first marks each of its files imported with
// the first's photos (the JPEG companion with its raw file's) and copies nothing.
class OneFrameOnePhotoFromFiles : public OneFrameOnePhoto {};

INSTANTIATE_TEST_SUITE_P(Each, OneFrameOnePhotoFromFiles, testing::Values(Source::Folder, Source::CardReader),
                         sourceName);

TEST_P(OneFrameOnePhotoFromFiles, AFrameKeptSinceItWasListedIsNotImportedAgain) {
    copyFixture("raw-nikon.nef", dir / "Card" / "DSC_0042.NEF");
    copyFixture("nikon.jpg", dir / "Card" / "DSC_0042.JPG");
    fs::copy(dir / "Card", dir / "Copy");
    list();
    ASSERT_EQ(scan(dir / "Copy"), "done");
    ASSERT_EQ(import(), Status::Ok);
    const std::string photos = texts("SELECT uuid FROM photos ORDER BY uuid");
    const std::string files = texts("SELECT COUNT(*) FROM renditions WHERE kind IN ('original', 'original-preview')");
    ImportFilesT copy;
    copy.source = (dir / "Copy").string();
    ASSERT_EQ(request(requestMessage(copy)), Status::Ok);
    EXPECT_EQ(texts("SELECT o.filename || ' ' || o.state || ' ' || IFNULL(p.camera_filename, '-')"
                    " FROM import_objects o LEFT JOIN photos p ON p.uuid = o.photo_uuid"
                    " WHERE o.source = '" + copy.source + "' ORDER BY o.filename"),
              "DSC_0042.JPG imported DSC_0042.NEF|DSC_0042.NEF imported DSC_0042.NEF|"
              "IMG_1000.JPG imported IMG_1000.JPG|IMG_1001.JPG imported IMG_1001.JPG|"
              "IMG_1002.JPG imported IMG_1002.JPG");
    EXPECT_EQ(texts("SELECT uuid FROM photos ORDER BY uuid"), photos);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind IN ('original', 'original-preview')"), files);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = originalOf(photoOf("IMG_" + std::to_string(1000 + i) + ".JPG"));
        EXPECT_EQ(readFile(path), m_bytes[size_t(i)]) << path;
    }
}

}  // namespace
}  // namespace qz::test
