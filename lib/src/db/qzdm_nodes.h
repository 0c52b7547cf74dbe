// The devices (installations) known to the library. A node keeps the time it was first seen;
// registering it again replaces its name, platform, version and last-seen time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct NodeT {
    String uuid;
    String name;
    String platform;
    String app_version;
    int64_t first_seen_at = 0;  // microseconds since the epoch
    int64_t last_seen_at = 0;
};

bool dmRegisterNode(const NodeT& node);
// True when the statement finished, also when no node has the uuid.
bool dmTouchNode(const String& uuid, int64_t lastSeenAt);
std::optional<NodeT> dmGetNode(const String& uuid);
// Maps a row event of the nodes table back to its node.
std::optional<String> dmGetNodeUuidByRowid(int64_t rowid);
// Most recently seen first; ties by the age of the row.
std::vector<NodeT> dmListNodes();

}  // namespace qz
