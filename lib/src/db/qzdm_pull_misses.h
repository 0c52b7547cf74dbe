// The tries at a file from the server that ended without it, one row per photo and file kind
// ("original", "original-thumbnail", "original-display") in pull_misses: how many tries there were,
// how many of them counted against the file, when the next may be made, how often the file failed,
// whether its tries wait for the server to send files again, and what the server last did. A file
// kept here by any road removes its row (a trigger of the renditions table).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct PullMissT {
    String photo_uuid;
    String kind;
    int64_t tries = 0;          // tries that ended without the file, counted or not
    int64_t misses = 0;         // counted tries running since the file last failed
    int64_t first_miss_at = 0;  // the first of those; 0 when none
    int64_t next_try_at = 0;    // when the file may be asked for again; 0 = now
    int64_t failures = 0;       // how often the file failed, which its pause grows with
    bool held = false;          // the last try met a server that sent no file: asked once it does
    String reason;              // what the last try met, for the user
};

std::optional<PullMissT> dmGetPullMiss(const String& photoUuid, const String& kind);
// Writes the row as given.
bool dmPutPullMiss(const PullMissT& miss);
bool dmClearPullMiss(const String& photoUuid, const String& kind);
// Whether any file still waited for has tries that wait for the server to send files again.
bool dmHasHeldPullMisses();
// Which copies from the server a library waits for, by its sync level.
struct WantedCopies {
    bool thumbnails = false;                 // every photo's thumbnail
    bool displays = false;                   // every photo's display copy
    bool displaysOfWantedOriginals = false;  // the display copy of a photo whose original is wanted
};
// Files no longer waited for (their original not wanted, their photo gone, a copy `wanted` does not
// name and that is no face of an original still wanted) wait for the server no more.
bool dmReleaseUnwaitedPullMisses(const WantedCopies& wanted);
// Whether a file still waited for was held for the server by a try before `when` (a held try's
// next_try_at is when it was made).
bool dmHasHeldPullMissesTriedBefore(int64_t when);
// The server sends files again: every file whose tries waited for it is due now.
bool dmReleaseHeldPullMisses();
// The files still waited for whose tries wait for the server to send files again, as photo uuid and
// kind, the longest held first; at most `limit`.
std::vector<std::pair<String, String>> dmGetHeldPullMisses(int32_t limit);
// Every file of the photo is due now (the user asked for it again).
bool dmMakePullMissesDue(const String& photoUuid);
// Photos whose files still waited for wait for the server to send files again, at most `limit`.
std::vector<String> dmGetHeldPullMissPhotos(int32_t limit);
// Live photos whose thumbnail the server holds (it sent it, or took it from here), the newest
// first, at most `limit`.
std::vector<String> dmGetPhotosWithServerThumbnail(int32_t limit);

}  // namespace qz
