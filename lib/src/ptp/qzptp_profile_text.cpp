// The profile text guard: a walk over the UTF-8 text that knows TOML's strings and comments, so
// that characters beyond ASCII are let through only where TOML allows them. Where the walk cannot
// tell, it takes the text as outside any string, which refuses more, never less.
#include "ptp/qzptp_profile_text.h"

#include <cstdint>

namespace qz {
namespace {

// The code points for which toml++ 3.3's test for non-ASCII whitespace reaches its unreachable
// branch. Its table splits U+00A0..U+FEFF into blocks of 1,018 code points; blocks 0, 11 and 63
// pass its first filter but have no case of their own (U+3000 is answered before the switch).
struct CodePointRange {
    char32_t first, last;
};
constexpr CodePointRange kWhitespaceTestBreaks[] = {
    {0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}};

bool breaksWhitespaceTest(char32_t cp) {
    for (const CodePointRange& range : kWhitespaceTestBreaks)
        if (cp >= range.first && cp <= range.last) return true;
    return false;
}

// The code point of the UTF-8 sequence at i and its length; a malformed or cut sequence reads as
// one byte of its own value (the parser refuses such text anyway).
char32_t decode(std::string_view text, size_t i, size_t& length) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(i);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size()) {
        length = 1;
        return lead;
    }
    char32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    return cp;
}

enum class Place { Outside, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// How many times c repeats from i on.
size_t runOf(std::string_view text, size_t i, char c) {
    size_t n = 0;
    while (i + n < text.size() && text[i + n] == c) ++n;
    return n;
}

// Moves the walk on by one ASCII byte at i (which it may skip past), in TOML's terms.
Place step(std::string_view text, size_t& i, Place place) {
    const char c = text[i];
    switch (place) {
        case Place::Outside:
            if (c == '#') return Place::Comment;
            if (c == '"' || c == '\'') {
                const size_t quotes = runOf(text, i, c);
                if (quotes == 2) {  // an empty string
                    ++i;
                    return Place::Outside;
                }
                if (quotes >= 3) {
                    i += 2;
                    return c == '"' ? Place::MultiBasic : Place::MultiLiteral;
                }
                return c == '"' ? Place::Basic : Place::Literal;
            }
            return Place::Outside;
        case Place::Comment: return c == '\n' ? Place::Outside : Place::Comment;
        case Place::Basic:
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
            return c == '"' || c == '\n' ? Place::Outside : Place::Basic;
        case Place::Literal: return c == '\'' || c == '\n' ? Place::Outside : Place::Literal;
        case Place::MultiBasic:
        case Place::MultiLiteral: {
            const char quote = place == Place::MultiBasic ? '"' : '\'';
            if (place == Place::MultiBasic && c == '\\') {
                ++i;
                return place;
            }
            // Up to two quotes before the closing three belong to the string.
            const size_t quotes = c == quote ? runOf(text, i, quote) : 0;
            if (quotes < 3) return place;
            i += quotes - 1;
            return Place::Outside;
        }
    }
    return Place::Outside;
}

}  // namespace

bool ptpTomlWouldMisread(std::string_view text) {
    Place place = Place::Outside;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t length = 1;
        const char32_t cp = decode(text, i, length);
        if (cp >= 0x80) {
            if (breaksWhitespaceTest(cp)) return true;
            if (place == Place::Outside) return true;
            i += length - 1;
            continue;
        }
        place = step(text, i, place);
    }
    return false;
}

}  // namespace qz
