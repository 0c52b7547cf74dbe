// Import reconciliation: classifies the files listed on an import source against each other and
// against the library before the listing is written. It reads the library and writes nothing; the
// same list always comes out the same way for the same library.
#pragma once

#include <functional>
#include <vector>

#include "db/qzdm_imports.h"

namespace qz {

// Sets state, pair_key and photo_uuid of every object from scratch: "unsupported" (unknown kind),
// "copy" (already listed in another volume or folder), then "new", "imported" or "deleted" by the
// library; a JPEG or HEIF companion of a raw file carries the raw file's key as pair_key. A
// failed library lookup counts as no match. Once `stopped` (when given) answers true, the objects
// not yet matched against the library stay "listed", and the answer is false.
bool cameraReconcileImport(std::vector<ImportObjectT>& objects, const std::function<bool()>& stopped = {});

// True for the states an import takes: "new" and "failed", and "deleted" when deleted photos are
// to be restored.
bool cameraImportTakes(const ImportObjectT& object, bool restoreDeleted);

}  // namespace qz
