// A backup put over the library file while the core runs (renamed over it, or copied over it in
// place with other bytes): the core says so, keeps the library in use whole in a file of its own
// beside it, and leaves no log of its own beside the backup, then or at the close; the next start
// opens the backup as itself. (A copy of the very bytes the file holds is the library: see
// library_touched_test.cpp.)
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/library_file_fixture.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// How the backup comes to stand at the library's path.
enum class LibraryPut { RenamedOver, CopiedOverInPlace };

struct LibraryPutCase {
    const char* name;
    LibraryPut put;
    // The library's log written back into its file before the ratings: a copy over it in place then
    // destroys pages only the file held, and the library in use cannot be read whole any more.
    bool writtenBack = false;
};

// A backup copied over in place is told by its bytes: only once the library wrote its file since the
// backup was taken does it hold other bytes.
constexpr LibraryPutCase kLibraryPutCases[] = {
    {"RenamedOver", LibraryPut::RenamedOver},
    {"RenamedOverAfterItsLogWasWrittenBack", LibraryPut::RenamedOver, true},
    {"CopiedOverInPlaceAfterItsLogWasWrittenBack", LibraryPut::CopiedOverInPlace, true},
};

// Every row of the query on the database file as it stands, read without writing anything beside it
// (no log, no index); "-" when it cannot be read.
std::string readLibraryFile(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string joined = "-";
    const std::string name = "file:" + database.string() + "?immutable=1";
    if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            joined.clear();
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                joined += (joined.empty() ? "" : "|") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            if (step != SQLITE_DONE)
                joined = "-";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return joined;
}

class LibraryReplaced : public LibraryFileTest, public testing::WithParamInterface<LibraryPutCase> {
protected:
    // The files beside the library that are its log and index, or were set aside from it.
    std::vector<std::string> logsBeside() const {
        std::vector<std::string> logs;
        for (const fs::directory_entry& entry : fs::directory_iterator(dataFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("-wal") != std::string::npos || name.find("-shm") != std::string::npos)
                logs.push_back(name);
        }
        std::ranges::sort(logs);
        return logs;
    }

    // The files the core kept the library in use in (or its log, ending ").sqlite-wal").
    std::vector<fs::path> keptFiles(const std::string& ending = ").sqlite") const {
        std::vector<fs::path> kept;
        for (const fs::directory_entry& entry : fs::directory_iterator(dataFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("tambri_db (the library in use until ") && name.ends_with(ending))
                kept.push_back(entry.path());
        }
        return kept;
    }

    void putBackup(LibraryPut put, const fs::path& backup) {
        if (put == LibraryPut::RenamedOver) {
            fs::copy_file(backup, dataFolder / "restoring.tmp");
            fs::rename(dataFolder / "restoring.tmp", library());
            return;
        }
        // As a plain copy does it: the library's own file opened, emptied and written anew.
        std::ofstream(library(), std::ios::binary | std::ios::trunc) << readFile(backup);
    }
};

TEST_P(LibraryReplaced, TheBackupOpensAsItselfAndTheLibraryInUseIsKeptWholeBesideIt) {
    const LibraryPutCase& c = GetParam();
    copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
    copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    copyFixture("exif.jpg", source() / "IMG_0003.JPG");
    ASSERT_NO_FATAL_FAILURE(importAll("3"));
    ASSERT_EQ(rate("DSC_0001.JPG", 2).status, Status::Ok);
    ASSERT_EQ(rate("IMG_0002.JPG", 4).status, Status::Ok);
    close();
    // A plain close leaves no log; the library then is the backup.
    EXPECT_EQ(logsBeside(), std::vector<std::string>{});
    const fs::path backup = dir / "backup.sqlite";
    fs::copy_file(library(), backup);
    const std::string backupHeld = readLibraryFile(backup, kPhotosAndRatings);
    ASSERT_EQ(backupHeld, "DSC_0001.JPG=2|IMG_0002.JPG=4|IMG_0003.JPG=0");

    // The library moves on past the backup.
    open(photoFolder);
    copyFixture("plain.jpg", source() / "IMG_0004.JPG");
    copyFixture("photo.heic", source() / "IMG_0005.HEIC");
    ASSERT_NO_FATAL_FAILURE(importAll("5"));
    if (c.writtenBack) {
        EXPECT_EQ(texts("PRAGMA wal_checkpoint(PASSIVE)").substr(0, 2), "0:");
    }
    ASSERT_EQ(rate("DSC_0001.JPG", 5).status, Status::Ok);
    ASSERT_EQ(rate("IMG_0004.JPG", 1).status, Status::Ok);
    const std::string inUseHeld = texts(kPhotosAndRatings);
    ASSERT_EQ(inUseHeld, "DSC_0001.JPG=5|IMG_0002.JPG=4|IMG_0003.JPG=0|IMG_0004.JPG=1|IMG_0005.HEIC=0");
    SetRatingT rating;
    rating.uuid = texts("SELECT uuid FROM photos WHERE camera_filename = 'IMG_0003.JPG'");
    rating.rating = 3;
    const size_t before = recorder.events().size();

    ASSERT_NO_FATAL_FAILURE(putBackup(c.put, backup));
    // Said at once, with no write needed to meet it; the library in use is kept beside it, and the
    // library's own log leaves its side.
    // The library's own file written over with pages other than those it held: what the library in
    // use held cannot be read whole any more, and nothing torn is passed off as it.
    const bool torn = c.put == LibraryPut::CopiedOverInPlace && c.writtenBack;
    std::string keptSaid;
    EXPECT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (size_t i = before; i < events.size(); ++i)
            if (events[i].kind == EventKind::DataFolder && events[i].problem == FolderProblem::OtherLibrary &&
                events[i].text == dataFolder.string() && (torn || !events[i].kept.empty())) {
                keptSaid = events[i].kept;
                return true;
            }
        return false;
    }));
    const std::vector<std::string> setAside{".tambri_db.sqlite-shm.set-aside", ".tambri_db.sqlite-wal.set-aside"};
    EXPECT_TRUE(waitUntil([&] { return logsBeside() == setAside; })) << testing::PrintToString(logsBeside());
    if (torn) {
        EXPECT_EQ(keptSaid, "");
        EXPECT_EQ(keptFiles(), std::vector<fs::path>{});
        EXPECT_GE(logged("cannot be read whole and is not kept"), 1u);
    } else {
        ASSERT_EQ(keptFiles().size(), 1u);
        EXPECT_EQ(keptSaid, keptFiles()[0].string());
        EXPECT_GE(logged("what the library in use holds is kept whole in " + keptFiles()[0].string()), 1u);
    }
    // A write is refused, naming the data folder.
    const RecordedEvent refused = complete(requestMessage(rating));
    EXPECT_EQ(refused.status, Status::Failed);
    EXPECT_EQ(refused.problem, FolderProblem::OtherLibrary);

    close();
    // Nothing of the library's own log stands beside the backup, which is as it was put there; a
    // log holding what the library in use could not be kept whole with stays, under a name of its own.
    const std::vector<fs::path> keptLogs = keptFiles(").sqlite-wal");
    EXPECT_EQ(keptLogs.size(), torn ? 1u : 0u);
    std::vector<std::string> logsLeft;
    for (const fs::path& log : keptLogs)
        logsLeft.push_back(log.filename().string());
    EXPECT_EQ(logsBeside(), logsLeft);
    EXPECT_TRUE(readFile(library()) == readFile(backup)) << "written into the backup";
    EXPECT_EQ(readLibraryFile(library(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(readLibraryFile(library(), kPhotosAndRatings), backupHeld);
    // The library in use before the close is in the kept file, whole.
    const std::vector<fs::path> kept = keptFiles();
    ASSERT_EQ(kept.size(), torn ? 0u : 1u);
    for (const fs::path& file : kept) {
        EXPECT_EQ(readLibraryFile(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(readLibraryFile(file, kPhotosAndRatings), inUseHeld);
    }

    // The next start opens the backup as itself.
    open(photoFolder);
    EXPECT_EQ(texts(kPhotosAndRatings), backupHeld);
    EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryReplaced, testing::ValuesIn(kLibraryPutCases),
                         [](const testing::TestParamInfo<LibraryPutCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz::test
