// Text utilities of the core: ASCII lower-casing, Unicode full case folding, UTF-8 validation and
// repair, and the conversions between UTF-8 text and paths, environment variables and fopen.
// Everything that comes from outside is passed through repaired(), so what the core stores or
// shows is always valid UTF-8. All functions are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

// Copy with A to Z lowered; every other byte, including every byte of a multi-byte sequence,
// stays as it is.
String strToLower(const String& text);

// Unicode 16.0 full case folding (statuses C and F); ill-formed text comes back unchanged.
std::string caseFold(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF); the empty text is well-formed.
bool isUtf8(std::string_view text);

// Copy in which each maximal ill-formed subpart is replaced by one U+FFFD.
std::string repaired(std::string_view text);

// The text as it may stand inside one log line: C0 controls, DEL and bytes that are not UTF-8 as
// \xNN, C1 controls and the line and paragraph separators as \uNNNN, everything else as it is. When
// the result would pass `limit` bytes it ends before the character that would pass it, followed by
// "…(N bytes)" with the whole input's length; a character is never split.
std::string escapedForLog(std::string_view text, size_t limit = SIZE_MAX);

// Appends the code point as 1 to 4 bytes of UTF-8; the caller keeps it a Unicode scalar value.
void appendUtf8(std::string& out, char32_t cp);

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// fopen on the repaired path; null when fopen fails, errno as fopen left it.
FILE* fopenUtf8(std::string_view path, const char* mode);

// The variable's repaired value; "" when it is not set.
std::string envUtf8(const char* name);

// Nothing to prepare on Linux: terminals take UTF-8 as they are.
void consoleShowUtf8();

namespace detail {
// One row of the built-in fold table: a code point and up to three folded code points (0 = none).
struct CaseFoldRow {
    char32_t from;
    char32_t to[3];
};
extern const CaseFoldRow CASE_FOLD_TABLE[];
extern const size_t CASE_FOLD_TABLE_SIZE;
}  // namespace detail

}  // namespace qz
