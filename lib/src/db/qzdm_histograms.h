// Photo histograms: at most one per photo, 256 red, green, blue and luma counts stored as one
// 4096-byte blob. A stored histogram never changes; only its sync stamp moves, and a histogram
// that fails validation is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct PhotoHistogramT {
    String photo_uuid;
    uint32_t total = 0;  // pixels counted; each channel's counts add up to it
    std::vector<uint32_t> red;
    std::vector<uint32_t> green;
    std::vector<uint32_t> blue;
    std::vector<uint32_t> luma;
};

// A display copy whose photo has no histogram yet.
struct DisplayWithoutHistogram {
    int64_t rowid = 0;  // the rendition row
    String photo_uuid;
    String path;
};

// Stores a histogram made here (unsynced). False, with nothing written, when the record is not
// valid: an empty uuid, total 0, a channel without exactly 256 counts or whose counts do not add
// up to total. A photo that has a histogram keeps it and the call returns true.
bool dmAddHistogram(const PhotoHistogramT& histogram);
// Stores a histogram pulled from the server (synced now). It never replaces a stored histogram;
// an unsynced one becomes synced.
bool dmApplyServerHistogram(const PhotoHistogramT& histogram);
// Empty when there is none, or when the stored bins are not 4096 bytes.
std::optional<PhotoHistogramT> dmGetHistogram(const String& photoUuid);
bool dmMarkHistogramSynced(const String& photoUuid, int64_t syncedAt);
bool dmHistogramNeedsSync(const String& photoUuid);
std::vector<String> dmGetUnsyncedHistogramPhotoUuids();
std::optional<String> dmGetHistogramPhotoUuidByRowid(int64_t rowid);
// Display renditions with an id above `after` whose photo lacks a histogram, by id, at most limit.
std::vector<DisplayWithoutHistogram> dmGetDisplaysWithoutHistogram(int64_t after, int32_t limit);

}  // namespace qz
