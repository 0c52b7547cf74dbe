// qz::format: {fmt} formatting into a qz::String, with format strings checked at compile time.
// A qz::String argument formats as its text (the null value as empty).
#pragma once

#include <fmt/format.h>

#include "core/qzcore_string.h"

template <>
struct fmt::formatter<qz::String> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const qz::String& text, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(text.view(), ctx);
    }
};

namespace qz {

// An empty result is the null String.
template <typename... Args>
String format(fmt::format_string<Args...> pattern, Args&&... args) {
    return String(fmt::vformat(pattern, fmt::make_format_args(args...)));
}

}  // namespace qz
