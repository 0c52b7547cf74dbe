// What the library in use holds is never lost when its file leaves its path while it runs: deleted
// or renamed away, it is kept at the close; replaced after it took a write again, it is kept; a
// commit made after it was kept is kept too; a backup restored with its own log opens with every
// commit of that log; and the library's own log stays while it holds commits no other file holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using test::inodeOf;
using test::queryTexts;

bool write(const std::string& sql) {
    DbTransaction transaction(dbGetConnection());
    return transaction.execute(String(sql)) && transaction.commit();
}

// The keys of t in a database file, joined by "|", read without writing beside it (no log, no
// index): the file alone. "-" when it cannot be read.
std::string keysInFileAlone(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string joined = "-";
    const std::string name = "file:" + database.string() + "?immutable=1";
    if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT k FROM t ORDER BY k;", -1, &statement, nullptr) == SQLITE_OK) {
            joined.clear();
            while (sqlite3_step(statement) == SQLITE_ROW)
                joined += (joined.empty() ? "" : "|") + std::string(reinterpret_cast<const char*>(
                                                             sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return joined;
}

class LibraryKept : public test::DbTest {
protected:
    fs::path library() const { return fs::path(dbPath().str()); }
    fs::path ownLog() const { return library().string() + "-wal"; }

    void openWithRows(const char* keys) {
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
        ASSERT_TRUE(write("CREATE TABLE t (k TEXT PRIMARY KEY);"));
        ASSERT_NO_FATAL_FAILURE(insert(keys));
    }
    void insert(const std::string& keys) {
        std::string sql;
        for (const char key : keys)
            sql += "INSERT INTO t VALUES ('" + std::string(1, key) + "');";
        ASSERT_TRUE(write(sql));
    }
    // A backup of the library's file alone renamed over it, the library's own file kept by a link
    // at `own` when given.
    void renameBackupOver(const fs::path& own = {}) {
        if (!own.empty()) {
            ASSERT_EQ(::link(library().c_str(), own.c_str()), 0);
        }
        fs::copy_file(library(), dir / "restoring.tmp");
        fs::rename(dir / "restoring.tmp", library());
    }
    // The files beside the library's path named as the library in use kept (its file, or its log).
    std::vector<fs::path> kept(const char* ending = ").sqlite") const {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("tambri_db (the library in use until ") && name.ends_with(ending))
                files.push_back(entry.path());
        }
        return files;
    }
};

// Deleted or renamed away on its own disk while it runs: nothing stands at its path to open
// instead, so the library in use is kept beside it at the close.
struct GoneCase {
    const char* name;
    bool renamed;
};

class LibraryGoneAtTheClose : public LibraryKept, public testing::WithParamInterface<GoneCase> {};

TEST_P(LibraryGoneAtTheClose, IsKeptWholeBesideItsPath) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("abc"));
    if (GetParam().renamed)
        fs::rename(library(), dir / "moved.sqlite");
    else
        fs::remove(library());
    dbClose();
    const std::vector<fs::path> files = kept();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(keysInFileAlone(files[0]), "a|b|c");
    // Kept whole: its log goes.
    EXPECT_FALSE(fs::exists(ownLog()));
    EXPECT_EQ(kept("-wal").size(), 0u);
}

constexpr GoneCase kGoneCases[] = {{"Deleted", false}, {"RenamedAway", true}};

INSTANTIATE_TEST_SUITE_P(Each, LibraryGoneAtTheClose, testing::ValuesIn(kGoneCases),
                         [](const testing::TestParamInfo<GoneCase>& param) { return std::string(param.param.name); });

// Once the library took a write again (as when its disk came back), a backup renamed over it still
// finds the library in use kept.
TEST_F(LibraryKept, AfterTheLibraryTookAWriteAgainItIsKeptWhenReplaced) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("ab"));
    ASSERT_EQ(dbCheckWrite(), FolderProblem::None);
    ASSERT_NO_FATAL_FAILURE(insert("c"));
    ASSERT_NO_FATAL_FAILURE(renameBackupOver());
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    ASSERT_FALSE(dbKeptLibraryPath().empty());
    EXPECT_EQ(keysInFileAlone(dbKeptLibraryPath().c_str()), "a|b|c");
}

// Replaced, put back and written, then replaced again: the write is in what is kept.
TEST_F(LibraryKept, AWriteAfterThePutBackIsKeptWhenReplacedAgain) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("ab"));
    ASSERT_NO_FATAL_FAILURE(renameBackupOver(dir / "own.sqlite"));
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    fs::rename(dir / "own.sqlite", library());
    ASSERT_EQ(dbCheckWrite(), FolderProblem::None);
    ASSERT_NO_FATAL_FAILURE(insert("c"));
    ASSERT_NO_FATAL_FAILURE(renameBackupOver());
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    ASSERT_FALSE(dbKeptLibraryPath().empty());
    EXPECT_EQ(keysInFileAlone(dbKeptLibraryPath().c_str()), "a|b|c");
}

// The library's own file put back once another program moved its times (a backup tool restoring
// it, its bytes as the library left them): it is the library, taken up with its log.
TEST_F(LibraryKept, PutBackWithItsTimesMovedItIsTakenUpWithItsLog) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("ab"));
    ASSERT_NO_FATAL_FAILURE(renameBackupOver(dir / "own.sqlite"));
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "own.sqlite").c_str(), times, 0), 0);
    fs::rename(dir / "own.sqlite", library());
    ASSERT_EQ(dbCheckWrite(), FolderProblem::None);
    ASSERT_NO_FATAL_FAILURE(insert("c"));
    dbClose();
    EXPECT_EQ(keysInFileAlone(library()), "a|b|c");
}

// A transaction begun before the library was replaced commits after it was kept: the library in use
// moved on, and is kept again at the close.
TEST_F(LibraryKept, ACommitMadeAfterTheLibraryWasKeptIsKeptAtTheClose) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("ab"));
    {
        DbTransaction transaction(dbGetConnection());
        ASSERT_TRUE(transaction.execute(String("INSERT INTO t VALUES ('c');")));
        ASSERT_NO_FATAL_FAILURE(renameBackupOver());
        EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
        ASSERT_FALSE(dbKeptLibraryPath().empty());
        EXPECT_EQ(keysInFileAlone(dbKeptLibraryPath().c_str()), "a|b");
        ASSERT_TRUE(transaction.commit());
    }
    const fs::path keptPath(dbKeptLibraryPath().c_str());
    dbClose();
    EXPECT_EQ(keysInFileAlone(keptPath), "a|b|c");
    EXPECT_EQ(kept("-wal").size(), 0u);
}

// A backup restored with its own log (the file and its -wal, each renamed over the library's): the
// log at the path is the backup's, not the library's, and stays beside it; the next open reads
// every commit it holds.
TEST_F(LibraryKept, ABackupRestoredWithItsOwnLogOpensWithEveryCommitOfIt) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("a"));
    fs::copy_file(library(), dir / "backup.sqlite");
    fs::copy_file(ownLog(), dir / "backup.sqlite-wal");
    ASSERT_EQ(keysInFileAlone(dir / "backup.sqlite"), "-");  // its table is in its log alone
    ASSERT_NO_FATAL_FAILURE(insert("b"));
    const ino_t backupLog = inodeOf(dir / "backup.sqlite-wal");
    fs::rename(dir / "backup.sqlite-wal", ownLog());
    fs::rename(dir / "backup.sqlite", library());
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    EXPECT_EQ(inodeOf(ownLog()), backupLog);
    EXPECT_EQ(keysInFileAlone(dbKeptLibraryPath().c_str()), "a|b");
    dbClose();
    EXPECT_EQ(inodeOf(ownLog()), backupLog);
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    EXPECT_EQ(queryTexts(dbGetConnection(), "SELECT k FROM t ORDER BY k;"), std::vector<std::string>{"a"});
}

// Written over in place with other bytes, the library in use cannot be read whole and is not kept:
// its own log, which holds every commit since it last wrote its file, stays at the close, named as
// the library in use's.
TEST_F(LibraryKept, ItsOwnLogStaysWhenWhatItHoldsCouldNotBeKeptWhole) {
    ASSERT_NO_FATAL_FAILURE(openWithRows("abc"));
    const ino_t ownLogFile = inodeOf(ownLog());
    {
        const int file = ::open(library().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        const std::string other(100, 'x');
        EXPECT_EQ(::pwrite(file, other.data(), other.size(), 0), 100);
        ::close(file);
    }
    EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
    EXPECT_TRUE(dbKeptLibraryPath().empty());
    dbClose();
    const std::vector<fs::path> logs = kept("-wal");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(inodeOf(logs[0]), ownLogFile);
    EXPECT_EQ(log.count("its own log is left in " + logs[0].string()), 1u);
    EXPECT_FALSE(fs::exists(ownLog()));
}

}  // namespace
}  // namespace qz
