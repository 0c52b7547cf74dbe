// Rendition releases: the kinds of a photo's files that this device deleted and must still report
// to the server, one entry per photo and kind, dropped once the server took note. Entries are
// queued by dmDeleteRenditionByPath.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// In order of queueing.
std::vector<String> dmGetReleaseKinds(const String& photoUuid);
// Drops the photo's entries of the kinds, all or nothing; an empty list succeeds.
bool dmDropReleases(const String& photoUuid, const std::vector<String>& kinds);
// Each photo once, the one queued first first.
std::vector<String> dmGetReleasePhotoUuids();
std::optional<String> dmGetReleasePhotoUuidByRowid(int64_t rowid);

}  // namespace qz
