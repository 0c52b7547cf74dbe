// What the next open finishes after a run that died: a photo noted as being kept that never got a
// file of its own is taken back with the files named after it, so its source file lists as new and
// imports once; a kept original whose thumbnail was cut off gets it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/requests.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Whether the run noted its photos one note each (a tethered shoot, a file kept in place) or all
// in one note (a group of copies).
class FileImportRecovery : public test::FileImportTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        test::FileImportTest::SetUp();
        source = dir / "Shoot";
        copyFixture("exif.jpg", source / "a.jpg");
        copyFixture("raw-nikon.nef", source / "DSC_0042.NEF");
    }

    void importAll() {
        ImportFilesT files;
        files.source = source.string();
        ASSERT_EQ(request(test::requestMessage(files)), Status::Ok);
        fs::create_directories(dir / "marker");
        scan(dir / "marker");  // runs behind the import on the same worker
    }
    std::string photoOf(const std::string& name) const {
        return texts("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'");
    }
    std::string pathOf(const std::string& uuid, const std::string& kind) const {
        return texts("SELECT path FROM renditions WHERE photo_uuid = '" + uuid + "' AND kind = '" + kind + "'");
    }
    fs::path note(const std::string& uuid) const { return dir / "unfinished" / uuid; }

    fs::path source;
};

TEST_P(FileImportRecovery, APhotoNeverKeptIsTakenBackAndItsThumbnailLessNeighbourIsMadeWhole) {
    ASSERT_EQ(scan(source), "done");
    importAll();
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "2"));
    const std::string lost = photoOf("a.jpg");
    const std::string whole = photoOf("DSC_0042.NEF");
    const fs::path lostOriginal = pathOf(lost, "original");
    const fs::path lostThumbnail = pathOf(lost, "original-thumbnail");
    const fs::path wholeThumbnail = pathOf(whole, "original-thumbnail");
    close();

    // As a kill leaves them: a.jpg's photo has its row, a thumbnail and a file renamed into place,
    // but not the row of its original; the other photo's thumbnail was cut off before its row.
    // Both are noted as being kept, and a note names a photo whose row never came.
    {
        sqlite3* library = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "tambri_db.sqlite").c_str(), &library), SQLITE_OK);
        const std::string sql = "DELETE FROM renditions WHERE photo_uuid = '" + lost +
                                "' AND kind = 'original'; DELETE FROM renditions WHERE photo_uuid = '" + whole +
                                "' AND kind = 'original-thumbnail';";
        EXPECT_EQ(sqlite3_exec(library, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(library);
    }
    fs::remove(wholeThumbnail);
    fs::create_directories(dir / "unfinished");
    const std::vector<std::string> noted{lost, whole, "01900000-0000-7000-8000-000000000001"};
    if (GetParam()) {
        std::ofstream group(note("group-01900000-0000-7000-8000-0000000000aa"));
        for (const std::string& uuid : noted)
            group << uuid << '\n';
    } else {
        for (const std::string& uuid : noted)
            std::ofstream(note(uuid)).flush();
    }

    open(photoFolder);
    EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY camera_filename"), "DSC_0042.NEF");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + lost + "'"), "0");
    EXPECT_FALSE(fs::exists(lostOriginal));
    EXPECT_FALSE(fs::exists(lostThumbnail));
    // Every note is settled; a copy the backfill is making meanwhile holds its own until recorded.
    EXPECT_TRUE(recorder.waitFor([&](const auto&) { return fs::is_empty(dir / "unfinished"); }));
    EXPECT_EQ(logged("was never kept - taken back"), 1u);
    // The backfill makes the cut-off thumbnail again, at its own name.
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" +
                                whole + "'",
                            "1"));
    EXPECT_TRUE(fs::exists(pathOf(whole, "original-thumbnail")));

    // The file of the photo taken back is new again, not imported and not deleted, and imports once.
    ASSERT_EQ(scan(source), "done");
    EXPECT_EQ(texts("SELECT key || ' ' || state FROM import_objects WHERE source = '" + source.string() +
                    "' ORDER BY key"),
              "DSC_0042.NEF imported|a.jpg new");
    importAll();
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos WHERE camera_filename = 'a.jpg'"), "1");
    EXPECT_TRUE(recorder.waitFor([&](const auto&) { return fs::is_empty(dir / "unfinished"); }));
}

INSTANTIATE_TEST_SUITE_P(NotedOneByOneOrAsAGroup, FileImportRecovery, ::testing::Bool());

}  // namespace
}  // namespace qz
