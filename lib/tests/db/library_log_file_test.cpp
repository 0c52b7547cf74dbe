// The file of the library's write-ahead log on a data folder with room: a round of the log leaves
// its file for the next round to write over, and a file a burst of writes grew past a round's log
// is cut back once the log starts again, so that the burst does not keep its room for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/qzdb_connection.h"
#include "folder/qzfolder_check.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRoundLogBytes = 40'000'000;         // 10,000 pages and their frame heads, about
constexpr uint64_t kKeptLogBytes = uint64_t{48} << 20;  // the most a log's file keeps once it starts again

uint64_t fileBytes(const fs::path& path) {
    std::error_code error;
    const uintmax_t bytes = fs::file_size(path, error);
    return error ? 0 : bytes;
}

TEST(LibraryLogFile, ARoundsFileIsKeptForTheNextAndABurstsIsCutBack) {
    TempDir dir;
    const fs::path file = dir / "library.sqlite";
    const fs::path log = dir / "library.sqlite-wal";
    // Where a full log would take a good part of the room, each checkpoint cuts its file instead.
    if (folderFreeBytes(dir.path()).value_or(0) < (uint64_t{2} << 30))
        GTEST_SKIP() << "the temp folder has less than 2 GiB free";
    DbConnection connection;
    ASSERT_TRUE(connection.openFile(String(file.string())));
    ASSERT_TRUE(connection.execute(String("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB);")));

    // Small commits of a row a page, as a fill makes them, until the first checkpoint has put the
    // log's pages in the library file; the commit after it starts the log again.
    const uint64_t emptyLibraryBytes = fileBytes(file);
    int commits = 0;
    for (; fileBytes(file) == emptyLibraryBytes && commits < 20'000; ++commits)
        ASSERT_TRUE(connection.execute(String("INSERT INTO t (v) VALUES (randomblob(3000));")));
    ASSERT_GT(fileBytes(file), emptyLibraryBytes) << "no checkpoint after " << commits << " commits";
    ASSERT_TRUE(connection.execute(String("INSERT INTO t (v) VALUES (randomblob(3000));")));
    EXPECT_GE(fileBytes(log), kRoundLogBytes) << "the round's file was cut back, for the next to grow again";

    // A burst: one transaction of about 66 MB, then a quiet library's one small write.
    ASSERT_TRUE(connection.execute(
        String("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16000) "
               "INSERT INTO t (v) SELECT randomblob(3000) FROM n;")));
    ASSERT_GT(fileBytes(log), kKeptLogBytes);
    ASSERT_TRUE(connection.execute(String("INSERT INTO t (v) VALUES (randomblob(3000));")));
    EXPECT_LE(fileBytes(log), kKeptLogBytes) << "the burst's file was kept";
}

}  // namespace
}  // namespace qz::test
