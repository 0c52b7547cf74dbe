// A library database in a temp folder for one test with the log captured, small query helpers,
// and an unprivileged scope so that file permissions hold even for a root test run.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/qzdb_connection.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qz::test {

class DbTest : public testing::Test {
protected:
    void TearDown() override;  // closes the database component

    String dbPath() const { return String((dir / "tambri_db.sqlite").string()); }

    TempDir dir;
    LogCapture log;
};

// Runs one statement and reads column 0 of its rows; empty on any failure.
std::vector<std::string> queryTexts(DbConnection& connection, std::string_view sql);
// Column 0 of the first row as an integer; -1 when there is none.
int64_t queryInt(DbConnection& connection, std::string_view sql);

// The inode of the file at the path, 0 when there is none: tells which file a name holds now.
inline ino_t inodeOf(const std::filesystem::path& file) {
    struct stat seen {};
    return ::stat(file.c_str(), &seen) == 0 ? seen.st_ino : 0;
}

// A plain SQLite connection of another program that holds a read lock on the file until released.
class ReaderHoldingTheFile {
public:
    explicit ReaderHoldingTheFile(const String& path);
    ~ReaderHoldingTheFile();
    ReaderHoldingTheFile(const ReaderHoldingTheFile&) = delete;
    ReaderHoldingTheFile& operator=(const ReaderHoldingTheFile&) = delete;
    void release();

private:
    sqlite3* m_db = nullptr;
};

// While it lives, file permissions apply to this process even when it runs as root: the effective
// user becomes "nobody". Does nothing for an unprivileged run.
class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

private:
    bool m_switched = false;
};

}  // namespace qz::test
