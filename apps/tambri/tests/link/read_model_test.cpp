// The read model on its own: the query file's splitting, texts and bytes of NULL and empty columns,
// arguments, a query run again after a write, awkward paths, and a library another connection holds
// locked, which answers "failed", never half a list.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <string>

#include "link/read_model.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, since an output stream creates none. Binary mode keeps
// every line feed as written, and the temporary stream closes at the end of the statement, so the
// file is complete before anyone reads it.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A small database of one table, made with its own connection.
void makeDatabase(const fs::path& path) {
    // An ASSERT needs a function returning void and leaves only that function, so after a failure
    // here the calling SetUp still goes on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // WAL mode is kept in the database file, so connections opened later use it too. The three
    // rows hold each shape a column can take: a value, a NULL text, a blob of zero bytes and a
    // NULL blob.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t (n INTEGER, s TEXT, b BLOB);"
                           "INSERT INTO t VALUES (1, 'one', x'0102'), (2, NULL, x''), (3, 'three', NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST(QueryFile, SplitsAtNameLines) {
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> queries;
    };
    // Each line kept gets a line feed, the last one too. CR and LF each end a line: "-- name:
    // a\r\nSELECT 1;\r\n" gives an empty line, "SELECT 1;", the empty line between its CR and LF,
    // and the empty rest, hence "\nSELECT 1;\n\n\n".
    const std::vector<Case> cases = {
        {"four lines", "-- name: a\nSELECT 1;\n-- name:  b \nSELECT 2;", {{"a", "SELECT 1;\n"}, {"b", "SELECT 2;\n"}}},
        {"text before the first name is dropped", "PRAGMA x;\n-- name:a\nSELECT 1;", {{"a", "SELECT 1;\n"}}},
        {"the later of two names wins", "-- name: a\nSELECT 1;\n-- name: a\nSELECT 2;", {{"a", "SELECT 2;\n"}}},
        {"an empty name drops its lines", "-- name:   \nSELECT 0;\n-- name: a\nSELECT 1;", {{"a", "SELECT 1;\n"}}},
        {"CR LF gives an empty line", "-- name: a\r\nSELECT 1;\r\n", {{"a", "\nSELECT 1;\n\n\n"}}},
        {"a trailing line feed ends with an empty line", "-- name: a\nSELECT 1;\n", {{"a", "SELECT 1;\n\n"}}},
        {"tabs around the name", "-- name:\tlive\t\nSELECT 1;", {{"live", "SELECT 1;\n"}}},
        {"a Unicode line separator", "-- name: a\xE2\x80\xA8SELECT 1;", {{"a", "SELECT 1;\n"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadModel::split(c.text), c.queries) << c.name;
}

class ReadModelTest : public testing::Test {
protected:
    void SetUp() override {
        // In a URI a question mark starts the query, # the fragment and % an escape, so a path
        // handed to SQLite in that form must be escaped to reach this file.
        database = temp / "what? #1 100% here" / "tambri_db.sqlite";
        fs::create_directories(database.parent_path());
        makeDatabase(database);
        // The last two queries fail in different ways: "broken" names a table that does not exist,
        // while "comment" is valid text that holds no statement to run.
        writeText(temp / "queries.sql",
                  "-- name: all\nSELECT n, s, b FROM t ORDER BY n;\n"
                  "-- name: one\nSELECT n, s FROM t WHERE n = ?;\n"
                  "-- name: two\nSELECT ?1, ?2;\n"
                  "-- name: broken\nSELECT missing FROM nowhere;\n"
                  "-- name: comment\n-- only a comment\n");
    }

    // Members are destroyed in reverse order, so the model goes before the folder its database
    // lies in.
    test::TempFolder temp;
    fs::path database;
    ReadModel read;
};

TEST_F(ReadModelTest, ReadsTextsAndBytesWithTheirArguments) {
    ASSERT_TRUE(read.open(database.string(), (temp / "queries.sql").string())) << read.lastError();
    EXPECT_EQ(read.query("all", {}), (std::vector<Row>{{"1", "one", "\x01\x02"}, {"2", "", ""}, {"3", "three", ""}}));
    const std::optional<std::vector<DataRow>> data = read.queryData("all", {});
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)[0][2], (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE((*data)[1][2].empty());  // zero bytes
    EXPECT_TRUE((*data)[2][2].empty());  // NULL
    EXPECT_TRUE((*data)[1][1].empty());
    // A surplus argument is ignored, and the text "3" still matches the INTEGER column n.
    EXPECT_EQ(read.query("one", {"3", "ignored"}), (std::vector<Row>{{"3", "three"}}));
    EXPECT_EQ(read.query("one", {}), std::vector<Row>{});  // the parameter stays NULL
    EXPECT_EQ(read.query("two", {"a"}), (std::vector<Row>{{"a", ""}}));
    // An unknown name answers an empty list and leaves no error; only a query that fails answers
    // nullopt.
    EXPECT_EQ(read.query("missing", {}), std::vector<Row>{});
    EXPECT_EQ(read.lastError(), "");
    EXPECT_EQ(read.query("broken", {}), std::nullopt);
    EXPECT_NE(read.lastError().find("no such table"), std::string::npos);
    EXPECT_EQ(read.query("comment", {}), std::nullopt);
}

TEST_F(ReadModelTest, ReopeningWithoutAQueryFileLeavesItClosed) {
    ASSERT_TRUE(read.open(database.string(), (temp / "queries.sql").string()));
    // A failed open also drops the library opened before it. The closed model then answers an
    // empty list, not nullopt, so isOpen is what tells it from a library without rows.
    EXPECT_FALSE(read.open(database.string(), std::nullopt));
    EXPECT_EQ(read.lastError(), "queries.sql was not found in the app bundle");
    EXPECT_FALSE(read.isOpen());
    EXPECT_EQ(read.query("all", {}), std::vector<Row>{});
    EXPECT_FALSE(read.open(database.string(), (temp / "none.sql").string()));
    EXPECT_FALSE(read.open((temp / "no such folder" / "x.sqlite").string(), (temp / "queries.sql").string()));
    EXPECT_FALSE(read.lastError().empty());
}

// A query kept prepared reads afresh each time: what another connection wrote between two runs
// is seen, and arguments of the first run are not carried into the second.
TEST_F(ReadModelTest, ARunAgainSeesWhatWasWrittenBetween) {
    ASSERT_TRUE(read.open(database.string(), (temp / "queries.sql").string()));
    // The first run finds nothing, so a result or snapshot held over from it would show up as a
    // missing row below.
    EXPECT_EQ(read.query("one", {"4"}), std::vector<Row>{});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "INSERT INTO t VALUES (4, 'four', NULL);", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(read.query("one", {"4"}), (std::vector<Row>{{"4", "four"}}));
    ASSERT_EQ(sqlite3_exec(writer, "DELETE FROM t WHERE n = 4;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    EXPECT_EQ(read.query("one", {"4"}), std::vector<Row>{});
    EXPECT_EQ(read.query("two", {"a", "b"}), (std::vector<Row>{{"a", "b"}}));
    // Resetting a SQLite statement keeps its bound values, so "b" would come back here if the
    // bindings were not cleared or replaced between runs.
    EXPECT_EQ(read.query("two", {"c"}), (std::vector<Row>{{"c", ""}}));
}

// A writer holding the library exclusively past the busy time-out: the query fails as a whole.
TEST_F(ReadModelTest, ALockedLibraryAnswersFailedNotRows) {
    ASSERT_TRUE(read.open(database.string(), (temp / "queries.sql").string()));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
    // In WAL mode BEGIN EXCLUSIVE alone still lets others read; the exclusive locking mode is what
    // shuts the model out.
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE t SET s = 'x';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(read.query("all", {}), std::nullopt);
    EXPECT_FALSE(read.lastError().empty());
    // Going back to the normal mode takes effect at the next access at the earliest, hence the
    // SELECT. Closing the writer then drops whatever lock is left.
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT; PRAGMA locking_mode=NORMAL; SELECT 1 FROM t;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    // The same model recovers without being reopened. The update changed texts only, so there are
    // still three rows.
    EXPECT_EQ(read.query("all", {})->size(), 3u);
}

}  // namespace
}  // namespace tambri
