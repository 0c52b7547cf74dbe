// What the library holds of a camera frame: the one answer that listings (cards, folders, card
// readers) and imports give alike, so that one frame is one photo. A frame is held once a photo
// of its camera matches it (dmFindImportedPhoto), a photo pulled from another device included;
// an import then goes into that photo unless it is deleted, never into a second one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "db/qzdm_imports.h"

namespace qz {

enum class FrameHeld : uint8_t {
    No,            // no photo matches the frame
    Gone,          // its photo is deleted, or its files are deleted everywhere
    FilesDeleted,  // its photo is live, its files deleted on this device (its original not wanted)
    Missing,       // its photo is live, its original never arrived here (or is not where its row says)
    Kept,          // its photo is live and its original is here (or on a photo disk that is away)
};

struct HeldFrame {
    FrameHeld held = FrameHeld::No;
    String photoUuid;  // the matching photo; empty for No
};

// What the library holds of the frame of a listed file.
HeldFrame cameraHeldFrame(const ImportObjectT& object);

// The listing's state of a frame: "imported" (kept), "deleted" (gone, or its files deleted here)
// or "new" (none; or its original missing, which an import brings into the same photo).
std::string_view cameraHeldFrameState(FrameHeld held);

// Whether an import of the frame goes into its matching photo rather than a new one.
bool cameraImportsIntoHeldPhoto(FrameHeld held);

// Readies a live photo to take its original again, in the caller's transaction: the rows of
// originals whose files are not there go, and so does the want of its original's download. False
// while the photo folder is away (its files may only be out of sight) or when the library refused.
bool cameraReadyHeldPhoto(const String& photoUuid);
// The same in two halves, for a caller that places the new files before writing any row: the paths
// of the originals whose files are not there, looked at before the new ones are placed (none while
// the photo folder is away); then, in the caller's transaction, their rows and the want dropped.
std::optional<std::vector<String>> cameraLostOriginalsOf(const String& photoUuid);
bool cameraReadyHeldPhoto(const String& photoUuid, const std::vector<String>& lostOriginals);

}  // namespace qz
