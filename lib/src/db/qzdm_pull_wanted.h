// Originals this device wants to download from the server, one row per photo in pull_wanted, with
// the outcome and count of the attempts, the progress of the running download and whether the
// user asked for it. A stopped want stays stopped through later attempts until it is requested.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// Stored as "waiting", "failed" and "stopped"; any other stored text reads as Waiting.
enum class PullOutcome : uint8_t { Waiting = 0, Failed = 1, Stopped = 2 };

struct PullWantedT {
    String photo_uuid;
    String camera_uuid;
    String stored_filename;  // the original's file name in the photo folder; '' until known
    String camera_filename;
    int64_t captured_at = 0;
    PullOutcome outcome = PullOutcome::Waiting;
    int64_t attempts = 0;
    int64_t last_attempt_at = 0;  // the last attempt or stop; 0 = none
    String thumbnail_path;        // '' = none
    int64_t bytes_done = 0;
    int64_t bytes_total = 0;
    bool requested = false;  // the user asked for this original
    int64_t listed_bytes = 0;  // the original's size as the server lists it; 0 when not listed
};

// Records a want: a new one waits with no attempts; an existing one only has its describing
// fields refreshed (a listed size of 0 keeps the one it has) and its progress reset.
bool dmBeginPullWanted(const PullWantedT& want);
// Records an attempt with the record's outcome, time and thumbnail path (an empty path keeps the
// stored one); a stopped want stays stopped.
bool dmSetPullWanted(const PullWantedT& want);
bool dmClearPullWanted(const String& photoUuid);
// Puts the want back exactly as it was read (every field), for a step refused after writing it.
bool dmPutPullWantedBack(const PullWantedT& want);
bool dmClearPullUnrequested(const String& photoUuid);  // only when the user did not ask for it
// Clears every want whose original the library holds (a kill can come between the two).
bool dmClearPullWantedHeld();
// The wants not stopped whose original may be asked for at `now` (no try at it ended without it,
// or the next is due: one that waits for the server to send files again is due, and is asked only
// once the server is found sending), the least recently asked first, at most `limit`.
std::vector<PullWantedT> dmGetPullDue(int64_t now, int32_t limit);
// The want's original failed; a stopped want stays stopped.
bool dmFailPullWanted(const String& photoUuid);
std::vector<PullWantedT> dmGetPullWanted();            // oldest capture first
std::optional<PullWantedT> dmGetPullWantedFor(const String& photoUuid);
// The wants the user asked for, the least recently asked first (never asked ones by oldest capture),
// without those whose next try is not due at `now` (a failed want asked for again is due at once).
std::vector<PullWantedT> dmGetPullRequested(int32_t limit, int64_t now);
// The user asks for a photo's original: true when a want now exists that is not stopped. A failed
// want is due again at once.
bool dmRequestOriginal(const String& photoUuid);
// True even when the photo has no want.
bool dmStopPullWanted(const String& photoUuid, int64_t stoppedAt);
bool dmStopAllPullWanted(int64_t stoppedAt);
bool dmSetPullProgress(const String& photoUuid, int64_t bytesDone, int64_t bytesTotal);

}  // namespace qz
