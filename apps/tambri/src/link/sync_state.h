// The library's sync state as the library stores it.
#pragma once

#include <optional>
#include <string_view>

#include "link/row_columns.h"

namespace tambri {

enum class SyncState { off, on, unauthorized, otherAccount };

inline constexpr RawValues<SyncState, 4> kSyncStateTexts = {{
    {SyncState::off, "off"},
    {SyncState::on, "on"},
    {SyncState::unauthorized, "unauthorized"},
    {SyncState::otherAccount, "other_account"},
}};

// Exact, case-sensitive; none for any other text.
inline std::optional<SyncState> syncStateFromRaw(std::string_view text) { return fromRawValue(kSyncStateTexts, text); }

}  // namespace tambri
