// The transfer requests (ask for an original, stop) on their way to the core, as the tests see
// them: kept with their uuid and answered with a made-up id, never sent. Any other request the
// application makes meanwhile goes on to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qz_generated.h"

namespace tambri::test {

using TransferRequest = std::pair<qz::RequestOp, std::string>;  // the kind and its uuid, if any

// Every request kept since the last clear, in order.
std::vector<TransferRequest>& transferRequests();
// A request sender (setRequestSender) that keeps a transfer request and sends on any other.
uint64_t keepTransferRequest(const void* bytes, size_t size);

}  // namespace tambri::test
