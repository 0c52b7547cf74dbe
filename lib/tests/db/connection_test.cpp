// Connections: the settings every connection gets, the casefold function, and the files that a
// connection refuses with a clear line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "db/qzdb_busy_wait.h"
#include "db/qzdb_context.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryInt;
using test::queryTexts;

class Connection : public test::DbTest {};

TEST_F(Connection, OpensWithWalNormalSyncAndAThirtySecondBusyWait) {
    DbConnection connection;
    // The generation counts successful opens: 0 before the first, 1 after it, and 2 once the same
    // object is closed and opened again. Comparing it tells whether the connection is still the
    // one seen earlier.
    EXPECT_EQ(connection.generation(), 0u);
    ASSERT_TRUE(connection.openFile(dbPath()));
    EXPECT_EQ(connection.generation(), 1u);
    EXPECT_TRUE(log.contains("[INFO] db: opened " + dbPath().str()));
    EXPECT_EQ(queryTexts(connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // 1 is SQLite's number for NORMAL.
    EXPECT_EQ(queryInt(connection, "PRAGMA synchronous"), 1);
    // The busy handler's pauses, growing as SQLite's own, add up to thirty seconds, then it gives up.
    int waited = 0;
    // The number of pauses already made. It rises before each further call, so the sum takes in
    // every pause from the first up to the 0 that means giving up.
    int count = 0;
    for (int pause = dbBusyPause(count); pause > 0; pause = dbBusyPause(++count))
        waited += pause;
    EXPECT_EQ(waited, 30000);
    EXPECT_EQ(dbBusyPause(0), 1);
    EXPECT_EQ(dbBusyPause(11), 100);
    // SQLite does not enforce references on these connections, so code that deletes or inserts
    // rows must keep them consistent itself.
    EXPECT_EQ(queryInt(connection, "PRAGMA foreign_keys"), 0);
    connection.close();
    EXPECT_FALSE(connection.isOpen());
    ASSERT_TRUE(connection.openFile(dbPath()));
    EXPECT_EQ(connection.generation(), 2u);
}

TEST_F(Connection, CasefoldFoldsTextAndKeepsNull) {
    DbConnection connection;
    ASSERT_TRUE(connection.openMemory());
    // The arguments are pasted into the SQL as they stand, so texts carry their own quotes while
    // 42 and NULL do not. COALESCE turns a null result into a visible text, which keeps it apart
    // from the empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'Beach'", "beach"}, {"'STRASSE'", "strasse"}, {"'Straße'", "strasse"},
        {"'ΣΊΣΥΦΟΣ'", "σίσυφοσ"}, {"42", "42"}, {"''", ""}, {"NULL", "(null)"},
    };
    for (const auto& [argument, folded] : cases)
        EXPECT_EQ(queryTexts(connection, "SELECT COALESCE(casefold(" + argument + "), '(null)')"),
                  std::vector<std::string>{folded})
            << argument;
}

TEST_F(Connection, EmptyPathFailsWithoutAMessage) {
    DbConnection connection;
    // An empty path is turned down before anything is logged, so the caller gets only the false
    // result.
    EXPECT_FALSE(connection.openFile(String()));
    EXPECT_FALSE(dbOpen(String(), dmMigrations(), dmTableIdLookup));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Connection, FileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    const std::string text(4096, 'x');
    std::ofstream(dbPath().str(), std::ios::binary) << text;
    EXPECT_FALSE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    // SQLite reads the file only when a statement first needs it, so the error comes from a step
    // and not from the open.
    EXPECT_TRUE(log.contains("[ERROR] db: failed to step statement - file is not a database (26)"));
    EXPECT_EQ(test::readFile(dbPath().str()), text);
}

// A library that can only be read, or a folder in which nothing can be made, is refused at open;
// the permissions are checked as an unprivileged user.
class ReadOnly : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        // Lets a user other than the owner pass through the temporary folder to the library inside
        // it; otherwise the tests would fail for the wrong reason.
        chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(folder);
    }
    void TearDown() override {
        // Write permission comes back before the base class cleans up, because entries cannot be
        // removed from a read-only folder by an ordinary user.
        chmod(folder.c_str(), 0755);
        test::DbTest::TearDown();
    }
    String path() const { return String((folder / "tambri_db.sqlite").string()); }
    void makeLibrary() {
        ASSERT_TRUE(dbOpen(path(), dmMigrations(), dmTableIdLookup));
        dbClose();
        // The file is made writable for everyone, so that afterwards only the permission a test
        // takes away can stop the open.
        chmod(path().c_str(), 0666);
    }
    bool openAsUser() {
        // Root passes permission checks regardless of the mode bits, so the open has to run as an
        // ordinary user. The scope lasts until the return and covers the close too.
        test::UnprivilegedScope user;
        const bool opened = dbOpen(path(), dmMigrations(), dmTableIdLookup);
        dbClose();
        return opened;
    }
    std::filesystem::path folder = dir / "library";
};

TEST_F(ReadOnly, NewLibraryInAReadOnlyFolderIsRefused) {
    chmod(folder.c_str(), 0555);
    EXPECT_FALSE(openAsUser());
    EXPECT_TRUE(log.contains("[ERROR] db: failed to open db - unable to open database file (14)"));
    EXPECT_FALSE(std::filesystem::exists(path().str()));
}

TEST_F(ReadOnly, LibraryFileThatCanOnlyBeReadIsRefused) {
    makeLibrary();
    // SQLite falls back to a read-only open when a file is write-protected, so the open itself
    // succeeds and the refusal has to come from a check after it.
    chmod(path().c_str(), 0444);
    EXPECT_FALSE(openAsUser());
    EXPECT_TRUE(log.contains("[ERROR] db: " + path().str() +
                             " is not writable - opened read-only, which this library cannot use"));
}

TEST_F(ReadOnly, LibraryInAFolderThatBecameReadOnlyIsRefused) {
    makeLibrary();
    const std::string before = test::readFile(path().str());
    // The file itself stays writable, but WAL needs its companion files beside it and they cannot
    // be created here. Code 1544 is SQLite's extended read-only error for such a folder.
    chmod(folder.c_str(), 0555);
    EXPECT_FALSE(openAsUser());
    EXPECT_TRUE(log.contains("[ERROR] db: failed to step statement - attempt to write a readonly database (1544)"));
    EXPECT_EQ(test::readFile(path().str()), before);
}

}  // namespace
}  // namespace qz
