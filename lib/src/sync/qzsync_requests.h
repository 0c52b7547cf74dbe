// The requests server sync carries out at once for request intake: re-pushing the whole library,
// asking for a photo's display copy, asking which devices hold a photo and fetching a wanted
// original now. Each answers false while sync is not running.
#pragma once

#include <cstdint>

#include "core/qzcore_string.h"

namespace qz {

// Re-queues every record for upload. False, with a WARNING, while sync is not running.
bool syncResyncAll();
// Asks the server for the photo's display copy, waiting up to patience seconds (120 when 0).
// False for an empty uuid or while sync is not running.
bool syncRequestDisplay(const String& photoUuid, uint32_t patienceSeconds);
// Records the question which devices hold the photo and lets sync ask the server. False for an
// empty uuid or while sync is not running, unauthorised or without a token.
bool syncCheckHolders(const String& photoUuid);
// The user asked for the photo's original: its pass starts now rather than at its timer, or right
// after the pass under way, and it is asked before every other file, also by the next try at a
// server in trouble, however many asked originals that server fails before it.
bool syncAskOriginal(const String& photoUuid);

}  // namespace qz
