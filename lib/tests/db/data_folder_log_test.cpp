// The library's write-ahead log on a nearly full data folder: under a stream of small writes the log
// keeps to the room the folder has and gives it back, so every write goes through without reopening
// and the folder is never said full for room the library held. The library lies on
// a tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/qzdb_connection.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_watch.h"
#include "support/library_log.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 64;
constexpr int kWrites = 4000;

class DataFolderLog : public testing::Test {
protected:
    void TearDown() override {
        if (disk.inChild())
            folderWatchClose();
    }

    // The library on the disk, its rows in place.
    void makeLibrary() {
        ASSERT_TRUE(disk.mount(folder));
        ASSERT_TRUE(connection.openFile(String(file.string())));
        ASSERT_TRUE(connection.execute(String("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB);")));
        for (int row = 0; row < kRows; ++row)
            ASSERT_TRUE(
                connection.execute(String("INSERT INTO t VALUES (" + std::to_string(row) + ", randomblob(2048));")));
    }
    uint64_t logBytes() const {
        std::error_code error;
        const uintmax_t bytes = fs::file_size(file.string() + "-wal", error);
        return error ? 0 : bytes;
    }
    bool write(int row) {
        return connection.execute(String("UPDATE t SET v = randomblob(2048) WHERE id = " + std::to_string(row) + ";"));
    }

    TempDir dir;
    PhotoDisk disk{"QZ_TEST_DATA_FOLDER_LOG", "24m"};
    const fs::path folder = dir / "Library";
    const fs::path file = folder / "library.sqlite";
    DbConnection connection;
};

TEST_F(DataFolderLog, ALogKeepsToTheRoomOfANearlyFullFolderAndEveryWriteGoesThrough) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    disk.fillLeaving(6 << 20);

    // Each write changes a row in place: the library file keeps its size, only the log grows, past
    // what the folder has free unless it is kept to the room.
    static_assert(uint64_t{kWrites} * 4096 > (uint64_t{6} << 20));
    int refused = 0;
    for (int row = 0; row < kWrites; ++row)
        refused += !write(row % kRows);
    EXPECT_EQ(refused, 0) << "the log took the room the writes needed";
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Data), FolderProblem::None)
        << "the folder was said full for room the library could give back";
    EXPECT_TRUE(write(0));
}

// The log holds at most a quarter of the room the folder had, frame heads and the last commit's
// pages aside, and each checkpoint gives its file back rather than keep it for the next round.
TEST_F(DataFolderLog, ALogTakesAtMostAQuarterOfTheRoomAndGivesItsFileBackAtEachCheckpoint) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    disk.fillLeaving(16 << 20);
    const std::optional<uint64_t> room = folderFreeBytes(folder);
    ASSERT_TRUE(room);
    // A frame is a page and a 24-byte head; a commit writes a page or two past the bound.
    const uint64_t mostLogBytes = *room / 4 / 4096 * 4120 + 4 * 4120;

    static_assert(uint64_t{kWrites} * 4096 > (uint64_t{16} << 20) / 4 * 2, "several rounds of the log");
    uint64_t largestLogBytes = 0;
    uint64_t smallestLaterLogBytes = UINT64_MAX;  // once the log grew past a megabyte
    for (int row = 0; row < kWrites; ++row) {
        ASSERT_TRUE(write(row % kRows)) << "write " << row;
        const uint64_t bytes = logBytes();
        largestLogBytes = std::max(largestLogBytes, bytes);
        if (largestLogBytes > (uint64_t{1} << 20))
            smallestLaterLogBytes = std::min(smallestLaterLogBytes, bytes);
    }
    EXPECT_LE(largestLogBytes, mostLogBytes) << "the log took more than a quarter of the room of " << *room;
    EXPECT_LT(smallestLaterLogBytes, uint64_t{64} << 10) << "a checkpoint left the log its file";
}

// The folder filled by someone else while the log holds room of its own: the write that meets the
// full folder has the log give its room back, the folder is not said full, and the next write goes
// through without reopening.
TEST_F(DataFolderLog, AFolderFilledByOthersGetsTheRoomOfTheLogBackAndTheNextWriteGoesThrough) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    // A library opened before: its pages are in the file, which the last close checkpointed.
    connection.close();
    ASSERT_TRUE(connection.openFile(String(file.string())));
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    for (int row = 0; row < 700; ++row)
        ASSERT_TRUE(write(row % kRows));
    std::error_code error;
    ASSERT_GE(fs::file_size(file.string() + "-wal", error), uint64_t{2} << 20);

    disk.fill();
    // The write that meets the full folder may fail, and then says why; the one after it goes through.
    folderTakeCause();
    if (!write(1)) {
        const std::optional<FolderCause> cause = folderTakeCause();
        EXPECT_TRUE(cause && cause->folder == WatchedFolder::Data && cause->problem == FolderProblem::Full)
            << "a refused write lost its cause";
    }
    EXPECT_TRUE(write(2)) << "the log kept the room it held";
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Data), FolderProblem::None)
        << "the folder was said full for room the library could give back";
}

// Another connection's checkpoint starts the log again: the room is looked at afresh as the log
// grows again, not where the last look, made when the folder had room, put the next one. The folder
// meanwhile filled up, and the log keeps to its little room.
TEST_F(DataFolderLog, ALogStartedAgainByAnotherConnectionLooksAtTheRoomAfresh) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    // Past the first look at the room, which puts the next one far on while the folder has room.
    for (int row = 0; row < 300; ++row)
        ASSERT_TRUE(write(row % kRows));
    ASSERT_GT(logBytes(), uint64_t{300} * 4096);
    DbConnection other;
    ASSERT_TRUE(other.openFile(String(file.string())));
    ASSERT_TRUE(other.execute(String("PRAGMA wal_checkpoint(TRUNCATE);")));
    ASSERT_LT(logBytes(), uint64_t{64} << 10);

    disk.fillLeaving(2 << 20);
    uint64_t largestLogBytes = 0;
    for (int row = 0; row < 600; ++row) {
        ASSERT_TRUE(write(row % kRows)) << "write " << row;
        largestLogBytes = std::max(largestLogBytes, logBytes());
    }
    // Looked at from 256 pages on, a quarter of 2 MB being less: a checkpoint there, a commit past it.
    EXPECT_LE(largestLogBytes, uint64_t{260} * 4120) << "the log grew on to where a look made with room put it";
}

// One connection's commit chose, short of room, to cut the log's file to nothing once the log starts
// again, and put every page in the file; the write that starts it again is another connection's,
// opened while the folder had room and with no commit since: it takes up that bound before it
// writes, and the log's room goes back to the folder.
TEST_F(DataFolderLog, TheWriteThatStartsTheLogAgainCutsItsFileToTheBoundAnotherConnectionChose) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    DbConnection other;
    ASSERT_TRUE(other.openFile(String(file.string())));
    disk.fillLeaving(6 << 20);

    int row = 0;
    for (; row < kWrites && !logFrames(file).value_or(LogFrames{}).allInFile(); ++row)
        ASSERT_TRUE(write(row % kRows)) << "write " << row;
    ASSERT_TRUE(logFrames(file).value_or(LogFrames{}).allInFile()) << "no checkpoint after " << row << " writes";
    const uint64_t logged = logBytes();
    ASSERT_GT(logged, uint64_t{256} * 4096);
    ASSERT_TRUE(other.execute(String("UPDATE t SET v = randomblob(2048) WHERE id = 0;")));
    EXPECT_LT(logBytes(), uint64_t{64} << 10) << "the log started again kept its file of " << logged << " bytes";
}

}  // namespace
}  // namespace qz::test
