// Request intake: decides per request table whether the request is carried out at once on the
// calling thread or handed to the router for the transport's endpoints. Nothing runs while the
// core is closed: such a request is refused with id 0 and no event.
#include "api/qzapi_intake.h"

#include "api/qzapi_context.h"
#include "event/qzevent_message.h"
#include "router/qzrouter_context.h"

namespace qz {

namespace {

constexpr uint32_t VALID_REQUEST = 0x100;

bool isRouted(RequestOp op) {
    switch (op) {
    case RequestOp::ScanDevices:
    case RequestOp::Capture:
    case RequestOp::SetCameraProperty:
    case RequestOp::InjectPhoto:
    case RequestOp::VirtualCameraControl:
    case RequestOp::Autofocus:
    case RequestOp::ScanCard:
    case RequestOp::ImportCardObjects:
    case RequestOp::RequestCardThumbnails:
    case RequestOp::StopCardImport:
        return true;
    default:
        return false;
    }
}

// The requests carried out at once. Until the library and the components behind each request
// are part of the core, none of them can be carried out, and each completes Failed.
Status carryOut(const Request&) { return Status::Failed; }

}  // namespace

uint64_t apiRouterSubmit(const Bytes& message) {
    if (!apiAcceptsRequests())
        return 0;
    const uint32_t peeked = routerPeekOp(message);
    const auto op = static_cast<RequestOp>(peeked & 0xFF);
    if (!(peeked & VALID_REQUEST) || op == RequestOp::NONE || op > RequestOp::MAX || isRouted(op))
        return routerSubmit(message);
    return routerCompleteImmediate(0, carryOut(*requestFromMessage(message)));
}

void apiRouterCancel(uint64_t id) { routerCancel(id); }

}  // namespace qz
