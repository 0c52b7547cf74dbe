// Deleting a photo's files while keeping the photo: the rows that name its files leave the library
// first, all in one transaction, and only then do the files leave the disk, so that no row ever
// names a file that was deleted. A refused transaction leaves both rows and files.
#pragma once

#include <functional>

#include "core/qzcore_string.h"

namespace qz {

// Drops every rendition row of the photo (queueing a release of each kind) in one transaction,
// with `alongRows` (writes that must land with them, or nothing; none when empty), then removes
// each file the library owns; a referenced file stays on disk. False, with nothing removed, when
// the transaction was refused. A removal that fails is logged, gets its row back so that the path
// stays known for a later try, and makes the result false; the others go on.
bool cameraDeletePhotoFiles(const String& photoUuid, const std::function<bool()>& alongRows = {});

}  // namespace qz
