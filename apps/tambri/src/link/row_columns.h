// How every row value reads the rows of the named queries: a row is a list of texts in the query's
// column order, and each position is read by one kind (text, number, time, flag, one-flag, tags,
// stored name). A position the row does not reach reads as its kind's empty value; nothing fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambri {

using Row = std::vector<std::string>;
using DataRow = std::vector<std::vector<uint8_t>>;

// An optional sign and ASCII digits that fit 64 bits; none for anything else (a space, a point, an
// exponent, a lone sign, an empty text, a value out of range).
std::optional<int64_t> parseNumber(std::string_view text);
// The same, with 0 for what does not parse: the number kind of every column.
inline int64_t readNumber(std::string_view text) { return parseNumber(text).value_or(0); }
// The pieces between U+001F separators, empty pieces dropped, repeats kept.
std::vector<std::string> tagsOf(std::string_view text);
// The path's last component (trailing slashes ignored; "/" alone is "/"), or `otherwise` when that
// is empty.
std::string storedLeaf(std::string_view path, std::string_view otherwise);

class Columns {
public:
    explicit Columns(const Row& row) : m_row(row) {}
    const std::string& text(size_t position) const;
    int64_t number(size_t position) const { return readNumber(text(position)); }
    int64_t time(size_t position) const { return number(position); }  // microseconds since the epoch
    bool flag(size_t position) const { return number(position) != 0; }
    bool oneFlag(size_t position) const { return text(position) == "1"; }
    std::vector<std::string> tags(size_t position) const { return tagsOf(text(position)); }
    // A camera's serial. The library keeps a camera without one under the serial "0" (its serial
    // normal form drops leading zeros), which reads as none.
    std::string serial(size_t position) const { return text(position) == "0" ? std::string() : text(position); }
    // The stored file's name, else the camera's file name at `fallback`.
    std::string storedName(size_t position, size_t fallback) const {
        return storedLeaf(text(position), text(fallback));
    }

private:
    const Row& m_row;
};

// An enumeration's texts, one table per type: the case of a text matched exactly, and back.
template <typename Enum, size_t N>
using RawValues = std::array<std::pair<Enum, std::string_view>, N>;

template <typename Enum, size_t N>
std::optional<Enum> fromRawValue(const RawValues<Enum, N>& table, std::string_view text) {
    for (const auto& [value, raw] : table)
        if (raw == text)
            return value;
    return std::nullopt;
}

template <typename Enum, size_t N>
std::string_view rawValueOf(const RawValues<Enum, N>& table, Enum value) {
    for (const auto& [entry, raw] : table)
        if (entry == value)
            return raw;
    return {};
}

}  // namespace tambri
