// Ratings and culling of photos, one row per photo with its own update time for each. The later
// update wins whichever device made it (ties go to the newcomer), and only a winning write marks
// the row as waiting to be sent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct RatingT {
    String photo_uuid;
    int8_t rating = 0;
    int64_t updated_at = 0;         // time of the rating
    int64_t culled_at = 0;          // 0 = not culled
    int64_t culled_updated_at = 0;  // time of the last culling change
};

// Writes photo_uuid, rating and updated_at; true also when the write lost to a newer one.
bool dmSetRating(const RatingT& rating);
// A row created by culling has rating 0 at time 0, so any later rating wins over it.
bool dmSetPhotoCulled(const String& photoUuid, int64_t culledAt, int64_t culledUpdatedAt);
// Merges a rating listed by the server in one statement: the rating and the cull state each take
// the listed value when its update time is not older than the stored one. The row is stamped
// synced at syncedAt when it then equals the listed record, so a pulled rating is not sent back;
// when a stored part is newer the row is left unsent, so that part still goes up. An unchanged
// row is not written. True when the statement completed.
bool dmApplyServerRating(const RatingT& listed, int64_t syncedAt);
std::optional<RatingT> dmGetRating(const String& photoUuid);
// True also when the photo has no rating row.
bool dmMarkRatingSynced(const String& photoUuid, int64_t time);
bool dmRatingNeedsSync(const String& photoUuid);
// Oldest rating first.
std::vector<String> dmGetUnsyncedRatingPhotoUuids();
std::optional<String> dmGetRatingPhotoUuidByRowid(int64_t rowid);

}  // namespace qz
