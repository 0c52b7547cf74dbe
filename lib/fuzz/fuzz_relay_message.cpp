// libFuzzer target over the relay's message scanner. Beyond "no crash", it checks that every value
// read lies inside the message and holds no quotation mark, that a change notice is exactly a
// "type" of "changed", and that an accepted request id is 1 to 128 bytes of visible ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/qzsync_relay.h"

namespace {

void requireValue(std::string_view message, std::string_view value) {
    if (value.empty())
        return;
    if (value.data() < message.data() || value.data() + value.size() > message.data() + message.size())
        std::abort();
    if (value.find('"') != std::string_view::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    for (const std::string_view key : {"type", "request_id", "photo_uuid", "kind", ""})
        requireValue(message, qz::relayMessageString(message, key));
    // A key of the input's own: its first line, when short.
    const std::string_view firstLine = message.substr(0, message.find('\n'));
    if (firstLine.size() <= 32)
        requireValue(message, qz::relayMessageString(message, firstLine));

    if (qz::isRelayChangedMessage(message) != (qz::relayMessageString(message, "type") == "changed"))
        std::abort();
    const std::string_view requestId = qz::relayMessageString(message, "request_id");
    if (qz::relayRequestIdValid(requestId)) {
        if (requestId.empty() || requestId.size() > qz::kRelayRequestIdMaxBytes)
            std::abort();
        for (const char c : requestId)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
                std::abort();
    }
    (void)qz::relayContentTypeForPath(message);
    return 0;
}
