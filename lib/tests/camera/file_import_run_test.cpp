// Importing listed files through qzlib.h: chosen files become photos with their files copied into
// the photo folder (or referenced where they lie), hashed, with their renditions derived; pairs
// become one photo; importing again adds nothing; a file that was not kept is never "imported", and
// one gone or emptied since the listing fails as unreadable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/qzcore_sha256.h"
#include "support/file_import_fixture.h"
#include "support/image_builders.h"
#include "support/requests.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class FileImportRun : public test::FileImportTest {
protected:
    void SetUp() override {
        test::FileImportTest::SetUp();
        source = dir / "Shoot";
        copyFixture("exif.jpg", source / "a.jpg");
        copyFixture("raw-nikon.nef", source / "Day" / "DSC_0042.NEF");
        copyFixture("nikon.jpg", source / "Day" / "DSC_0042.JPG");
    }

    // Asks for the import and waits until no chosen object is "new", "failed" or "importing"
    // any more, or (when nothing is to change) until a later request has completed.
    Status import(std::vector<std::string> keys = {}, bool reference = false, bool restoreDeleted = false,
                  const fs::path& from = {}, const std::string& sessionUuid = {}) {
        ImportFilesT files;
        files.session_uuid = sessionUuid;
        files.source = (from.empty() ? source : from).string();
        files.keys = std::move(keys);
        files.reference = reference;
        files.restore_deleted = restoreDeleted;
        const Status status = request(test::requestMessage(files));
        // The worker runs jobs in order: a scan of an empty folder queued behind shows it is done.
        fs::create_directories(dir / "marker");
        scan(dir / "marker");
        return status;
    }
    std::string states() const {
        return texts("SELECT key || ' ' || state FROM import_objects WHERE source = '" + source.string() +
                     "' ORDER BY key");
    }

    fs::path source;
};

TEST_F(FileImportRun, ChosenFilesAreCopiedHashedAndDerivedAndImportingAgainAddsNothing) {
    ASSERT_EQ(scan(source), "done");
    EXPECT_EQ(import(), Status::Ok);
    EXPECT_EQ(states(), "Day/DSC_0042.JPG imported|Day/DSC_0042.NEF imported|a.jpg imported");
    EXPECT_EQ(texts("SELECT camera_filename || ' ' || origin || ' ' || capture_mode FROM photos ORDER BY camera_filename"),
              "DSC_0042.NEF 4 1|a.jpg 4 0");
    // The raw file is the original, its JPEG the preview; both copied into the photo folder.
    EXPECT_EQ(texts("SELECT r.kind || ' ' || r.camera_filename || ' ' || r.referenced FROM renditions r"
                    " WHERE r.kind IN ('original', 'original-preview') ORDER BY r.camera_filename"),
              "original-preview DSC_0042.JPG 0|original DSC_0042.NEF 0|original a.jpg 0");
    const std::string path = texts("SELECT path FROM renditions WHERE camera_filename = 'a.jpg'");
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), photoFolder);
    EXPECT_EQ(test::readBytes(path), test::readBytes(source / "a.jpg"));
    EXPECT_EQ(texts("SELECT content_hash FROM renditions WHERE camera_filename = 'a.jpg'"),
              sha256Hex(test::readBytes(source / "a.jpg")));
    // Thumbnails and display copies are derived for both photos.
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "2"));
    // The word filter's indexes, fed once for the group, find the photos by name and by kept path.
    for (const std::string word : {"dsc_0042", "a.jpg", ".nef", "jpg", "tb_", "photos"}) {
        const std::string match = " MATCH '\"" + word + "\"' ORDER BY rowid";
        EXPECT_EQ(texts("SELECT rowid FROM photo_name_words WHERE photo_name_words" + match),
                  texts("SELECT id FROM photos WHERE instr(lower(camera_filename), '" + word + "') ORDER BY id"))
            << word;
        EXPECT_EQ(texts("SELECT rowid FROM original_path_words WHERE original_path_words" + match),
                  texts("SELECT id FROM renditions WHERE kind = 'original' AND instr(lower(path), '" + word +
                        "') ORDER BY id"))
            << word;
    }
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photo_name_words WHERE photo_name_words MATCH '\"jpg\"'"), "1");

    // A new listing knows the files as imported, and importing again makes no photo.
    ASSERT_EQ(scan(source), "done");
    EXPECT_EQ(states(), "Day/DSC_0042.JPG imported|Day/DSC_0042.NEF imported|a.jpg imported");
    EXPECT_EQ(import(), Status::Ok);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "2");
}

TEST_F(FileImportRun, ChoosingTheJpegOfAPairImportsTheWholePair) {
    ASSERT_EQ(scan(source), "done");
    import({"Day/DSC_0042.JPG"});
    EXPECT_EQ(states(), "Day/DSC_0042.JPG imported|Day/DSC_0042.NEF imported|a.jpg new");
    EXPECT_EQ(texts("SELECT camera_filename || ' ' || capture_mode FROM photos"), "DSC_0042.NEF 1");
}

TEST_F(FileImportRun, AReferencedFolderFileStaysWhereItLiesButACardIsAlwaysCopied) {
    copyFixture("plain.jpg", source / "bad\xff.jpg");
    ASSERT_EQ(scan(source), "done");
    import({"a.jpg", "bad\xEF\xBF\xBD.jpg"}, true);
    EXPECT_EQ(texts("SELECT path || ' ' || referenced FROM renditions WHERE kind = 'original' AND camera_filename = 'a.jpg'"),
              (source / "a.jpg").string() + " 1");
    // A name that is not UTF-8 cannot be recorded as it is: that file is copied instead.
    const std::string copied = texts("SELECT path FROM renditions WHERE kind = 'original' AND referenced = 0");
    EXPECT_EQ(fs::path(copied).parent_path().parent_path(), photoFolder);
    EXPECT_EQ(test::readBytes(copied), test::readBytes(source / "bad\xff.jpg"));

    const fs::path card = dir / "CARD";
    copyFixture("canon.jpg", card / "DCIM" / "100CANON" / "IMG_0001.JPG");
    ASSERT_EQ(scan(card, true), "done");
    import({}, true, false, card);
    EXPECT_EQ(texts("SELECT origin || ' ' || referenced FROM photos p JOIN renditions r ON r.photo_uuid = p.uuid"
                    " WHERE r.kind = 'original' AND p.camera_filename = 'IMG_0001.JPG'"),
              "3 0");
}

TEST_F(FileImportRun, PhotosAreFiledIntoTheChosenSession) {
    OpenSessionT session;
    session.name = "Wedding";
    session.tags = {"client"};
    ASSERT_EQ(request(test::requestMessage(session)), Status::Ok);
    const std::string sessionUuid = texts("SELECT uuid FROM capture_sessions");
    ASSERT_EQ(scan(source), "done");
    import({"a.jpg"}, false, false, {}, sessionUuid);
    EXPECT_EQ(texts("SELECT s.session_uuid FROM photo_sessions s JOIN photos p ON p.uuid = s.photo_uuid"
                    " WHERE p.camera_filename = 'a.jpg'"),
              sessionUuid);
}

TEST_F(FileImportRun, DeletedPhotosComeBackOnlyWhenAskedFor) {
    ASSERT_EQ(scan(source), "done");
    import({"a.jpg"});
    DeletePhotoT deletion;
    deletion.uuid = texts("SELECT uuid FROM photos");
    EXPECT_EQ(request(test::requestMessage(deletion)), Status::Ok);
    ASSERT_EQ(scan(source), "done");
    import({"a.jpg"});
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE key = 'a.jpg'"), "deleted");
    import({"a.jpg"}, false, true);
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE key = 'a.jpg'"), "imported");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"), "1");
}

// A file gone or emptied since the listing, copied or referenced where it lies, a photo's only file
// or a raw file's JPEG companion: it fails as unreadable, with a warning; a companion fails alone,
// and keeps its own reason when the library refuses its raw file's row too.
struct LostFile {
    const char* name;
    const char* lost;    // the key of the file taken away, or emptied
    bool emptied;        // else removed
    const char* chosen;  // the key the import is asked for
    bool reference;
    bool originalRefused;  // the library refuses the raw file's row
    const char* states;    // of every listed file after the import
    const char* photos;    // how many the import made
};

constexpr LostFile kLostFiles[] = {
    {"CopiedGone", "a.jpg", false, "a.jpg", false, false,
     "Day/DSC_0042.JPG new|Day/DSC_0042.NEF new|a.jpg failed unreadable", "0"},
    {"CopiedEmptied", "a.jpg", true, "a.jpg", false, false,
     "Day/DSC_0042.JPG new|Day/DSC_0042.NEF new|a.jpg failed unreadable", "0"},
    {"ReferencedEmptied", "a.jpg", true, "a.jpg", true, false,
     "Day/DSC_0042.JPG new|Day/DSC_0042.NEF new|a.jpg failed unreadable", "0"},
    {"CopiedCompanionGone", "Day/DSC_0042.JPG", false, "Day/DSC_0042.NEF", false, false,
     "Day/DSC_0042.JPG failed unreadable|Day/DSC_0042.NEF imported|a.jpg new", "1"},
    {"ReferencedCompanionEmptied", "Day/DSC_0042.JPG", true, "Day/DSC_0042.NEF", true, false,
     "Day/DSC_0042.JPG failed unreadable|Day/DSC_0042.NEF imported|a.jpg new", "1"},
    {"ReferencedCompanionEmptiedOriginalRefused", "Day/DSC_0042.JPG", true, "Day/DSC_0042.NEF", true, true,
     "Day/DSC_0042.JPG failed unreadable|Day/DSC_0042.NEF failed other|a.jpg new", "0"},
};

class FileLostSinceTheListing : public FileImportRun, public testing::WithParamInterface<LostFile> {};

INSTANTIATE_TEST_SUITE_P(Each, FileLostSinceTheListing, testing::ValuesIn(kLostFiles),
                         [](const testing::TestParamInfo<LostFile>& param) { return std::string(param.param.name); });

TEST_P(FileLostSinceTheListing, FailsAsUnreadableWithAWarning) {
    const LostFile& c = GetParam();
    ASSERT_EQ(scan(source), "done");
    if (c.emptied)
        fs::resize_file(source / c.lost, 0);
    else
        fs::remove(source / c.lost);
    if (c.originalRefused) {
        ASSERT_EQ(texts("CREATE TRIGGER refuse BEFORE INSERT ON renditions WHEN NEW.kind = 'original'"
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                  "");
    }
    import({c.chosen}, c.reference);
    EXPECT_EQ(texts("SELECT key || ' ' || state || IIF(failure = '', '', ' ' || failure) FROM import_objects"
                    " WHERE source = '" + source.string() + "' ORDER BY key"),
              c.states);
    EXPECT_EQ(texts("SELECT photo_uuid FROM import_objects WHERE key = '" + std::string(c.lost) + "'"), "");
    EXPECT_EQ(logged("[WARNING] import: \"" + (source / c.lost).string() + "\" could not be read"), 1u);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), c.photos);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE camera_filename = '" + fs::path(c.lost).filename().string() +
                    "'"),
              "0");
}

TEST_F(FileImportRun, AFileThatCouldNotBeKeptIsNeverImported) {
    ASSERT_EQ(scan(source), "done");
    const fs::path away = photoFolder.parent_path() / "Photos (away)";
    fs::rename(photoFolder, away);
    test::writeFile(photoFolder, "a file where the photo folder should be");
    import({"a.jpg"});
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE key = 'a.jpg'"), "failed");
    // The photo made for it does not stand for a file the library lacks: no rendition claims a
    // file, the photo is gone, and a new listing does not take the file for imported.
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions"), "0");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"), "0");
    ASSERT_EQ(scan(source), "done");
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE key = 'a.jpg'"), "new");
    // Once the folder is there again (the core never makes the photo folder it was given once it
    // was there, nor takes another folder at its path for it), a plain import (no restore) brings
    // the file.
    fs::remove(photoFolder);
    fs::rename(away, photoFolder);
    import({"a.jpg"});
    EXPECT_EQ(texts("SELECT state FROM import_objects WHERE key = 'a.jpg'"), "imported");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "1");
}

TEST_F(FileImportRun, ASourceThatIsNotListedIsNotImportedFrom) {
    import({}, false, false, dir / "never scanned");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "0");
}

}  // namespace
}  // namespace qz
