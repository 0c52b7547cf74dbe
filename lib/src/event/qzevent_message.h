// The event and request messages: FlatBuffers buffers of the schema qz.fbs, plain finished buffers
// with no identifier and no size prefix. Events always fit the inline form of qz::Bytes; requests
// are read only after they pass the verifier.
#pragma once

#include <cstdint>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz {

// Builds one event. Note the argument order: the row id comes before the request id here, while
// the table's slots hold the request before the row id. Fields that are 0 are left out.
Bytes buildEvent(EventKind kind, uint32_t device, uint64_t rowid, uint64_t request, Status status, TableId table);

// What becomes of a camera's waiting frames if it closes before they are kept.
struct WaitingFates {
    uint64_t kept = 0;    // the camera offers them again at its next connection
    uint64_t onCard = 0;  // they stay on its card, to be imported from it
};

// The photo folder's state for a device (0: the folder itself, checked at open): the problem that
// keeps files out of it (None: files can be kept there), the folder, the bytes free there, and in
// the row id the number of the device's frames waiting on their camera to be kept, of which `fates`
// says how many the camera still holds after it closes (the rest would be lost).
Bytes buildFolderEvent(uint32_t device, uint64_t waiting, FolderProblem problem, std::string_view folder,
                       uint64_t freeBytes, WaitingFates fates = {});

// The data folder's state (the library and its log): the problem that keeps the library from
// writing there (None: it can), the folder and the bytes free there.
// `kept`: where the library in use was kept while another file stands in its place (none: empty).
Bytes buildDataFolderEvent(FolderProblem problem, std::string_view folder, uint64_t freeBytes,
                           std::string_view kept = {});

// The completion of a request that failed because a folder could not take a file: the folder (the
// photo folder or the data folder) and its problem.
Bytes buildFailedCompletionEvent(uint32_t device, uint64_t request, FolderProblem problem, std::string_view folder,
                                 uint64_t freeBytes);

// A frame lost before it was kept, by its file name on the camera.
Bytes buildFrameLostEvent(uint32_t device, std::string_view name);

// The verified request in the message, or null when the message is not a valid request: 11 bytes
// or fewer, a root offset that is not positive or points past the end, or a failed verifier. The
// result points into the message's own bytes: keep that Bytes object alive (a copy of a small one
// has bytes of its own).
const Request* requestFromMessage(const Bytes& message);

// The verified event in the message, or null.
const Event* eventFromMessage(const uint8_t* data, size_t size);

}  // namespace qz
