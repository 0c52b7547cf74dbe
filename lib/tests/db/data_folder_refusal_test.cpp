// Why the library was refused, told whatever SQLite returns: some refusals come without a system
// errno (SQLite 3.40 keeps none after a write to a file system gone read-only), and then the
// database's folder says why. The library lies on a tmpfs of the test's own (in a user and mount
// namespace; the test re-runs itself there), made read-only under a connection that SQLite then
// refuses to write.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/qzdb_connection.h"
#include "folder/qzfolder_watch.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskVariable = "QZ_TEST_DATA_FOLDER_REFUSAL";

struct Case {
    const char* name;
    bool readOnlyDisk;
    FolderProblem told;
};

constexpr Case kCases[] = {
    // No errno, a read-only file system: read-only.
    {"OnAReadOnlyDisk", true, FolderProblem::ReadOnly},
    // No errno and a disk that takes files: the file itself is not the library's to write.
    {"OnAWritableDisk", false, FolderProblem::NoPermission},
};

class DataFolderRefusal : public testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        if (m_disk.inChild())
            folderWatchClose();
    }

    TempDir dir;
    PhotoDisk m_disk{kDiskVariable, "4m"};
};

TEST_P(DataFolderRefusal, ARefusalWithoutAnErrnoIsToldFromTheFolder) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    const fs::path folder = dir / "Library";
    ASSERT_TRUE(m_disk.mount(folder));
    const fs::path file = folder / "library.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x INTEGER);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(db);
    folderWatchOpen(String((dir / "Photos").string()), String(folder.string()));
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Data), FolderProblem::None);
    if (c.readOnlyDisk) {
        ASSERT_TRUE(m_disk.setReadOnly(true));
    }
    // Opened for reading only, so a write is refused by SQLite itself, with no errno behind it.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr), SQLITE_OK);
    const int code = sqlite3_exec(db, "INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    ASSERT_EQ(code & 0xFF, SQLITE_READONLY);
    ASSERT_EQ(sqlite3_system_errno(db), 0);

    folderTakeCause();
    dbLogFailure(db, "write", code);
    // A disk that takes files is seen so again by the watch's next look; a read-only one stays so.
    if (c.readOnlyDisk) {
        EXPECT_EQ(folderWatchProblem(WatchedFolder::Data), c.told);
    }
    const std::optional<FolderCause> cause = folderTakeCause();
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->folder, WatchedFolder::Data);
    EXPECT_EQ(cause->problem, c.told);
    EXPECT_EQ(cause->path, String(folder.string()));
    sqlite3_close_v2(db);
}

INSTANTIATE_TEST_SUITE_P(Each, DataFolderRefusal, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz::test
