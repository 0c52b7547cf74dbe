// Import rows as the import page reads them: object kinds, sizes and search words, the stored states,
// why a failed object failed, source rows and the status line of a source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/import_items.h"
#include "model/import_rows.h"

namespace tambri {
namespace {

// An "import_objects" row of 13 positions, or 14 with why it failed.
Row objectRow(const std::string& filename, const std::string& pair, const std::string& state,
              const std::string& size = "100", const std::string& pairSize = "0") {
    // Positions count from 0: the file name is at 3, the size at 5, the capture time at 6, the
    // state at 9, the pair's name at 11 and its size at 12. The readers go by position alone, so a
    // value added or dropped in the middle would shift every later one without a compile error.
    return {"k1", "src", "DCIM/100", filename, "1", size, "1700000000000000", "", "", state, "", pair, pairSize};
}
// The cause goes in at position 13, right after the pair's size. The file is an unpaired JPG each
// time, so the search words of these rows differ only in their last line.
Row failedRow(const std::string& state, const std::string& failure) {
    Row row = objectRow("IMG_0001.JPG", "", state);
    row.push_back(failure);
    return row;
}

TEST(ImportRowsTest, ObjectsKnowTheirKindSizeAndWords) {
    struct Case {
        Row row;
        std::string kind;
        int64_t bytes;
    };
    // The kind is the upper-cased text after the last dot, so "archive.tar.gz" gives GZ, JPEG is
    // not folded into JPG, and README has none. A pair adds its own kind and its size: 100 + 20 =
    // 120. A pair size that is no number adds nothing, so "7" with "x" stays 7.
    const std::vector<Case> cases = {
        {objectRow("IMG_0001.CR3", "IMG_0001.JPG", "new", "100", "20"), "CR3 + JPG", 120},
        {objectRow("IMG_0001.CR3", "", "new"), "CR3", 100},
        {objectRow("img_0002.jpeg", "", "new"), "JPEG", 100},
        {objectRow("README", "", "new"), "", 100},
        {objectRow("archive.tar.gz", "", "new"), "GZ", 100},
        {objectRow("DSC.nef", "DSC.jpg", "new", "7", "x"), "NEF + JPG", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row[3]);
        const ImportObject object = ImportObject::fromRow(c.row);
        EXPECT_EQ(object.kind, c.kind);
        EXPECT_EQ(object.bytes, c.bytes);
    }
    // The pair's name is still there at position 11, so only the missing size keeps the sum at 100
    // instead of 150.
    Row twelve = objectRow("A.JPG", "B.JPG", "new", "100", "50");
    twelve.pop_back();
    EXPECT_EQ(ImportObject::fromRow(twelve).bytes, 100);  // no pair size without position 12

    const ImportObject fresh = ImportObject::fromRow(objectRow("IMG_0001.JPG", "", "new"));
    // The words are lines of lowered text: file name, a line that is empty for this row, folder,
    // kind, and the state as it is worded for the user.
    EXPECT_EQ(fresh.words, "img_0001.jpg\n\ndcim/100\njpg\nnew");
    EXPECT_EQ(fresh.key, "k1");
    EXPECT_EQ(fresh.capturedAt, 1700000000000000);
    // Lowering has to reach beyond ASCII, or a search for "été" would miss this file. The last
    // line is the wording "reading…", not the stored "listed".
    EXPECT_EQ(ImportObject::fromRow(objectRow("ÉTÉ.JPG", "", "listed")).words, "été.jpg\n\ndcim/100\njpg\nreading\u2026");
}

TEST(ImportRowsTest, StatesReadAsStoredAndUnknownOnesAsListed) {
    struct Case {
        std::string raw;
        ImportState state;
        bool standsBack;
        bool importable;
    };
    // No state both stands back and can be imported, while importing and listed do neither. Raw
    // states match by exact case, so "New" ends up as listed, and an object whose state is not
    // understood cannot be imported.
    const std::vector<Case> cases = {
        {"new", ImportState::newObject, false, true},      {"imported", ImportState::imported, true, false},
        {"deleted", ImportState::deleted, false, true},     {"importing", ImportState::importing, false, false},
        {"failed", ImportState::failed, false, true},       {"unsupported", ImportState::unsupported, true, false},
        {"copy", ImportState::copy, true, false},           {"listed", ImportState::listed, false, false},
        {"New", ImportState::listed, false, false},         {"", ImportState::listed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const ImportState state = ImportObject::fromRow(objectRow("A.JPG", "", c.raw)).state;
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(standsBack(state), c.standsBack);
        EXPECT_EQ(importable(state), c.importable);
    }
    // The parser itself reports an unknown state as nothing; taking it as listed happens when the
    // row is read.
    EXPECT_EQ(importStateFromRaw("New"), std::nullopt);
    // A row that ends before position 9 is read like one with an unknown state, and its missing
    // positions must not be accessed.
    EXPECT_EQ(ImportObject::fromRow({"k"}).state, ImportState::listed);
}

TEST(ImportRowsTest, AFailedObjectSaysWhyItFailedWhereverItsStateIsSaid) {
    struct Case {
        std::string state;
        std::string failure;  // as stored
        std::string said;     // on its pill, and in its search words lowered
        std::string help;     // the pill's tooltip
    };
    // The tooltip is the pill's text, a full stop, and what to do about it. "other", an empty
    // cause and an unknown one share the general wording, so a new cause still reads sensibly. The
    // cause counts only in the failed state: the last two rows carry one, yet keep their state's
    // usual wording and an empty tooltip.
    const std::vector<Case> cases = {
        {"failed", "unreadable", "Could not be read",
         "Could not be read. Check the card or folder it is on, then import it again."},
        {"failed", "folder-full", "The photo folder is full",
         "The photo folder is full. Free up space on its disk, then import it again."},
        {"failed", "folder-read-only", "The photo folder is read-only",
         "The photo folder is read-only. Make the folder writable, then import it again."},
        {"failed", "folder-refused", "The photo folder cannot be written",
         "The photo folder cannot be written. Give yourself write access to it or connect its disk, then import it "
         "again."},
        {"failed", "folder-missing", "The photo folder is missing",
         "The photo folder is missing. Connect the disk it is on or give the folder its name back, then import it "
         "again."},
        {"failed", "data-folder-missing", "The data folder is missing",
         "The data folder is missing. Connect the disk it is on, then import it again."},
        {"failed", "data-folder-full", "The data folder is full",
         "The data folder is full. Free up space on its disk, then import it again."},
        {"failed", "data-folder-read-only", "The data folder is read-only",
         "The data folder is read-only. Make the folder writable, then import it again."},
        {"failed", "data-folder-refused", "The data folder cannot be written",
         "The data folder cannot be written. Give yourself write access to it or connect its disk, then import it "
         "again."},
        {"failed", "other", "Could not be imported", "Could not be imported. Import it again."},
        {"failed", "", "Could not be imported", "Could not be imported. Import it again."},
        {"failed", "a cause of a later version", "Could not be imported", "Could not be imported. Import it again."},
        {"imported", "folder-full", "In the library", ""},
        {"new", "unreadable", "New", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + c.failure);
        const ImportObject object = ImportObject::fromRow(failedRow(c.state, c.failure));
        EXPECT_EQ(object.said(), c.said);
        // The last line of the words follows the cause too, so typing what the pill shows finds
        // the object.
        EXPECT_EQ(object.words, "img_0001.jpg\n\ndcim/100\njpg\n" + lowerCased(c.said));
        const ImportObjectItem item{object};
        EXPECT_EQ(item.said().toStdString(), c.said);
        EXPECT_EQ(item.help().toStdString(), c.help);
    }
    // A row without the column (an older query file) failed for no known reason.
    EXPECT_EQ(ImportObject::fromRow(objectRow("A.JPG", "", "failed")).said(), "Could not be imported");
}

TEST(ImportRowsTest, SourceRowsReadTheirPositions) {
    // The "x" at position 2 is skipped, so from there on each field sits one position before its
    // column. The numbers all differ, which makes two swapped columns show up, and the last value
    // stays text.
    const ImportSourceRow row =
        ImportSourceRow::fromRow({"/media/card", "card", "x", "/media/card", "done", "17", "12", "1", "5", "2", "44"});
    EXPECT_EQ(row, (ImportSourceRow{"/media/card", "card", "/media/card", "done", 17, 12, true, 5, 2, "44"}));
    // Only "1" means kept; other numbers, words and an empty value all read as false. These rows
    // end at position 7, so the columns after it are missing as well.
    for (const char* kept : {"0", "yes", "2", ""})
        EXPECT_FALSE(ImportSourceRow::fromRow({"s", "card", "", "", "", "", "", kept}).kept) << kept;
}

TEST(ImportRowsTest, TheStatusLineOfASource) {
    using Kind = ImportSource::Kind;
    struct Case {
        Kind kind;
        std::string state;
        int64_t files;
        int64_t folders;
        std::string holds;
    };
    // Folders are named only from two upwards and never for a camera: 3 for the card gives "in 3
    // folders", 2 for the camera gives nothing. An empty state means not read yet, whatever the
    // counts say. While scanning, the files are counted but the folders left out, and an
    // unsupported folder is worded differently from a card or camera.
    const std::vector<Case> cases = {
        {Kind::card, "done", 1, 3, "1 file in 3 folders"},
        {Kind::camera, "done", 12, 2, "12 files"},
        {Kind::folder, "done", 1234, 1, "1,234 files"},
        {Kind::folder, "done", 0, 0, "0 files"},
        {Kind::folder, "", 5, 2, "not read yet"},
        {Kind::card, "scanning", 1500, 4, "reading\u2026 1,500 files"},
        {Kind::folder, "unsupported", 3, 1, "not there now"},
        {Kind::card, "unsupported", 3, 1, "cannot be read from here"},
        {Kind::camera, "unsupported", 3, 1, "cannot be read from here"},
        {Kind::card, "failed", 3, 2, "could not be read"},
        {Kind::folder, "stopped", 40, 2, "stopped after 40 files in 2 folders"},
        {Kind::camera, "stopped", 1, 2, "stopped after 1 file"},
    };
    for (const Case& c : cases) {
        ImportSource source;
        source.kind = c.kind;
        source.state = c.state;
        source.files = c.files;
        source.folders = c.folders;
        EXPECT_EQ(source.holds(), c.holds) << c.state << " " << c.files;
    }
}

// A listing a folder kept out says so on the source's line and on the page, as the AppModel words
// it by the core's later word of that folder: as it stands, as past once it takes files again (read
// again now), as past with the folder's trouble now.
TEST(ImportRowsTest, AListingAFolderKeptOutSaysWhyAsTheFolderStandsSince) {
    struct Case {
        std::string why, since;
        bool back;
        std::string holds, title, text;
    };
    // The line joins the cause and what came since with "; ", while the title takes the cause
    // alone with its first letter raised. The text ends in "Read again." when the folder is back,
    // and otherwise asks to wait until it takes files.
    const std::vector<Case> cases = {
        {"", "", false, "could not be read", "Could not be read",
         "Tambri could not list what is there. Read again tries once more."},
        {"the data folder is full", "", false, "not listed: the data folder is full", "The data folder is full",
         "Tambri could not keep the list of what is there: the data folder is full. Read again once it takes files."},
        {"the data folder was full", "it takes files again", true,
         "not listed: the data folder was full; it takes files again", "The data folder was full",
         "Tambri could not keep the list of what is there: the data folder was full; it takes files again. Read again."},
        {"the data folder was full", "now it is read-only", false,
         "not listed: the data folder was full; now it is read-only", "The data folder was full",
         "Tambri could not keep the list of what is there: the data folder was full; now it is read-only. Read again "
         "once it takes files."},
    };
    for (const Case& c : cases) {
        ImportSource source{"/t", ImportSource::Kind::folder, "Trip", "failed"};
        // This is set for the first case too: without a cause, an unlisted source still gets the
        // general wording for a failed reading.
        source.unlisted = true;
        source.why = c.why;
        source.whySince = c.since;
        source.whyBack = c.back;
        EXPECT_EQ(source.holds(), c.holds) << c.why << c.since;
        EXPECT_EQ(source.failedTitle(), c.title) << c.why << c.since;
        EXPECT_EQ(source.failedText(), c.text) << c.why << c.since;
    }
}

}  // namespace
}  // namespace tambri
