// Request intake: where every request message from the host enters the core. Each request gets an
// id and exactly one completion event, or id 0 and no event when it is refused.
#pragma once

#include <cstdint>

#include "core/qzcore_string.h"

namespace qz {

// Runs on the caller's thread. 0 when the message is refused.
uint64_t apiRouterSubmit(const Bytes& message);

// Sets the cancel flag of a routed request still outstanding; nothing else.
void apiRouterCancel(uint64_t id);

}  // namespace qz
