// Import marks the library refused: the "failed" states of objects whose import it could not
// record, when a full or read-only data folder refused those too. They wait in memory and are
// written on the file-import worker once the data folder takes files; what a closing drops is
// found at the next opening, which fails every object left "importing".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "db/qzdm_imports.h"
#include "folder/qzfolder_watch.h"

namespace qz {

// Writes the states (dmFailImportObjects); kept, to be written later, when the library refuses
// them. The states' texts must be the library's constants, which outlive the wait. Every failed
// mark of an import goes through here.
void cameraNoteImportStates(const String& source, std::vector<ImportObjectState> states);
// Why objects failed whose files or records the folder of `cause` kept out (none: "other").
std::string_view cameraImportFailureOf(const std::optional<FolderCause>& cause);
// Writes the states that wait; those the library refuses again keep waiting. File-import worker.
void cameraWriteNotedImportStates();
// Drops what waits (at close; the next opening fails the objects left "importing").
void cameraDropNotedImportStates();

}  // namespace qz
