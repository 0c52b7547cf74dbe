// libFuzzer target over the relay's message reader. Beyond "no crash", it checks that what is read
// comes back the same when written out as JSON and read again, that a change notice is exactly a
// "type" of "changed", and that an accepted request id is one a header carries whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sync/qzsync_relay.h"

namespace {

void requireHeaderSafe(std::string_view requestId) {
    if (requestId.empty() || requestId.size() > qz::kRelayRequestIdMaxBytes)
        std::abort();
    if (requestId.front() == ' ' || requestId.back() == ' ')
        std::abort();
    for (const char c : requestId)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::optional<qz::RelayMessage> read = qz::relayReadMessage(message);
    if (qz::isRelayChangedMessage(message) != (read && read->type == "changed"))
        std::abort();
    if (!read)
        return 0;

    // The reader only lets valid UTF-8 through, so writing the members out cannot fail.
    const nlohmann::json written = {{"type", read->type.str()},
                                    {"request_id", read->requestId.str()},
                                    {"photo_uuid", read->photoUuid.str()},
                                    {"kind", read->kind.str()}};
    const std::optional<qz::RelayMessage> again = qz::relayReadMessage(written.dump());
    if (!again || again->type != read->type || again->requestId != read->requestId ||
        again->photoUuid != read->photoUuid || again->kind != read->kind)
        std::abort();

    if (qz::relayRequestIdValid(read->requestId.view()))
        requireHeaderSafe(read->requestId.view());
    (void)qz::relayContentTypeForPath(message);
    return 0;
}
