// The guard in front of the profile parser, checked against the parser itself: toml_probe (built
// with toml++ alone) lists every code point that breaks toml++ in each place a profile file can
// hold one, and the guard must refuse every such text. Valid TOML with text beyond ASCII in
// strings and comments stays accepted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ptp/qzptp_profile_text.h"
#include "support/utf8_encode.h"

namespace qz {
namespace {


std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(PtpProfileText, EveryTextThatBreaksTheParserIsRefused) {
    std::ifstream probe(QZ_TOML_PROBE_OUTPUT);
    ASSERT_TRUE(probe) << QZ_TOML_PROBE_OUTPUT;
    std::string line;
    size_t runs = 0, checked = 0;
    bool sawTheFuzzersFind = false;
    while (std::getline(probe, line)) {
        std::istringstream fields(line);
        std::string firstHex, lastHex, textHex;
        ASSERT_TRUE(fields >> firstHex >> lastHex >> textHex) << line;
        const char32_t first = char32_t(std::stoul(firstHex, nullptr, 16));
        const char32_t last = char32_t(std::stoul(lastHex, nullptr, 16));
        const std::string text = fromHex(textHex);
        const size_t marker = text.find('\x01');
        ASSERT_NE(marker, std::string::npos) << line;
        ++runs;
        for (char32_t c = first; c <= last; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const std::string profile = text.substr(0, marker) + qz::test::utf8Of(c) + text.substr(marker + 1);
            ASSERT_TRUE(ptpTomlWouldMisread(profile)) << "U+" << std::hex << unsigned(c) << " in " << textHex;
            ++checked;
        }
        sawTheFuzzersFind |= first <= 0xFB3B && 0xFB3B <= last && text == "\x01";
    }
    // The probe really catches the parser: U+FB3B alone (EF AC BB) is what fuzzing found.
    EXPECT_TRUE(sawTheFuzzersFind);
    EXPECT_GT(runs, 0u);
    EXPECT_GT(checked, 0u);
}

// The edges of each run the whitespace test breaks on, and their neighbours, in a value's place.
TEST(PtpProfileText, EdgesOfTheRangesTheParserBreaksOn) {
    const struct {
        char32_t cp;
        bool refused;
    } cases[] = {{0xA0, false}, {0xA1, true}, {0x499, true}, {0x49A, false}, {0x2C5D, false}, {0x2C5E, true},
                 {0x2FFF, true}, {0x3000, false}, {0x3001, true}, {0x3057, true}, {0x3058, false},
                 {0xFB25, false}, {0xFB26, true}, {0xFB3B, true}, {0xFEFE, true}, {0xFEFF, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ptpTomlWouldMisread("a = \"" + qz::test::utf8Of(c.cp) + "\""), c.refused) << std::hex << unsigned(c.cp);
}

TEST(PtpProfileText, TextBeyondAsciiIsFineInStringsAndComments) {
    const char* accepted[] = {
        "name = \"caf\xc3\xa8 \xe2\x82\xac \xe3\x80\x80 \xf0\x9f\x93\xb7\"",  // U+00E8 breaks; see below
        "name = 'x \xe2\x82\xac'", "# \xe2\x82\xac\nname = \"x\"", "name = \"\"\"a\n\xe2\x82\xac\"\"\"",
        "name = '''\xe2\x82\xac'''", "\"\xe2\x82\xac\" = 1", "name = \"a\\\"\xe2\x82\xac\"", "name = \"\"\"x\"\"\"\"",
    };
    EXPECT_TRUE(ptpTomlWouldMisread(accepted[0]));  // U+00E8 is one the whitespace test breaks on
    for (size_t i = 1; i < std::size(accepted); ++i) EXPECT_FALSE(ptpTomlWouldMisread(accepted[i])) << accepted[i];
    EXPECT_FALSE(ptpTomlWouldMisread("name = \"standard\"\n[[property]]\ncode = 0x5001\n"));
}

TEST(PtpProfileText, TextBeyondAsciiOutsideStringsIsRefused) {
    for (const char* text : {"\xe2\x82\xac = 1", "a = 1 \xe2\x82\xac", "[\xe2\x82\xac]", "a = \"x\" \xe2\x82\xac",
                             "a = \"\"\"x\"\"\" \xe2\x82\xac", "a = 'x\n\xe2\x82\xac", "a = \"x\n\xe2\x82\xac"})
        EXPECT_TRUE(ptpTomlWouldMisread(text)) << text;
}

}  // namespace
}  // namespace qz
