// UTF-8 validation, repair by maximal subparts, case folding over the built-in Unicode table, and
// the UTF-8 conversions for paths and the environment.
#include "core/qzcore_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace qz {

namespace {

// Length of the well-formed sequence starting at text[i], or 0 with `valid` set to the length of
// the longest prefix that was still valid (at least 1): the maximal subpart to replace.
size_t sequenceAt(std::string_view text, size_t i, size_t& valid) {
    // char may be signed, so bytes are compared as unsigned.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    valid = 1;
    if (lead < 0x80)
        return 1;
    size_t need;
    // Bounds for the second byte, narrowed after four leads: E0 and F0 would otherwise admit
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 to FF cannot start a sequence; valid stays 1.
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (i + k >= text.size())
            return 0;
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi)
            return 0;
        // For E2 82 41 this reaches 2 before 41 fails, so the caller replaces two bytes and
        // resumes at 41.
        valid = k + 1;
    }
    return need;
}

// Checks nothing: length must be the nonzero result of sequenceAt at the same place. E2 82 AC
// gives 0x20AC.
char32_t decodeAt(std::string_view text, size_t i, size_t length) {
    const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
    switch (length) {
    case 1: return byte(i);
    case 2: return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3: return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
        return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
               (byte(i + 3) & 0x3F);
    }
}

// The binary search needs the table sorted by from in ascending order. Null means the code point
// folds to itself.
const detail::CaseFoldRow* findFold(char32_t cp) {
    const detail::CaseFoldRow* begin = detail::CASE_FOLD_TABLE;
    const detail::CaseFoldRow* end = begin + detail::CASE_FOLD_TABLE_SIZE;
    const auto* row = std::lower_bound(begin, end, cp,
                                       [](const detail::CaseFoldRow& r, char32_t c) { return r.from < c; });
    return row != end && row->from == cp ? row : nullptr;
}

}  // namespace

// Expects a Unicode scalar value; surrogates and values past U+10FFFF are not checked for.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Only ASCII letters change. Every byte of a multi-byte sequence is 0x80 or above, so UTF-8 text
// stays intact.
String strToLower(const String& text) {
    std::string out(text.view());
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return String(std::move(out));
}

bool isUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t valid;
        const size_t length = sequenceAt(text, i, valid);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t valid;
        const size_t length = sequenceAt(text, i, valid);
        if (length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // U+FFFD in UTF-8. It can be longer than what it replaces, so out may outgrow the
            // reserved size; valid is at least 1, so the loop advances.
            out += "\xEF\xBF\xBD";
            i += valid;
        }
    }
    return out;
}

// The limit counts bytes of output after escaping, and the closing note comes on top of it.
std::string escapedForLog(std::string_view text, size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), limit));
    char piece[8];
    for (size_t i = 0; i < text.size();) {
        size_t valid;
        const size_t length = sequenceAt(text, i, valid);
        const char32_t cp = length ? decodeAt(text, i, length) : 0;
        size_t pieceSize = 0;
        // An invalid sequence is escaped one byte at a time, unlike in repaired, so the log shows
        // the exact bytes. A line feed becomes \x0a.
        if (length == 0 || cp < 0x20 || cp == 0x7F) {
            const auto byte = static_cast<unsigned char>(text[i]);
            pieceSize = 4;
            std::memcpy(piece, "\\x", 2);
            piece[2] = kHex[byte >> 4];
            piece[3] = kHex[byte & 0xF];
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            pieceSize = 6;
            std::memcpy(piece, "\\u", 2);
            for (int k = 0; k < 4; ++k)
                piece[2 + k] = kHex[(cp >> (12 - 4 * k)) & 0xF];
        }
        const size_t step = length ? length : 1;
        // Tested before appending, so neither an escape nor a character is split. With a limit of
        // 256 and 255 bytes written, a three-byte character ends the text; the note gives the
        // input's full size, not the size kept.
        if (out.size() + (pieceSize ? pieceSize : step) > limit) {
            out += fmt::format("\xE2\x80\xA6({} bytes)", text.size());
            return out;
        }
        if (pieceSize)
            out.append(piece, pieceSize);
        else
            out.append(text.substr(i, step));
        i += step;
    }
    return out;
}

// Text that is not valid UTF-8 comes back unchanged. That check is also what lets the loop use
// length without testing it for 0.
std::string caseFold(std::string_view text) {
    if (!isUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t valid;
        const size_t length = sequenceAt(text, i, valid);
        const char32_t cp = decodeAt(text, i, length);
        i += length;
        if (const detail::CaseFoldRow* row = findFold(cp)) {
            // One code point can fold to several; zero entries are unused places in the row.
            for (char32_t folded : row->to)
                if (folded)
                    appendUtf8(out, folded);
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(repaired(text));
}

// Invalid bytes in a file name are replaced, so for such a name the result differs from the one on
// disk.
std::string pathToUtf8(const std::filesystem::path& path) {
    return repaired(path.native());
}

FILE* fopenUtf8(std::string_view path, const char* mode) {
    return std::fopen(repaired(path).c_str(), mode);
}

// A null name, an unset variable and an empty one all give the empty string.
std::string envUtf8(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? repaired(value) : std::string();
}

void consoleShowUtf8() {}

}  // namespace qz
