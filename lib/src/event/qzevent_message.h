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

// The verified request in the message, or null when the message is not a valid request: 11 bytes
// or fewer, a root offset that is not positive or points past the end, or a failed verifier. The
// result points into the message's own bytes: keep that Bytes object alive (a copy of a small one
// has bytes of its own).
const Request* requestFromMessage(const Bytes& message);

// The verified event in the message, or null.
const Event* eventFromMessage(const uint8_t* data, size_t size);

}  // namespace qz
