// Deleting a photo's files while keeping the photo: its rendition files leave the disk and their
// rows leave the library, each row only once its file is gone.
#pragma once

#include "core/qzcore_string.h"

namespace qz {

// Removes every rendition file of the photo that the library owns and drops its row (queueing a
// release of its kind); a referenced file stays on disk and only its row goes. A removal that
// fails keeps its row, is logged, and makes the result false; the others go on.
bool cameraDeletePhotoFiles(const String& photoUuid);

}  // namespace qz
