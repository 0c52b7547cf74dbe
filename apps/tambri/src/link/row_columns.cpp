// The column kinds' rules, one place for every row type.
#include "link/row_columns.h"

#include <charconv>

namespace tambri {

namespace {

// Columns::text answers by reference, so the empty value must be an object that outlives the call.
const std::string kEmpty;
constexpr char kUnitSeparator = '\x1F';

}  // namespace

std::optional<int64_t> parseNumber(std::string_view text) {
    std::string_view digits = text;
    // One sign at most is taken off: "+-5" leaves "-5", which the digit check then refuses.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // from_chars takes a minus but not a plus: hand it the minus with the digits.
    const std::string_view parsed = text.front() == '-' ? text : digits;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // Digits alone may still not fit: 9223372036854775808 is out of range, while the same digits
    // with a minus are the lowest value and parse.
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

std::vector<std::string> tagsOf(std::string_view text) {
    std::vector<std::string> tags;
    size_t start = 0;
    // The bound includes the size, so a start at the very end makes one last pass that adds
    // nothing. "a", two separators and "b" give "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(kUnitSeparator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            tags.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tags;
}

std::string storedLeaf(std::string_view path, std::string_view otherwise) {
    // "/a/b.jpg//" becomes "/a/b.jpg", then "b.jpg". The size test keeps a lone "/" from being
    // emptied.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const size_t slash = path.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(leaf.empty() ? otherwise : leaf);
}

const std::string& Columns::text(size_t position) const {
    return position < m_row.size() ? m_row[position] : kEmpty;
}

}  // namespace tambri
