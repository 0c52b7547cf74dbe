// The main window's pages, with the numbers they are remembered by.
#pragma once

#include <cstdint>
#include <optional>

namespace tambri {

enum class Mode { live = 0, photos = 1, transfers = 2, camera = 3, pair = 4, importing = 5 };

// The page of a remembered number; none outside 0 to 5.
inline std::optional<Mode> modeFromRaw(int64_t raw) {
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return static_cast<Mode>(raw);
}

inline int rawValue(Mode mode) { return static_cast<int>(mode); }

}  // namespace tambri
