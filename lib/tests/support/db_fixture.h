// A library database in a temp folder for one test: the log captured in memory, small query
// helpers, and an unprivileged scope so that file permissions hold even for a root test run.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/qzdb_connection.h"
#include "support/temp_dir.h"

namespace qz::test {

class DbTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;  // closes the database component and the log

    String dbPath() const { return String((dir / "tambri_db.sqlite").string()); }
    std::vector<std::string> logLines() const;
    // True when a logged line contains the text.
    bool logged(std::string_view text) const;
    void clearLog();

    TempDir dir;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Runs one statement and reads column 0 of its rows; empty on any failure.
std::vector<std::string> queryTexts(DbConnection& connection, std::string_view sql);
// Column 0 of the first row as an integer; -1 when there is none.
int64_t queryInt(DbConnection& connection, std::string_view sql);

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
