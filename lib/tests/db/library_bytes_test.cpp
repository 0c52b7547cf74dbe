// The file at the library's path is judged by the bytes it holds, not by its times: the very file
// opened, its times moved by another program but its bytes as the library left them, is the
// library; with other bytes (an earlier copy written over it in place, bytes cut or added) it is not.
// Its bytes are read only when its times moved, and once read they make the new times its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` over the file from its start, as a copy tool writing in place without emptying
// it first does: the file is never seen holding less than it did.
bool writeInPlace(const fs::path& file, const std::string& bytes) {
    const int opened = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (opened < 0)
        return false;
    const bool written = ::pwrite(opened, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    return ::close(opened) == 0 && written;
}

// Sets the file's modification time to `seconds` past the epoch, its bytes untouched.
bool setModified(const fs::path& file, time_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// The rows of t in a database file alone (no log read or made beside it), as "k=v" joined by "|".
std::string rowsInFileAlone(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string joined = "-";
    const std::string name = "file:" + database.string() + "?immutable=1";
    if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT k || '=' || v FROM t ORDER BY k;", -1, &statement, nullptr) == SQLITE_OK) {
            joined.clear();
            while (sqlite3_step(statement) == SQLITE_ROW)
                joined += (joined.empty() ? "" : "|") +
                          std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return joined;
}

bool write(const char* sql) {
    DbTransaction transaction(dbGetConnection());
    return transaction.execute(String(sql)) && transaction.commit();
}

// Writes the log into the file (a write of the library's own into it).
bool checkpoint() {
    return sqlite3_wal_checkpoint_v2(dbGetConnection().handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                     nullptr) == SQLITE_OK;
}

class LibraryBytes : public test::DbTest {
public:
    using test::DbTest::dbPath;
    fs::path library() const { return fs::path(dbPath().str()); }
    void open() {
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    }
    void openWithRow() {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(write("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL); INSERT INTO t VALUES ('a', 1);"));
    }
};

struct BytesCase {
    const char* name;
    // Brings the library's file to the state looked at, through `test` (a fatal failure when it could not).
    std::function<void(LibraryBytes& test)> change;
    FolderProblem seen;
    // What the library in use, kept beside the file, holds: empty when it could not be kept whole
    // (its pages read torn).
    const char* keptHolds = "";
};

// The library written into its file twice (a page of it each time), then its file touched.
void touchedAfterItsOwnWrites(LibraryBytes& test) {
    ASSERT_NO_FATAL_FAILURE(test.openWithRow());
    for (const char* update : {"UPDATE t SET v = 2;", "UPDATE t SET v = 3;"}) {
        ASSERT_TRUE(write(update));
        ASSERT_TRUE(checkpoint());
    }
    ASSERT_TRUE(setModified(fs::path(test.dbPath().str()), 86'400));
}

// A copy taken after one write of the library into its file, written over it in place after the
// next: they differ only in a page that write wrote (the same size, the same header).
void anEarlierCopyOfThisRun(LibraryBytes& test) {
    const fs::path file(test.dbPath().str());
    ASSERT_NO_FATAL_FAILURE(test.openWithRow());
    ASSERT_TRUE(checkpoint());
    const std::string earlier = test::readFile(file);
    ASSERT_TRUE(write("UPDATE t SET v = 2;"));
    ASSERT_TRUE(checkpoint());
    const std::string now = test::readFile(file);
    ASSERT_EQ(earlier.size(), now.size());
    ASSERT_EQ(earlier.substr(0, 100), now.substr(0, 100));
    ASSERT_NE(earlier, now);
    ASSERT_TRUE(writeInPlace(file, earlier));
}

// A copy left by an earlier run, of the same size, written over it in place before this run wrote
// into its file: only its header (the run it was last written in) and a page tell it.
void anOlderCopyOfTheSameSize(LibraryBytes& test) {
    const fs::path file(test.dbPath().str());
    ASSERT_NO_FATAL_FAILURE(test.openWithRow());
    dbClose();
    const std::string older = test::readFile(file);
    ASSERT_NO_FATAL_FAILURE(test.open());
    ASSERT_TRUE(write("UPDATE t SET v = 2;"));
    dbClose();
    ASSERT_NO_FATAL_FAILURE(test.open());
    const std::string now = test::readFile(file);
    ASSERT_EQ(older.size(), now.size());
    ASSERT_NE(older.substr(0, 100), now.substr(0, 100));
    ASSERT_TRUE(writeInPlace(file, older));
}

void bytesAdded(LibraryBytes& test) {
    ASSERT_NO_FATAL_FAILURE(test.openWithRow());
    std::ofstream(fs::path(test.dbPath().str()), std::ios::binary | std::ios::app) << std::string(4096, '\0');
}

void cutToNothing(LibraryBytes& test) {
    ASSERT_NO_FATAL_FAILURE(test.openWithRow());
    fs::resize_file(fs::path(test.dbPath().str()), 0);
}

const BytesCase kBytesCases[] = {
    {"TouchedAfterItsOwnWrites", touchedAfterItsOwnWrites, FolderProblem::None},
    {"AnEarlierCopyOfThisRunWrittenOverIt", anEarlierCopyOfThisRun, FolderProblem::OtherLibrary},
    {"AnOlderCopyOfTheSameSizeWrittenOverIt", anOlderCopyOfTheSameSize, FolderProblem::OtherLibrary},
    {"BytesAdded", bytesAdded, FolderProblem::OtherLibrary, "a=1"},
    {"CutToNothing", cutToNothing, FolderProblem::OtherLibrary},
};

class LibraryBytesEach : public LibraryBytes, public testing::WithParamInterface<BytesCase> {};

TEST_P(LibraryBytesEach, TellTheLibraryWhateverItsTimesSay) {
    const BytesCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.change(*this));
    EXPECT_EQ(dbLookAtLibraryFile(), c.seen);
    EXPECT_EQ(dbMayWrite(), c.seen == FolderProblem::None);
    EXPECT_EQ(log.count("was written over in place by another program"), c.seen == FolderProblem::None ? 0u : 1u);
    if (c.seen == FolderProblem::None)
        return;
    EXPECT_EQ(dbSetAsideReplacedLibrary(), c.seen);
    const String kept = dbKeptLibraryPath();
    EXPECT_EQ(kept.empty() ? std::string() : rowsInFileAlone(fs::path(kept.c_str())), std::string(c.keptHolds));
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryBytesEach, testing::ValuesIn(kBytesCases),
                         [](const testing::TestParamInfo<BytesCase>& param) { return std::string(param.param.name); });

// Once its bytes were read back after its times moved, those times are the library's: the look
// before each write is a stat again, and bytes are read again only once the times move again.
TEST_F(LibraryBytes, ItsTimesAreItsOwnOnceItsBytesWereReadBack) {
    ASSERT_NO_FATAL_FAILURE(openWithRow());
    ASSERT_TRUE(setModified(library(), 86'400));
    EXPECT_EQ(dbLookAtLibraryFile(), FolderProblem::None);
    // Other bytes, its times set back to those seen: only a look that reads the bytes can tell.
    std::string other = test::readFile(library());
    other[60] = static_cast<char>(other[60] ^ 0x5a);
    ASSERT_TRUE(writeInPlace(library(), other));
    ASSERT_TRUE(setModified(library(), 86'400));
    EXPECT_EQ(dbLookAtLibraryFile(), FolderProblem::None);
    ASSERT_TRUE(setModified(library(), 2 * 86'400));
    EXPECT_EQ(dbLookAtLibraryFile(), FolderProblem::OtherLibrary);
}

}  // namespace
}  // namespace qz
