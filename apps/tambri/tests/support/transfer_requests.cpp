#include "support/transfer_requests.h"

#include "qzlib.h"

namespace tambri::test {

namespace {

// Far above any id the core gives in a test, so that a model following a kept request never takes
// the answer to one of the core's for its own.
constexpr uint64_t kKeptIds = 1'000'000'000;

}  // namespace

std::vector<TransferRequest>& transferRequests() {
    static std::vector<TransferRequest> kept;
    return kept;
}

uint64_t keepTransferRequest(const void* bytes, size_t size) {
    const auto* request = flatbuffers::GetRoot<qz::Request>(bytes);
    switch (request->op_type()) {
    case qz::RequestOp::RequestOriginal:
    case qz::RequestOp::StopTransfer:
    case qz::RequestOp::ClearTransferHistory:
    case qz::RequestOp::SetTransferHistoryDays:
        break;
    default:
        return qzSendRequest(bytes, size);  // the application's own, such as a camera's card scan
    }
    const flatbuffers::String* uuid = nullptr;
    if (request->op_type() == qz::RequestOp::StopTransfer)
        uuid = request->op_as_StopTransfer()->uuid();
    else if (request->op_type() == qz::RequestOp::RequestOriginal)
        uuid = request->op_as_RequestOriginal()->uuid();
    transferRequests().emplace_back(request->op_type(), uuid ? uuid->str() : std::string());
    return kKeptIds + transferRequests().size();
}

}  // namespace tambri::test
