// UTF-8 for one code point beyond ASCII, for tests that walk code points (header-only, so that the
// toml probe, which links nothing of ours, can use it too).
#pragma once

#include <string>

namespace qz::test {

// The 2, 3 or 4 bytes of a code point from U+0080 to U+10FFFF (surrogates are not checked).
inline std::string utf8Of(char32_t c) {
    std::string s;
    if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
    }
    s += char(0x80 | (c & 0x3F));
    return s;
}

}  // namespace qz::test
