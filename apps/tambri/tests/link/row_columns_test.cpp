// The column kinds every row type reads by: numbers, flags, one-flags, tags and stored names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/row_columns.h"

namespace tambri {
namespace {

TEST(RowColumns, NumbersFlagsAndOneFlagsReadByOneRule) {
    struct Case {
        std::string text;
        int64_t number;
        bool flag;
        // Compares the text rather than the number: "01" reads as 1 and sets the plain flag, but
        // only "1" itself sets this one.
        bool oneFlag;
    };
    // The whole text must be one optional sign and digits. Spaces, fractions and exponents make it
    // 0, and so does a value one past either end of the 64-bit range, which is neither clamped nor
    // wrapped.
    const std::vector<Case> cases = {
        {"+7", 7, true, false},
        {"-3", -3, true, false},
        {"007", 7, true, false},
        {"1", 1, true, true},
        {"2", 2, true, false},
        {"-1", -1, true, false},
        {"0", 0, false, false},
        {"", 0, false, false},
        {"-", 0, false, false},
        {"+", 0, false, false},
        {" 7", 0, false, false},
        {"7 ", 0, false, false},
        {"1 ", 0, false, false},
        {"01", 1, true, false},
        {"7.0", 0, false, false},
        {"1e3", 0, false, false},
        {"true", 0, false, false},
        {"+-1", 0, false, false},
        {"9223372036854775807", INT64_MAX, true, false},
        {"9223372036854775808", 0, false, false},
        {"-9223372036854775808", INT64_MIN, true, false},
        {"-9223372036854775809", 0, false, false},
        {"\xff\xfe", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // The filler in column 0 shows that the index is honoured.
        const Row row{"skipped", c.text};
        const Columns columns(row);
        EXPECT_EQ(columns.number(1), c.number);
        EXPECT_EQ(columns.time(1), c.number);
        EXPECT_EQ(columns.flag(1), c.flag);
        EXPECT_EQ(columns.oneFlag(1), c.oneFlag);
    }
    const Row empty;
    EXPECT_EQ(Columns(empty).text(3), "");
    EXPECT_EQ(Columns(empty).number(3), 0);
    // Here a real 0 and a text that does not parse stay apart, while a column reads both as 0.
    EXPECT_EQ(parseNumber("0"), 0);
    EXPECT_EQ(parseNumber("x"), std::nullopt);
}

TEST(RowColumns, TagsAreCutAtTheUnitSeparator) {
    // Kept apart from the letters because a hex escape takes every hex digit after it: "\x1Fb"
    // would be one character.
    const std::string us = "\x1F";
    struct Case {
        std::string text;
        std::vector<std::string> tags;
    };
    // Empty pieces are dropped, while duplicates, case and spaces stay.
    const std::vector<Case> cases = {
        {"", {}},
        {"a" + us + "b", {"a", "b"}},
        {us + "a" + us + us + "b" + us, {"a", "b"}},
        {us, {}},
        {"golden hour", {"golden hour"}},
        {"red" + us + "red", {"red", "red"}},
        {" Red ", {" Red "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagsOf(c.text), c.tags) << c.text;
}

TEST(RowColumns, StoredLeafIsThePathsLastComponentOrTheFallback) {
    struct Case {
        std::string path;
        std::string leaf;
    };
    // Only an empty path takes the fallback. A trailing slash is ignored, so "/photos/CAM_1/"
    // gives "CAM_1".
    const std::vector<Case> cases = {
        {"/photos/CAM_1/TB_000001-0a1b.jpg", "TB_000001-0a1b.jpg"},
        {"", "IMG_0001.CR3"},
        {"/photos/CAM_1/", "CAM_1"},
        {"/", "/"},
        {"TB_2.jpg", "TB_2.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedLeaf(c.path, "IMG_0001.CR3"), c.leaf) << c.path;
}

}  // namespace
}  // namespace tambri
