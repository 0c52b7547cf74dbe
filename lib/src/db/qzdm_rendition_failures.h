// Copies from the server (thumbnails, display copies) this device could not keep, one row per
// photo and rendition kind in rendition_failures: how many attempts failed and when the next one is
// due. A copy whose row is not yet due is not asked for; keeping the copy removes its row.
#pragma once

#include <cstdint>
#include <optional>

#include "core/qzcore_string.h"

namespace qz {

struct RenditionFailureT {
    String photo_uuid;
    String kind;  // the rendition kind, "original-thumbnail" or "original-display"
    int64_t attempts = 0;
    int64_t failed_at = 0;  // the last failed attempt
    int64_t due_at = 0;     // when it may be asked for again
};

// Records one more failed attempt at failedAt, due again at dueAt.
bool dmRecordRenditionFailure(const String& photoUuid, const String& kind, int64_t failedAt, int64_t dueAt);
bool dmClearRenditionFailure(const String& photoUuid, const String& kind);
std::optional<RenditionFailureT> dmGetRenditionFailure(const String& photoUuid, const String& kind);

}  // namespace qz
