// The link of each photo to its capture session, one per photo. The later link wins (ties go to
// the newcomer), and only a winning link marks the row as waiting to be sent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct PhotoSessionT {
    String photo_uuid;
    String session_uuid;
    int64_t updated_at = 0;  // when the link was set
};

// True also when an older link lost.
bool dmSetPhotoSession(const PhotoSessionT& link);
std::optional<PhotoSessionT> dmGetPhotoSession(const String& photoUuid);
// The photo of the link with that row id (as row events name it); none when there is none.
std::optional<String> dmGetPhotoSessionPhotoUuidByRowid(int64_t rowid);
std::vector<String> dmGetSessionPhotoUuids(const String& sessionUuid);
std::vector<PhotoSessionT> dmGetUnsyncedPhotoSessions();
// True only when the link exists and is unsent.
bool dmPhotoSessionNeedsSync(const String& photoUuid);
// True only when the link exists.
bool dmMarkPhotoSessionSynced(const String& photoUuid, int64_t time);
bool dmClearPhotoSessionSyncState();

}  // namespace qz
