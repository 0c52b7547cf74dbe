// ASCII lowering, UTF-8 validation and repair, case folding and the UTF-8 conversions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/qzcore_text.h"

namespace qz {
namespace {

TEST(Text, StrToLowerLowersOnlyAscii) {
    // The two bytes C3 84 are a capital letter beyond ASCII and stay as they are. The literal is
    // split because B and C are hex digits and would otherwise be read as part of the \x84 escape.
    EXPECT_EQ(strToLower(String("\xC3\x84" "BC")), "\xC3\x84" "bc");
    EXPECT_EQ(strToLower(String("Tambri")), "tambri");
    EXPECT_TRUE(strToLower(String()).isNull());
}

struct Utf8Case {
    std::string bytes;
    bool wellFormed;
    std::string repairedBytes;
};

// Each longest run that could still begin a valid character becomes one U+FFFD, and any other bad
// byte becomes one by itself. E2 82 is a valid start cut short, so it gives one; in ED A0 80 the
// A0 may not follow ED, so all three bytes are replaced singly.
TEST(Text, Utf8ValidationAndRepairFollowMaximalSubparts) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Utf8Case> cases = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7", true, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7"},
        {"\xC0\x80", false, fffd + fffd},                     // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},          // a surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x82", false, fffd},                            // cut off at the end
        {"a\xE2\x82" "b", false, "a" + fffd + "b"},
        {"\x80\x80", false, fffd + fffd},
        {"\xF0\x9F\x93" "x", false, fffd + "x"},              // three of four valid bytes advance 3
        {"\xFF", false, fffd},
        {"\xC3", false, fffd},                                // a lead byte at the very end
    };
    for (const auto& c : cases) {
        // The failure message prints the bytes in escaped form, since most of these inputs are not
        // readable text.
        EXPECT_EQ(isUtf8(c.bytes), c.wellFormed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(repaired(c.bytes), c.repairedBytes) << testing::PrintToString(c.bytes);
    }
}

TEST(Text, EscapedForLogLeavesNoControlCharacterAndCutsWholeCharacters) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const struct {
        const char* name;
        std::string text;
        // Counted in bytes of the escaped output, without the ellipsis and the length note that
        // follow a cut. "abc\n" has 4 bytes but escapes to 7, so at limit 4 the whole escape is
        // dropped; the note still gives the 4 bytes of the original.
        size_t limit;
        std::string escaped;
    } cases[] = {
        {"plain text", "IMG_0001.JPG", SIZE_MAX, "IMG_0001.JPG"},
        {"line feed and carriage return", "a\r\nX-Forged: yes", SIZE_MAX, "a\\x0d\\x0aX-Forged: yes"},
        {"tab, escape and delete", std::string("\t\x1b[2J\x7f") + '\0', SIZE_MAX, "\\x09\\x1b[2J\\x7f\\x00"},
        {"C1 next line and the separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", SIZE_MAX,
         "a\\u0085b\\u2028c\\u2029"},
        {"bytes that are not UTF-8", "a\xFF\xC3", SIZE_MAX, "a\\xff\\xc3"},
        {"letters beyond ASCII stay", "\xC3\xA4\xF0\x9F\x93\xB7", SIZE_MAX, "\xC3\xA4\xF0\x9F\x93\xB7"},
        {"a backslash stays", "C:\\x0a", SIZE_MAX, "C:\\x0a"},
        {"just within the limit", "abcd", 4, "abcd"},
        {"cut with the whole length", "abcdef", 4, "abcd" + ellipsis + "(6 bytes)"},
        {"an escape is not split", "abc\n", 4, "abc" + ellipsis + "(4 bytes)"},
        {"a character is not split", "ab\xC3\xA4\xC3\xA4", 3, "ab" + ellipsis + "(6 bytes)"},
        {"a four-byte character is not split", "a\xF0\x9F\x93\xB7", 4, "a" + ellipsis + "(5 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapedForLog(c.text, c.limit), c.escaped) << c.name;
}

TEST(Text, CaseFoldUsesFullFolding) {
    // Full folding can lengthen a text: the single letter U+00DF becomes "ss", which makes both
    // spellings of the word compare equal.
    EXPECT_EQ(caseFold("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_EQ(caseFold("STRASSE"), "strasse");
    // The dot of the capital survives as the combining mark U+0307 after a plain i, so one
    // character becomes two.
    EXPECT_EQ(caseFold("\xC4\xB0"), "i\xCC\x87");                       // U+0130
    EXPECT_EQ(caseFold("\xE1\xBA\x9E"), "ss");                           // U+1E9E
    EXPECT_EQ(caseFold("I"), "i");                                       // never the Turkic mapping
    EXPECT_EQ(caseFold("\xCE\xA3\xCE\xB1\xCF\x82"), "\xCF\x83\xCE\xB1\xCF\x83");  // Σας → σασ
    EXPECT_EQ(caseFold("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");        // U+10400 → U+10428
    // C3 needs a continuation byte and 28 is not one. Folding hands such text back untouched,
    // where repaired() would put in U+FFFD.
    EXPECT_EQ(caseFold("\xC3\x28"), "\xC3\x28");                         // ill-formed: unchanged
    EXPECT_EQ(caseFold(""), "");
}

TEST(Text, CaseFoldTableIsSortedWithTheFullCount) {
    // The count pins the table's size, so an entry lost or added shows up here; the strict
    // comparison below also rules out two entries for one character.
    ASSERT_EQ(detail::CASE_FOLD_TABLE_SIZE, 1557u);
    for (size_t i = 1; i < detail::CASE_FOLD_TABLE_SIZE; ++i)
        ASSERT_LT(detail::CASE_FOLD_TABLE[i - 1].from, detail::CASE_FOLD_TABLE[i].from);
}

TEST(Text, EnvironmentAndPathsAreRepaired) {
    EXPECT_EQ(envUtf8("QZ_TEST_SURELY_UNSET_VARIABLE"), "");
    setenv("QZ_TEST_BAD_UTF8", "a\xFF", 1);
    EXPECT_EQ(envUtf8("QZ_TEST_BAD_UTF8"), "a\xEF\xBF\xBD");
    // A Linux file name may hold any bytes except a slash and NUL. The repaired text is fit for
    // showing, but it no longer names the file it came from.
    EXPECT_EQ(pathToUtf8(std::filesystem::path("/tmp/\xFF.jpg")), "/tmp/\xEF\xBF\xBD.jpg");
    EXPECT_EQ(pathFromUtf8("/tmp/x\x80").native(), "/tmp/x\xEF\xBF\xBD");
    EXPECT_EQ(fopenUtf8("/no/such/folder/file", "r"), nullptr);
}

}  // namespace
}  // namespace qz
