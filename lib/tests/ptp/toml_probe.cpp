// toml_probe: finds, for every code point beyond ASCII, which profile texts make toml++ reach a
// branch it marks unreachable or fail one of its own assertions. Both are turned into a jump back
// here (so the probe survives them), which is why this program builds toml++ on its own and never
// links the core. It prints one line per run of code points that breaks the parser in one text:
// the first and last code point (hex) and the text's bytes (hex), with 01 where the code point goes.
#undef NDEBUG
#include <csetjmp>
#include <cstdio>
#include <string>
#include <string_view>

namespace {
std::jmp_buf probeJump;
[[noreturn]] void mishandled() { std::longjmp(probeJump, 1); }
}  // namespace

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : mishandled())
#include <toml++/impl/preprocessor.h>
#undef TOML_UNREACHABLE
#define TOML_UNREACHABLE mishandled()
#include <toml++/toml.h>

#include "support/utf8_encode.h"

// The jumps leave each broken parse's objects behind on purpose; under AddressSanitizer (make asan)
// the leak check would fail the probe for them.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Texts in which a code point takes the place of \x01: every place a profile file can hold one.
constexpr std::string_view kTexts[] = {
    "\x01", "a = \x01", "a = \"\x01\"", "[\x01]", "[[\x01]]", "a = 1\x01", "a = 1 \x01", "# \x01\n",
    "a = 1 # \x01", "a = 'x'\x01", "a = \"x\" \x01", "a.b\x01 = 1", "a = [1,\x01]", "a = [\x01 1]",
    "a = { b = 1,\x01 c = 2 }", "\"k\x01\" = 1", "a = \"x\\\x01\"", "a = \"\"\"x\\\n\x01\"\"\"",
    "a = \"\"\"x\\\n \x01 y\"\"\"", "a = '''x\n\x01'''", "a = \"\"\"x\"\"\"\"\x01", "a = 1979-05-27T07:32:00\x01",
    "a = 1\n\x01", "a = true\x01", "a = 0x1\x01",
};


// The jump leaves toml++'s objects of a broken parse behind; the probe runs once and ends.
bool breaksParser(const std::string& text) {
    if (setjmp(probeJump) != 0) return true;
    toml::parse_result parsed = toml::parse(text);
    return false;
}

void report(char32_t first, char32_t last, std::string_view text) {
    std::printf("%X %X ", unsigned(first), unsigned(last));
    for (const char c : text) std::printf("%02X", unsigned(static_cast<unsigned char>(c)));
    std::printf("\n");
}

}  // namespace

int main() {
    for (const std::string_view text : kTexts) {
        const size_t marker = text.find('\x01');
        bool inRun = false;
        char32_t first = 0;
        for (char32_t c = 0x80; c <= 0x110000; ++c) {
            const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
            const bool breaks = c <= 0x10FFFF && !surrogate &&
                                breaksParser(std::string(text.substr(0, marker)) + qz::test::utf8Of(c) +
                                             std::string(text.substr(marker + 1)));
            if (surrogate) continue;
            if (breaks && !inRun) first = c;
            if (!breaks && inRun) report(first, c - 1, text);
            inRun = breaks;
        }
    }
    return 0;
}
