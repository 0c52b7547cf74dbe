// Copies still to be derived here from a kept original: a note per photo, written in the same
// transaction as the original's row and removed once the rendition worker recorded what it made,
// so that a kill between the two leaves work the next open finds.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct RenditionsToDerive {
    String photo_uuid;
    String thumbnail_path;  // empty: not wanted
    String display_path;    // empty: not wanted
    String original_path;   // the kept original's; empty when the photo no longer holds one
};

// Notes the copies to derive for the photo, replacing an earlier note.
bool dmNoteRenditionsToDerive(const String& photoUuid, const String& thumbnailPath, const String& displayPath);
// Adds to the photo's note the copies whose paths are given (an empty path leaves that copy's entry
// as it was), making the note when there is none.
bool dmAddToRenditionsToDerive(const String& photoUuid, const String& thumbnailPath, const String& displayPath);
bool dmClearRenditionsToDerive(const String& photoUuid);
// Notes after the photo uuid `after` (empty: from the first), in uuid order, at most limit.
std::vector<RenditionsToDerive> dmGetRenditionsToDerive(const String& after, int32_t limit);

}  // namespace qz
