// Request intake. The message and event layers join here; until the router is part of the core,
// no request can be taken, so every message is refused with id 0 and no event.
#include "api/qzapi_intake.h"

namespace qz {

uint64_t apiRouterSubmit(const Bytes&) { return 0; }

void apiRouterCancel(uint64_t) {}

}  // namespace qz
