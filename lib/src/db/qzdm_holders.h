// Holder checks: which of the account's devices still hold a photo's files. A check waits for an
// answer from the asking until server sync stores the holders or the failure; the holders of the
// last answer stay until the next answer replaces them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct PhotoHolderT {
    String kind;  // the category the server listed the holding under
    String device_id;
    String name;
    bool live = false;    // connected now
    bool is_you = false;  // this computer
    int64_t last_seen_at = 0;
};

// Asks (again): the check waits for an answer; earlier holders stay until it arrives.
bool dmAskHolders(const String& photoUuid, int64_t askedAt);
// Photos whose check waits for an answer, oldest question first.
std::vector<String> dmGetUnansweredHolderChecks();
// Replaces the photo's holders with the answer and marks the check answered; all or nothing.
bool dmSetHolders(const String& photoUuid, std::span<const PhotoHolderT> holders, int64_t answeredAt);
// Drops the photo's holders and marks the check answered and failed; all or nothing.
bool dmFailHolderCheck(const String& photoUuid, int64_t answeredAt);
// Drops every holder and every check; all or nothing.
bool dmClearHolderChecks();
std::vector<PhotoHolderT> dmListHolders(const String& photoUuid);

}  // namespace qz
