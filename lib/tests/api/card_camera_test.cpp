// Importing a camera's card over its USB connection, through qzlib.h: a card of real files is
// listed and classified, chosen files land as photos with their files and copies, nothing is
// imported twice, deleted photos come back only when asked, and an import stopped half-way or cut
// off by pulling the cable leaves every object's state true and no partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/qzcore_sha256.h"
#include "support/card_camera.h"
#include "support/image_builders.h"
#include "support/photo_disk.h"
#include "support/requests.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStorage = 0x00010001;
constexpr uint16_t kUndefinedFormat = 0x3000;  // raw and HEIF files: kind by name
constexpr uint16_t kTextFormat = 0x3004;
constexpr const char* kShot = "20260314T101530";

ByteList fixture(const char* name) { return readBytes(fs::path(QZ_TEST_DATA_DIR) / name); }

class CardImportOverUsb : public CardCameraTest {
protected:
    std::string source() const { return "camera:" + cameraUuid; }
    std::string states() const {
        return texts("SELECT folder || '/' || filename || ' ' || state FROM import_objects WHERE source = '" +
                     source() + "' ORDER BY folder, filename");
    }
    std::string count(const std::string& sql) const { return texts("SELECT COUNT(*) FROM " + sql); }
    Status importCard(bool restoreDeleted = false) {
        ImportCardObjectsT objects;
        objects.restore_deleted = restoreDeleted;
        return request(requestMessage(objects, device));
    }
    // Waits until the query's single number reaches at least `least`.
    bool waitForAtLeast(const std::string& sql, int least) const {
        return eventually([&] { return std::stoi(texts(sql)) >= least; });
    }
    // The files under the folder but the filler of a test disk that fills it.
    static std::vector<fs::path> keptUnder(const fs::path& folder) {
        std::vector<fs::path> files = filesUnder(folder);
        std::erase_if(files, [](const fs::path& file) { return file.filename() == "filler"; });
        return files;
    }
    // Every file in the photo folder is a recorded rendition, whole: no temporary or partial one. A
    // copy the rendition worker is making reaches the disk a moment before its row: it is waited for.
    void expectOnlyWholeRecordedFiles() const {
        eventually([&] {
            for (const fs::path& file : keptUnder(photoFolder))
                if (file.extension() == ".part" || count("renditions WHERE path = '" + file.string() + "'") != "1")
                    return false;
            return true;
        });
        for (const fs::path& file : keptUnder(photoFolder)) {
            EXPECT_NE(file.extension(), ".part") << file;
            EXPECT_EQ(count("renditions WHERE path = '" + file.string() + "'"), "1") << file;
        }
    }
    // A card of `files` files of `size` bytes in one folder; the bytes of file i are pattern i.
    void fillCard(int files, size_t size) {
        camera->addStorage(kStorage);
        const uint32_t folder = camera->addFolder(kStorage, 0, "100CANON");
        for (int i = 0; i < files; ++i) {
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
            camera->addFile(kStorage, folder, {name, fakeObjectBytes(uint32_t(i), size), 0x3801, kShot});
        }
    }
};

TEST_F(CardImportOverUsb, ACardIsListedClassifiedAndImportedOnceWithDeletedPhotosBackOnlyWhenAsked) {
    camera->addStorage(kStorage);
    camera->addStorage(0x00020000);  // an empty slot: never listed
    const uint32_t dcim = camera->addFolder(kStorage, 0, "DCIM");
    const uint32_t first = camera->addFolder(kStorage, dcim, "100CANON");
    const uint32_t second = camera->addFolder(kStorage, dcim, "101CANON");
    const ByteList thumbnail = fixture("plain.jpg");
    const uint32_t jpeg =
        camera->addFile(kStorage, first, {"IMG_0001.JPG", fixture("exif.jpg"), 0x3801, kShot, 0, 0, thumbnail});
    const uint32_t raw = camera->addFile(kStorage, first, {"IMG_0002.CR2", fixture("raw-canon.cr2"), kUndefinedFormat, kShot});
    camera->addFile(kStorage, first, {"IMG_0002.JPG", fixture("canon.jpg"), 0x3801, kShot});
    camera->addFile(kStorage, first, {"IMG_0003.HEIC", fixture("photo.heic"), kUndefinedFormat, kShot});
    const uint32_t text = camera->addFile(kStorage, first, {"NOTES.TXT", {'h', 'i'}, kTextFormat, kShot});
    camera->addFile(kStorage, second, {"IMG_0001.JPG", fixture("exif.jpg"), 0x3801, kShot});

    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    EXPECT_EQ(texts("SELECT kind || ' ' || state || ' ' || objects FROM import_sources"), "camera done 6");
    EXPECT_EQ(states(),
              "100CANON/IMG_0001.JPG new|100CANON/IMG_0002.CR2 new|100CANON/IMG_0002.JPG new|"
              "100CANON/IMG_0003.HEIC new|100CANON/NOTES.TXT unsupported|101CANON/IMG_0001.JPG copy");
    EXPECT_EQ(texts("SELECT pair_key FROM import_objects WHERE filename = 'IMG_0002.JPG'"), std::to_string(raw));
    EXPECT_EQ(texts("SELECT DISTINCT volume FROM import_objects"), std::to_string(kStorage));
    EXPECT_EQ(logged("camera " + std::to_string(device) + ": its card holds 6 files"), 1u);

    RequestCardThumbnailsT thumbnails;
    thumbnails.handles = {jpeg, text};
    ASSERT_EQ(request(requestMessage(thumbnails, device)), Status::Ok);
    EXPECT_EQ(texts("SELECT filename || ' ' || IFNULL(length(thumbnail), 0) FROM import_objects"
                    " WHERE key IN ('" + std::to_string(jpeg) + "', '" + std::to_string(text) + "') ORDER BY filename"),
              "IMG_0001.JPG " + std::to_string(thumbnail.size()) + "|NOTES.TXT 0");

    ASSERT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(states(),
              "100CANON/IMG_0001.JPG imported|100CANON/IMG_0002.CR2 imported|100CANON/IMG_0002.JPG imported|"
              "100CANON/IMG_0003.HEIC imported|100CANON/NOTES.TXT unsupported|101CANON/IMG_0001.JPG copy");
    EXPECT_EQ(texts("SELECT camera_filename || ' ' || origin || ' ' || capture_mode FROM photos ORDER BY camera_filename"),
              "IMG_0001.JPG 2 0|IMG_0002.CR2 2 1|IMG_0003.HEIC 2 0");
    // The raw file is the original and its JPEG the preview, both under the raw file's photo.
    EXPECT_EQ(texts("SELECT r.kind || ' ' || r.camera_filename FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                    " WHERE p.camera_filename = 'IMG_0002.CR2' AND r.kind IN ('original', 'original-preview')"
                    " ORDER BY r.kind"),
              "original IMG_0002.CR2|original-preview IMG_0002.JPG");
    EXPECT_EQ(count("import_objects o JOIN photos p ON p.uuid = o.photo_uuid WHERE o.state = 'imported'"), "4");
    // Each file is the card's, byte for byte, with its SHA-256 recorded.
    const std::string path = texts("SELECT path FROM renditions WHERE kind = 'original' AND camera_filename = 'IMG_0003.HEIC'");
    EXPECT_EQ(readBytes(path), fixture("photo.heic"));
    EXPECT_EQ(texts("SELECT content_hash FROM renditions WHERE path = '" + path + "'"), sha256Hex(fixture("photo.heic")));
    EXPECT_TRUE(waitForText("SELECT COUNT(DISTINCT photo_uuid) FROM renditions WHERE kind = 'original-thumbnail'", "3"));
    expectOnlyWholeRecordedFiles();

    // Nothing is imported twice, whether asked again or after a new listing.
    EXPECT_EQ(importCard(), Status::Ok);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), "4");
    EXPECT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(count("photos"), "3");

    // A deleted photo is known as deleted and comes back only when asked for.
    DeletePhotoT deletion;
    deletion.uuid = texts("SELECT uuid FROM photos WHERE camera_filename = 'IMG_0003.HEIC'");
    ASSERT_EQ(request(requestMessage(deletion)), Status::Ok);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    EXPECT_EQ(texts("SELECT state || ' ' || (photo_uuid = '" + deletion.uuid + "') FROM import_objects"
                    " WHERE filename = 'IMG_0003.HEIC'"),
              "deleted 1");
    EXPECT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(count("photos WHERE deleted_at = 0"), "2");
    EXPECT_EQ(importCard(true), Status::Ok);
    EXPECT_EQ(count("photos WHERE deleted_at = 0"), "3");
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE filename = 'IMG_0003.HEIC'"), "imported");
}

TEST_F(CardImportOverUsb, AnImportStoppedHalfWayKeepsWhatWasDoneAndLeavesNoPartialFile) {
    constexpr int kFiles = 20;
    fillCard(kFiles, 2 << 20);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    const std::vector<uint8_t> importMessage = requestMessage(ImportCardObjectsT{}, device);
    const uint64_t import = qzSendRequest(importMessage.data(), importMessage.size());
    ASSERT_TRUE(waitForAtLeast("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'", 1));
    ASSERT_EQ(request(requestMessage(StopCardImportT{}, device)), Status::Ok);
    ASSERT_TRUE(recorder.waitForCompletion(import));
    EXPECT_EQ(recorder.completionsOf(import).at(0).status, Status::Cancelled);

    // What was imported stays, whole; the rest is as it was, ready for another import.
    const int imported = std::stoi(count("import_objects WHERE state = 'imported'"));
    EXPECT_GE(imported, 1);
    EXPECT_LT(imported, kFiles);
    EXPECT_EQ(count("import_objects WHERE state NOT IN ('imported', 'new')"), "0");
    EXPECT_EQ(count("photos"), std::to_string(imported));
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = texts("SELECT path FROM renditions WHERE kind = 'original' AND camera_filename = 'IMG_" +
                                       std::to_string(1000 + i) + ".JPG'");
        if (!path.empty()) {
            EXPECT_EQ(readBytes(path), fakeObjectBytes(uint32_t(i), 2 << 20)) << path;
        }
    }
    expectOnlyWholeRecordedFiles();

    EXPECT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), std::to_string(kFiles));
    EXPECT_EQ(count("photos"), std::to_string(kFiles));
}

TEST_F(CardImportOverUsb, ACameraUnpluggedMidImportEndsTheRunWithEveryStateTrue) {
    constexpr int kFiles = 10;
    fillCard(kFiles, 2 << 20);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    camera->unplugAfterBytesIn((5 << 20) + 1000);
    EXPECT_EQ(importCard(), Status::Failed);
    EXPECT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::Detach && event.device == device)
                return true;
        return false;
    }));
    closeCore();

    // The files read whole before the cable went are photos with their files; no object is left
    // "importing", and no photo stands for a file the library does not have.
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), "2");
    EXPECT_EQ(count("import_objects WHERE state NOT IN ('imported', 'failed', 'new')"), "0");
    EXPECT_EQ(count("photos WHERE deleted_at = 0"), "2");
    EXPECT_EQ(count("photos p WHERE deleted_at = 0 AND NOT EXISTS (SELECT 1 FROM renditions r"
                    " WHERE r.photo_uuid = p.uuid AND r.kind = 'original')"),
              "0");
    expectOnlyWholeRecordedFiles();
}

// The library refusing a file's "imported" mark (as a data folder that fills between a photo's rows
// and its mark would) keeps nothing of that file: no photo, no file, the object failed. Asked again
// once the library takes the mark, the file is imported, once.
TEST_F(CardImportOverUsb, AFileWhoseMarkTheLibraryRefusedLeavesNoPhotoAndIsImportedOnceLater) {
    constexpr int kFiles = 3;
    fillCard(kFiles, 64 << 10);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    ASSERT_EQ(texts("CREATE TRIGGER refuse_mark BEFORE UPDATE OF state ON import_objects"
                    " WHEN NEW.state = 'imported' AND NEW.filename = 'IMG_1001.JPG'"
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              "");

    EXPECT_EQ(importCard(), Status::Failed);
    EXPECT_EQ(texts("SELECT filename || ' ' || state FROM import_objects ORDER BY filename"),
              "IMG_1000.JPG imported|IMG_1001.JPG failed|IMG_1002.JPG imported");
    EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY camera_filename"), "IMG_1000.JPG|IMG_1002.JPG");
    expectOnlyWholeRecordedFiles();

    ASSERT_EQ(texts("DROP TRIGGER refuse_mark"), "");
    EXPECT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), std::to_string(kFiles));
    EXPECT_EQ(texts("SELECT camera_filename || ' ' || COUNT(*) FROM photos GROUP BY camera_filename ORDER BY 1"),
              "IMG_1000.JPG 1|IMG_1001.JPG 1|IMG_1002.JPG 1");
    const std::string path = texts("SELECT path FROM renditions WHERE kind = 'original' AND camera_filename = 'IMG_1001.JPG'");
    EXPECT_EQ(readBytes(path), fakeObjectBytes(1, 64 << 10));
    EXPECT_EQ(count("import_objects o JOIN photos p ON p.uuid = o.photo_uuid WHERE o.state = 'imported'"),
              std::to_string(kFiles));
    expectOnlyWholeRecordedFiles();
}

// The card's camera with the library's data folder and its photo folder each on a small disk of the
// test's own (the test re-runs itself in a user and mount namespace), filled or made read-only under
// the running core.
enum class CardTrouble { DataFull, PhotoFull, PhotoReadOnly };

struct CardTroubleCase {
    const char* name;
    CardTrouble trouble;
    // What the import fails naming, and the failure its objects carry.
    FolderProblem problem;
    bool namesDataFolder;
    const char* failure;
};

constexpr CardTroubleCase kCardTroubleCases[] = {
    {"DataFull", CardTrouble::DataFull, FolderProblem::Full, true, "data-folder-full"},
    {"PhotoFull", CardTrouble::PhotoFull, FolderProblem::Full, false, "folder-full"},
    {"PhotoReadOnly", CardTrouble::PhotoReadOnly, FolderProblem::ReadOnly, false, "folder-read-only"},
};

class CardImportIntoATroubledFolder : public CardImportOverUsb, public testing::WithParamInterface<CardTroubleCase> {
protected:
    void SetUp() override {
        if (m_dataDisk.inChild())
            CardImportOverUsb::SetUp();
    }
    void TearDown() override {
        if (m_dataDisk.inChild())
            CardImportOverUsb::TearDown();
    }
    void openLibrary() override {
        ASSERT_TRUE(m_dataDisk.mount(dir / "Library"));
        ASSERT_TRUE(m_photoDisk.mount(dir / "Photos"));
        open(dir / "Photos", dir / "Library");
    }
    void cause(CardTrouble trouble, bool lasting) {
        switch (trouble) {
        case CardTrouble::DataFull:
            return lasting ? m_dataDisk.fill() : m_dataDisk.empty();
        case CardTrouble::PhotoFull:
            return lasting ? m_photoDisk.fill() : m_photoDisk.empty();
        case CardTrouble::PhotoReadOnly:
            ASSERT_TRUE(m_photoDisk.setReadOnly(lasting));
            return;
        }
    }
    PhotoDisk m_dataDisk{"QZ_TEST_CARD_DATA_DISK", "24m"};
    PhotoDisk m_photoDisk{"QZ_TEST_CARD_DATA_DISK", "24m"};
};

TEST_P(CardImportIntoATroubledFolder, FailsNamingTheFolderKeepsNoHalfPhotoAndImportsEachFileOnceWhenThereIsRoom) {
    if (!m_dataDisk.inChild())
        return m_dataDisk.runTestInChild(dir / "child.txt");
    const CardTroubleCase& c = GetParam();
    constexpr int kFiles = 3;
    fillCard(kFiles, 64 << 10);
    ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
    ASSERT_NO_FATAL_FAILURE(cause(c.trouble, true));

    const uint64_t import = send(requestMessage(ImportCardObjectsT{}, device));
    ASSERT_TRUE(recorder.waitForCompletion(import));
    const RecordedEvent failed = recorder.completionsOf(import).at(0);
    EXPECT_EQ(failed.status, Status::Failed);
    EXPECT_EQ(failed.problem, c.problem);
    EXPECT_EQ(failed.text, (c.namesDataFolder ? dataFolder : photoFolder).string());
    // Whatever the troubled folder let in, an object reads imported only with its photo and its file.
    EXPECT_EQ(count("import_objects o WHERE o.state = 'imported' AND NOT EXISTS (SELECT 1 FROM renditions r"
                    " WHERE r.photo_uuid = o.photo_uuid AND r.kind = 'original')"),
              "0");
    EXPECT_EQ(count("photos p WHERE NOT EXISTS (SELECT 1 FROM import_objects o WHERE o.photo_uuid = p.uuid"
                    " AND o.state = 'imported')"),
              "0");
    expectOnlyWholeRecordedFiles();

    // Once there is room the "failed" marks it refused are written (none is left new or importing),
    // each naming the folder, and the next import takes every file once.
    ASSERT_NO_FATAL_FAILURE(cause(c.trouble, false));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM import_objects WHERE state NOT IN ('imported', 'failed')", "0"));
    EXPECT_EQ(texts("SELECT DISTINCT failure FROM import_objects WHERE state = 'failed'"), c.failure);
    EXPECT_EQ(importCard(), Status::Ok);
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), std::to_string(kFiles));
    EXPECT_EQ(texts("SELECT COUNT(DISTINCT camera_filename) || ' ' || COUNT(*) FROM photos"), "3 3");
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = texts("SELECT path FROM renditions WHERE kind = 'original' AND camera_filename = 'IMG_" +
                                       std::to_string(1000 + i) + ".JPG'");
        EXPECT_EQ(readBytes(path), fakeObjectBytes(uint32_t(i), 64 << 10)) << path;
    }
    EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
    expectOnlyWholeRecordedFiles();
}

INSTANTIATE_TEST_SUITE_P(Each, CardImportIntoATroubledFolder, testing::ValuesIn(kCardTroubleCases),
                         [](const testing::TestParamInfo<CardTroubleCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace qz::test
