// The camera engine's card work: what a listing, an import and the thumbnail fetches of a camera's
// memory card have left to do between ticks. The engine owns one record per camera and works it
// off in small steps on the device thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/qzcore_sha256.h"
#include "core/qzcore_string.h"
#include "db/qzdm_imports.h"

namespace qz {

// The key of a card object in its import source: the handle in decimal, without leading zeros.
String cameraCardKey(uint32_t handle);

// The handle a key names: the decimal digits after any leading zeros, up to the first other
// character; 0 when there are none or the number does not fit in 32 bits.
uint32_t cameraCardHandle(std::string_view key);

// The file being read off the card.
struct CardReading {
    ImportObjectT object;  // as it was before the read began
    bool original = true;  // false: the item's companion
    std::vector<uint8_t> bytes;
    Sha256 hash;
    String photoUuid;  // empty until the photo is made
};

struct CardWork {
    struct Folder {
        uint32_t storage = 0;
        uint32_t parent = 0;  // the folder's handle; 0 for a storage's root
        String name;          // the folder's own name; empty for a storage's root
    };
    struct Pending {
        uint32_t handle = 0;
        String folder;  // the name of the folder it was listed from
    };
    // One photo to import: its first file and the companion kept as its preview.
    struct Item {
        uint32_t handle = 0;
        uint32_t pair = 0;  // 0 when none
        uint64_t requestId = 0;
        String sessionUuid;  // empty for none
    };
    // Declared outside: a nested type with member initialisers cannot be built in place (the
    // optional below) while the enclosing type is still incomplete, as clang reads the standard.
    using Reading = CardReading;

    std::vector<uint64_t> scanRequests;  // not empty while a listing is wanted
    bool scanStarted = false;
    std::deque<Folder> folderQueue;
    std::deque<Pending> objectQueue;
    std::set<uint32_t> seen;  // handles queued by this listing
    std::vector<ImportObjectT> listed;
    uint64_t flushed = 0;  // how many of listed are written to the library
    std::deque<Item> items;
    // Per import request with items queued: whether an item failed, and the folder that first kept
    // one out, which its completion names.
    struct Outcome {
        bool failed = false;
        FolderProblem problem = FolderProblem::None;
        String folder;
        uint64_t freeBytes = 0;
    };
    std::map<uint64_t, Outcome> outcomes;
    std::optional<Reading> reading;
    std::deque<uint32_t> thumbnailQueue;
    std::vector<uint64_t> thumbnailRequests;

    bool busy() const {
        return !scanRequests.empty() || !items.empty() || reading || !thumbnailQueue.empty() ||
               !thumbnailRequests.empty();
    }
};

}  // namespace qz
