// The database context: one connection per thread, use while closed, and the library file that
// the core creates and migrates when it opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>

#include "api/qzapi_context.h"
#include "db/qzdb_context.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::inodeOf;
using test::queryInt;

class Context : public test::DbTest {};

TEST_F(Context, EveryThreadHasAConnectionOfItsOwnUntilItClosesIt) {
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    DbConnection& mine = dbGetConnection();
    EXPECT_TRUE(mine.isOpen());
    EXPECT_EQ(&dbGetConnection(), &mine);
    std::thread([&] {
        DbConnection& theirs = dbGetConnection();
        EXPECT_NE(&theirs, &mine);
        EXPECT_TRUE(theirs.isOpen());
        EXPECT_NE(theirs.handle(), mine.handle());
        dbCloseConnection();
        EXPECT_FALSE(theirs.isOpen());
        EXPECT_EQ(queryInt(dbGetConnection(), "PRAGMA user_version"), 64);  // opened again on use
        EXPECT_EQ(theirs.generation(), 2u);
        dbCloseConnection();
    }).join();
    EXPECT_TRUE(mine.isOpen());
    dbClose();
    EXPECT_FALSE(mine.isOpen());
}

// Once the library took a write on a connection of its own, every thread's connection is opened
// afresh at its next use, but never under a statement its thread is running, and a library gone from
// its folder is not made again.
TEST_F(Context, AWriteCheckOpensEveryThreadsConnectionAfreshWhenNothingRunsOnIt) {
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    const uint64_t mine = dbGetConnection().generation();
    // Another thread's connection, opened before the check and used again after it.
    std::promise<void> opened;
    std::promise<void> checked;
    std::thread other([&, waited = checked.get_future()] {
        const uint64_t before = dbGetConnection().generation();
        opened.set_value();
        waited.wait();
        EXPECT_EQ(dbGetConnection().generation(), before + 1);
        dbCloseConnection();
    });
    opened.get_future().wait();
    DbCachedStatement rows("SELECT 1 UNION ALL SELECT 2;");
    {
        DbStatement::Run run = rows.run();
        ASSERT_EQ(run.step(), DbStep::Row);
        ASSERT_EQ(dbCheckWrite(), FolderProblem::None);
        checked.set_value();
        EXPECT_EQ(dbGetConnection().generation(), mine);  // the run goes on on the connection it began on
        EXPECT_EQ(run.step(), DbStep::Row);
        EXPECT_EQ(run.columnInt64(0), 2);
    }
    other.join();
    EXPECT_EQ(dbGetConnection().generation(), mine + 1);
    EXPECT_EQ(dbGetConnection().generation(), mine + 1);  // once
    EXPECT_EQ(queryInt(dbGetConnection(), "PRAGMA user_version"), 64);

    // A library gone from its folder fails the check, and is not made again.
    std::filesystem::rename(dbPath().str(), dbPath().str() + ".away");
    EXPECT_EQ(dbCheckWrite(), FolderProblem::Missing);
    EXPECT_FALSE(std::filesystem::exists(dbPath().str()));
    dbClose();
}

TEST_F(Context, UseWhileClosedIsReportedAndGetsAClosedConnection) {
    EXPECT_FALSE(dbGetConnection().isOpen());
    dbCloseConnection();
    dbClose();  // nothing to close
    EXPECT_EQ(log.count("[ERROR] qz_ASSERT failed: ctx.opened (lib/src/db/qzdb_context:"), 2u);
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    EXPECT_TRUE(dbGetConnection().isOpen());
    EXPECT_EQ(dbGetTableIdLookup(), &dmTableIdLookup);
}

// A backup copied over the library's own file in place begins by emptying it. A thread's connection
// that looked at the file just before and opens it just after leaves the library's own log where it
// stands and is not kept open on what it read; the log is set aside whole once the copy ends.
std::filesystem::path g_libraryToEmpty;
void emptyLibrary() { std::ofstream(g_libraryToEmpty, std::ios::binary | std::ios::trunc).flush(); }

// The library's folder as the user named it, and through a link to it (SQLite names the log after
// the file's path with its links resolved).
TEST_F(Context, AConnectionOpenedAsACopyOverTheLibraryBeginsLeavesTheLibrarysLogBesideIt) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "as named");
        const std::filesystem::path folder = dir / (throughLink ? "real" : "named");
        std::filesystem::create_directory(folder);
        const std::filesystem::path named = throughLink ? dir / "link" : folder;
        if (throughLink)
            std::filesystem::create_directory_symlink(folder, named);
        const std::string fileName = std::filesystem::path(dbPath().c_str()).filename().string();
        const std::filesystem::path library = named / fileName;
        ASSERT_TRUE(dbOpen(String(library.string()), dmMigrations(), dmTableIdLookup));
        const std::filesystem::path libraryLog = library.string() + "-wal";
        const ino_t ownLog = inodeOf(libraryLog);
        ASSERT_NE(ownLog, 0u);
        std::string backup;
        {
            std::ifstream in(library, std::ios::binary);
            backup.assign(std::istreambuf_iterator<char>(in), {});
        }
        g_libraryToEmpty = library;
        dbSetBeforeThreadConnectionOpensForTests(emptyLibrary);
        std::thread([] {
            EXPECT_FALSE(dbGetConnection().isOpen());
            dbCloseConnection();
        }).join();
        dbSetBeforeThreadConnectionOpensForTests(nullptr);
        EXPECT_EQ(inodeOf(libraryLog), ownLog);
        // The copy ends; the library's own log leaves its side.
        std::ofstream(library, std::ios::binary | std::ios::trunc) << backup;
        EXPECT_EQ(dbSetAsideReplacedLibrary(), FolderProblem::OtherLibrary);
        EXPECT_EQ(inodeOf(named / ("." + fileName + "-wal.set-aside")), ownLog);
        EXPECT_FALSE(std::filesystem::exists(libraryLog));
        dbClose();
        EXPECT_FALSE(std::filesystem::exists(libraryLog));
    }
}

class CoreLibrary : public testing::Test {
protected:
    void TearDown() override { apiClose(); }
    ApiOptions options() const {
        ApiOptions o;
        o.appName = String("Tambri");
        o.dataDir = String(dir.str());
        o.transportFlags = 1;
        return o;
    }
    test::TempDir dir;
};

TEST_F(CoreLibrary, OpeningTheCoreCreatesTheMigratedLibrary) {
    ASSERT_TRUE(apiOpen(options()));
    EXPECT_EQ(queryInt(dbGetConnection(), "PRAGMA user_version"), 64);
    apiClose();
    EXPECT_TRUE(std::filesystem::exists(dir / "tambri_db.sqlite"));
    EXPECT_NE(test::readFile(dir / "tambri_log.txt").find("db: migrated schema v0 -> v64"), std::string::npos);
    ASSERT_TRUE(apiOpen(options()));  // and opens it again as it is
}

TEST_F(CoreLibrary, LibraryThatIsNotADatabaseFailsTheOpen) {
    std::ofstream(dir / "tambri_db.sqlite", std::ios::binary) << std::string(4096, 'x');
    EXPECT_FALSE(apiOpen(options()));
    EXPECT_TRUE(apiDbPath().empty());  // everything closed again
    EXPECT_NE(test::readFile(dir / "tambri_log.txt")
                  .find("[ERROR  ] db: failed to step statement - file is not a database (26)"),
              std::string::npos);
}

}  // namespace
}  // namespace qz
