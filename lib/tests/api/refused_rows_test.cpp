// The library itself refusing one row or one mark, through qzlib.h (a trigger in the library stands
// for whatever makes SQLite refuse a statement while the disk has room, so the core's own
// all-or-nothing steps are what is shown, not a rollback SQLite does by itself): for each way a
// frame becomes a photo (a folder copied or referenced, a card reader, a camera's card, a tethered
// frame) and for deleting a photo's files. Whatever is refused, no photo stands without its mark or
// its file, no file lies in the photo folder without its row, nothing is left "importing"; once the
// refusal ends every file is kept once, byte for byte. A thumbnail or display copy refused its row
// leaves no file either, and is made once the refusal ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "folder/qzfolder_identity.h"
#include "ptp/qzptp_operations.h"
#include "support/card_camera.h"
#include "support/image_builders.h"
#include "support/listed_originals.h"
#include "support/requests.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

enum class Work { FolderCopy, FolderReference, CardReader, CameraCard, TetheredFrame, DeletePhotoFiles };
enum class Refusal { PhotoRow, OriginalRow, Mark, RowDelete, WantWrite, ThumbnailRow, DisplayRow };

struct Case {
    const char* name;
    Work work;
    Refusal refusal;
};

constexpr Case kCases[] = {
    {"FolderCopyPhotoRow", Work::FolderCopy, Refusal::PhotoRow},
    {"FolderCopyOriginalRow", Work::FolderCopy, Refusal::OriginalRow},
    {"FolderCopyMark", Work::FolderCopy, Refusal::Mark},
    {"FolderReferencePhotoRow", Work::FolderReference, Refusal::PhotoRow},
    {"FolderReferenceOriginalRow", Work::FolderReference, Refusal::OriginalRow},
    {"FolderReferenceMark", Work::FolderReference, Refusal::Mark},
    {"CardReaderPhotoRow", Work::CardReader, Refusal::PhotoRow},
    {"CardReaderOriginalRow", Work::CardReader, Refusal::OriginalRow},
    {"CardReaderMark", Work::CardReader, Refusal::Mark},
    {"CameraCardPhotoRow", Work::CameraCard, Refusal::PhotoRow},
    {"CameraCardOriginalRow", Work::CameraCard, Refusal::OriginalRow},
    {"CameraCardMark", Work::CameraCard, Refusal::Mark},
    {"TetheredFramePhotoRow", Work::TetheredFrame, Refusal::PhotoRow},
    {"TetheredFrameOriginalRow", Work::TetheredFrame, Refusal::OriginalRow},
    {"DeletePhotoFilesRowDelete", Work::DeletePhotoFiles, Refusal::RowDelete},
    {"DeletePhotoFilesWantWrite", Work::DeletePhotoFiles, Refusal::WantWrite},
};

constexpr uint32_t kStorage = 0x00010001;
constexpr const char* kShot = "20260314T101530";
constexpr int kFiles = 3;
constexpr const char* kRefused = "IMG_1001.JPG";
constexpr uint16_t kObjectAdded = 0x4002, kCaptureComplete = 0x400D;

// The trigger that refuses the one row or mark of the refused file.
std::string refusalTrigger(Refusal refusal) {
    const std::string refused = std::string("'") + kRefused + "'";
    std::string when;
    switch (refusal) {
    case Refusal::PhotoRow: when = "BEFORE INSERT ON photos WHEN NEW.camera_filename = " + refused; break;
    case Refusal::OriginalRow:
        when = "BEFORE INSERT ON renditions WHEN NEW.kind = 'original' AND NEW.camera_filename = " + refused;
        break;
    case Refusal::Mark:
        when = "BEFORE UPDATE OF state ON import_objects WHEN NEW.state = 'imported' AND NEW.filename = " + refused;
        break;
    case Refusal::RowDelete:
        when = "BEFORE DELETE ON renditions WHEN OLD.kind = 'original' AND OLD.camera_filename = " + refused;
        break;
    case Refusal::WantWrite: when = "BEFORE INSERT ON pull_wanted"; break;
    case Refusal::ThumbnailRow:
    case Refusal::DisplayRow:
        when = std::string("BEFORE INSERT ON renditions WHEN NEW.kind = '") +
               (refusal == Refusal::ThumbnailRow ? "original-thumbnail" : "original-display") +
               "' AND NEW.photo_uuid IN (SELECT uuid FROM photos WHERE camera_filename = " + refused + ")";
        break;
    }
    return "CREATE TRIGGER refuse " + when + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
}

class RefusedRows : public CardCameraTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        CardCameraTest::SetUp();
        const std::string picture = largeJpeg(64, 48);
        uint32_t folder = 0;
        if (GetParam().work == Work::CameraCard) {
            camera->addStorage(kStorage);
            folder = camera->addFolder(kStorage, 0, "100CANON");
        }
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
            std::string bytes = picture;
            bytes.replace(6, 4, std::to_string(1000 + i));  // within the first filler segment
            m_files.push_back({name, bytes});
            if (GetParam().work == Work::CameraCard)
                camera->addFile(kStorage, folder, {name, ByteList(bytes.begin(), bytes.end()), 0x3801, kShot});
            else
                writeFile(dir / "Card" / name, bytes);
        }
        if (GetParam().work == Work::TetheredFrame)
            shootFramesOneByOne();
    }

    // Each capture puts the next file on the card and announces it, as a body shooting to the
    // computer does.
    void shootFramesOneByOne() {
        VendorBody& shooter = body();
        shooter.on(PtpOperation::INITIATE_CAPTURE, [this, &shooter](const FakeCommand& command) {
            const auto& [name, bytes] = m_files.at(m_shot++ % m_files.size());
            FakeAnswer reply;
            const uint32_t handle =
                shooter.addObject({.name = name, .bytes = ByteList(bytes.begin(), bytes.end()), .captureDate = kShot});
            reply.events.push_back(fakeEventContainer(kObjectAdded, command.transactionId, {handle}));
            reply.events.push_back(fakeEventContainer(kCaptureComplete, command.transactionId));
            return reply;
        });
    }

    bool fromCard() const { return GetParam().work == Work::CameraCard; }

    void list() {
        if (fromCard())
            ASSERT_EQ(request(requestMessage(ScanCardT{}, device)), Status::Ok);
        else
            ASSERT_EQ(scan(dir / "Card", GetParam().work == Work::CardReader), "done");
    }
    Status import() {
        if (fromCard())
            return request(requestMessage(ImportCardObjectsT{}, device));
        ImportFilesT files;
        files.source = (dir / "Card").string();
        files.reference = GetParam().work == Work::FolderReference;
        return request(requestMessage(files));
    }
    std::string count(const std::string& sql) const { return texts("SELECT COUNT(*) FROM " + sql); }

    // What must hold whatever was refused: no photo without its file (nor, when imported, its
    // mark), no object imported without its photo's file, none left importing, every file in the
    // photo folder named by a row (the copies derived from them may still be on their way to theirs)
    // and every original's row naming its file. `filesDeleted`: photos whose files were deleted
    // here, which stand without them. While work is `inFlight` its temporary files lie there too.
    void expectConsistent(int filesDeleted = 0, bool inFlight = false) const {
        EXPECT_EQ(count("photos p WHERE deleted_at = 0 AND NOT EXISTS (SELECT 1 FROM renditions r"
                        " WHERE r.photo_uuid = p.uuid AND r.kind = 'original')"),
                  std::to_string(filesDeleted))
            << "a photo stands without its file: "
            << texts("SELECT camera_filename || ' ' || (SELECT GROUP_CONCAT(kind) FROM renditions r"
                     " WHERE r.photo_uuid = p.uuid) FROM photos p WHERE deleted_at = 0");
        if (GetParam().work != Work::TetheredFrame) {
            EXPECT_EQ(count("photos p WHERE NOT EXISTS (SELECT 1 FROM import_objects o WHERE o.photo_uuid = p.uuid"
                            " AND o.state = 'imported')"),
                      "0")
                << "a photo stands without its mark";
        }
        EXPECT_EQ(count("import_objects o WHERE o.state = 'imported' AND NOT EXISTS (SELECT 1 FROM renditions r"
                        " WHERE r.photo_uuid = o.photo_uuid AND r.kind = 'original')"),
                  std::to_string(filesDeleted));  // until the source is listed again
        EXPECT_EQ(count("import_objects WHERE state = 'importing'"), "0");
        // A file a retry placed a moment before its rows were refused goes again at once.
        if (inFlight)
            EXPECT_TRUE(eventually([&] { return strayFiles(true).empty(); })) << "files lie without their rows";
        else
            EXPECT_EQ(strayFiles(false), std::vector<std::string>{}) << "files lie without their rows";
        for (const std::string& path : split(texts("SELECT path FROM renditions WHERE kind = 'original'")))
            EXPECT_TRUE(fs::exists(path)) << path << "'s row names no file";
    }

    // The files in the photo folder that no row names, but for the copies derived from them (which
    // may still be on their way to their rows) unless `withCopies` and, while work is in flight, its
    // temporary files.
    std::vector<std::string> strayFiles(bool inFlight, bool withCopies = false) const {
        const std::vector<std::string> named = split(texts("SELECT path FROM renditions"));
        std::vector<std::string> stray;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error); !error && entry != fs::end(entry);
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const bool copy = !withCopies && (name.find("-thumbnail.") != std::string::npos ||
                                              name.find("-display.") != std::string::npos);
            const bool temporary = inFlight && entry->path().extension() == ".part";
            std::error_code kind;
            if (entry->is_regular_file(kind) && !copy && !temporary && name != kFolderMarkerName &&
                std::find(named.begin(), named.end(), entry->path().string()) == named.end())
                stray.push_back(entry->path().string());
        }
        return stray;
    }

    // Every file once, as the original of a live photo of its own, byte for byte.
    void expectEveryFileKeptOnce() const {
        EXPECT_EQ(texts("SELECT COUNT(*) || ' ' || COUNT(DISTINCT camera_filename) FROM photos"),
                  std::to_string(kFiles) + " " + std::to_string(kFiles));
        for (const auto& [name, bytes] : m_files) {
            const std::string path = texts("SELECT r.path FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid"
                                           " WHERE r.kind = 'original' AND p.camera_filename = '" + name + "'");
            EXPECT_EQ(readFile(path), bytes) << name;
        }
    }

    std::vector<std::pair<std::string, std::string>> m_files;  // name, bytes
    size_t m_shot = 0;
};

TEST_P(RefusedRows, NothingStandsHalfKeptAndEachFileIsKeptOnceWhenTheRefusalEnds) {
    const Case& c = GetParam();
    if (c.work == Work::TetheredFrame) {
        ASSERT_EQ(texts(refusalTrigger(c.refusal)), "");
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(capture(), Status::Ok);
        ASSERT_TRUE(eventually([&] { return count("photos") == std::to_string(kFiles - 1); }));
        EXPECT_EQ(count("photos WHERE camera_filename = '" + std::string(kRefused) + "'"), "0");
        expectConsistent(0, true);  // the refused frame is tried again meanwhile
        // The refused frame waits on the body and is kept once the library takes its rows.
        ASSERT_EQ(texts("DROP TRIGGER refuse"), "");
        ASSERT_TRUE(eventually([&] { return count("photos") == std::to_string(kFiles); }));
        expectEveryFileKeptOnce();
        expectConsistent();
        return;
    }
    list();
    if (c.work == Work::DeletePhotoFiles) {
        ASSERT_EQ(import(), Status::Ok);
        ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'",
                                std::to_string(kFiles)));
        DeletePhotoFilesT files;
        files.uuid = texts("SELECT uuid FROM photos WHERE camera_filename = '" + std::string(kRefused) + "'");
        const std::string before = texts("SELECT kind || ' ' || path FROM renditions WHERE photo_uuid = '" +
                                         files.uuid + "' AND kind LIKE 'original%' ORDER BY kind");
        ASSERT_EQ(texts(refusalTrigger(c.refusal)), "");
        EXPECT_EQ(request(requestMessage(files)), Status::Failed);
        // Refused, the photo keeps every row and every file.
        EXPECT_EQ(texts("SELECT kind || ' ' || path FROM renditions WHERE photo_uuid = '" + files.uuid +
                        "' AND kind LIKE 'original%' ORDER BY kind"),
                  before);
        expectEveryFileKeptOnce();
        expectConsistent();
        ASSERT_EQ(texts("DROP TRIGGER refuse"), "");
        EXPECT_EQ(request(requestMessage(files)), Status::Ok);
        EXPECT_EQ(count("renditions WHERE photo_uuid = '" + files.uuid + "'"), "0");
        for (const std::string& path : split(before))
            EXPECT_FALSE(fs::exists(path.substr(path.find(' ') + 1))) << path << " stayed";
        expectConsistent(1);
        return;
    }
    ASSERT_EQ(texts(refusalTrigger(c.refusal)), "");
    EXPECT_EQ(import(), Status::Failed);
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE filename = '" + std::string(kRefused) + "'"), "failed");
    EXPECT_EQ(count("photos WHERE camera_filename = '" + std::string(kRefused) + "'"), "0");
    expectConsistent();

    ASSERT_EQ(texts("DROP TRIGGER refuse"), "");
    EXPECT_EQ(import(), Status::Ok);
    EXPECT_EQ(count("import_objects WHERE state = 'imported'"), std::to_string(kFiles));
    expectEveryFileKeptOnce();
    expectConsistent();
}

INSTANTIATE_TEST_SUITE_P(Each, RefusedRows, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The row of a copy derived from the refused file's original (its thumbnail, made as it is kept;
// its display copy, made at once for a tethered frame and when first asked for an imported one).
class RefusedCopies : public RefusedRows {
protected:
    std::string refusedPhoto() const {
        return texts("SELECT uuid FROM photos WHERE camera_filename = '" + std::string(kRefused) + "'");
    }
    std::string copiesOfRefused() const {
        return texts("SELECT COUNT(*) FROM renditions WHERE kind = '" + kind() + "' AND photo_uuid = '" +
                     refusedPhoto() + "'");
    }
    std::string kind() const {
        return GetParam().refusal == Refusal::ThumbnailRow ? "original-thumbnail" : "original-display";
    }
    Status askForDisplay() {
        RequestDisplayT display;
        display.uuid = refusedPhoto();
        return request(requestMessage(display));
    }
};

constexpr Case kCopyCases[] = {
    {"FolderCopyThumbnail", Work::FolderCopy, Refusal::ThumbnailRow},
    {"FolderReferenceThumbnail", Work::FolderReference, Refusal::ThumbnailRow},
    {"CardReaderThumbnail", Work::CardReader, Refusal::ThumbnailRow},
    {"CameraCardThumbnail", Work::CameraCard, Refusal::ThumbnailRow},
    {"TetheredFrameThumbnail", Work::TetheredFrame, Refusal::ThumbnailRow},
    {"FolderCopyDisplay", Work::FolderCopy, Refusal::DisplayRow},
    {"TetheredFrameDisplay", Work::TetheredFrame, Refusal::DisplayRow},
};

INSTANTIATE_TEST_SUITE_P(Each, RefusedCopies, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The photo stands with its original, without the copy, and no file lies in the photo folder
// without its row. Once the refusal ends the copy is made: a thumbnail when the library is next
// opened, a display copy when it is asked for again.
TEST_P(RefusedCopies, TheCopyLeavesNoFileAndIsMadeOnceTheRefusalEnds) {
    const Case& c = GetParam();
    const bool display = c.refusal == Refusal::DisplayRow;
    ASSERT_EQ(texts(refusalTrigger(c.refusal)), "");
    if (c.work == Work::TetheredFrame) {
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(capture(), Status::Ok);
        ASSERT_TRUE(eventually([&] { return count("photos") == std::to_string(kFiles); }));
    } else {
        list();
        ASSERT_EQ(import(), Status::Ok);
        if (display) {
            EXPECT_EQ(askForDisplay(), Status::Failed);
        }
    }
    // Every other photo gets its copy; the refused one's was written, then refused.
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = '" + kind() + "'",
                            std::to_string(display && c.work != Work::TetheredFrame ? 0 : kFiles - 1)));
    EXPECT_GE(logged("refused"), 1u);
    EXPECT_TRUE(eventually([&] { return strayFiles(true, true).empty(); }))
        << "copies lie without their rows: " << testing::PrintToString(strayFiles(true, true));
    EXPECT_EQ(copiesOfRefused(), "0");
    expectEveryFileKeptOnce();
    expectConsistent();

    ASSERT_EQ(texts("DROP TRIGGER refuse"), "");
    if (display) {
        EXPECT_EQ(askForDisplay(), Status::Ok);
    } else {
        closeCore();
        reopenCore();
    }
    EXPECT_TRUE(eventually([&] { return copiesOfRefused() == "1"; }));
    const std::string path = texts("SELECT path FROM renditions WHERE kind = '" + kind() + "' AND photo_uuid = '" +
                                   refusedPhoto() + "'");
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    // A thumbnail still being made lies under its name a moment before its row is written.
    EXPECT_TRUE(eventually([&] { return strayFiles(false, true).empty(); }))
        << "copies lie without their rows: " << testing::PrintToString(strayFiles(false, true));
}

}  // namespace
}  // namespace qz::test
