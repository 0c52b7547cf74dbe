// This device's sync level and the pull cursors of server sync. The level is stored by name in
// the one device_settings row; the cursors only ever belong to the server written last.
#pragma once

#include <optional>
#include <string_view>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz {

// "ingest", "library", "thumbnails", "display" or "originals"; any value above 4 reads "ingest".
std::string_view dmSyncLevelName(SyncLevel level);
// Exact, case-sensitive match of the five names; empty for anything else.
std::optional<SyncLevel> dmSyncLevelFromName(std::string_view name);

// Empty when no level is stored (no row, the '' of a row made for another setting, or an unknown
// name); server sync then keeps the level it was opened with.
std::optional<SyncLevel> dmGetSyncLevel();
bool dmSetSyncLevel(SyncLevel level);

std::optional<String> dmGetPullCursor(const String& server, const String& kind);
// Deletes the cursors of every other server and stores this one; all or nothing.
bool dmSetPullCursor(const String& server, const String& kind, const String& cursor);

}  // namespace qz
