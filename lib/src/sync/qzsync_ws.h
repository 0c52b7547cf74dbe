// The relay's WebSocket: while open, a connection thread keeps one connection to the server up,
// watches it for silence, and after it ends tries again with a doubling back-off. Text messages
// reach one handler one at a time, in order; a second handler hears exactly one true when a
// connection opens and one false when it ends. close returns only once no handler runs or can.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

// The clock of the connection thread. Tests shorten these; the defaults are the product's.
struct WsTimings {
    uint32_t deadAfterMs = 90'000;    // no message for this long: the connection is dead
    uint32_t watchEveryMs = 5'000;    // how often the connection thread looks for silence
    uint32_t firstRetryMs = 1'000;    // the wait after a failed attempt, doubled after each
    uint32_t longestRetryMs = 32'000;
    uint32_t longAttemptMs = 10'000;  // an attempt that lasted this long is followed by the first wait
};

// A message above this ends the connection (the server is then sent close code 1009).
inline constexpr uint64_t kWsMessageLimitBytes = uint64_t(1) << 20;

// A text message; the view is valid only during the call.
using WsMessageHandler = std::function<void(std::string_view)>;
// true when a connection opened, false when it ended.
using WsConnectionHandler = std::function<void(bool)>;

class WsClient {
public:
    virtual ~WsClient() = default;  // an open client is closed first

    // Starts the connection thread and returns at once. url is "ws://" or "wss://" with host,
    // optional port and path; the token goes in "Authorization: Bearer" of the upgrade, never in
    // the address. False, starting nothing, for an empty url (silently), when already open, and for
    // plain ws to another computer than this one (WARNING). Any other address is taken: a bad one is
    // logged at WARNING on every attempt.
    // Both handlers run on the client's threads with no lock of the client held and must not call
    // open or close of this client.
    virtual bool open(std::string_view url, std::string_view bearerToken, WsMessageHandler onMessage,
                      WsConnectionHandler onConnectionChange) = 0;
    // Queues one text message on the open connection. False when none is open or the text is not
    // UTF-8; true means queued, not delivered (a failed send is logged at WARNING).
    virtual bool sendText(std::string_view text) = 0;
    virtual bool isConnected() = 0;
    // Stops the connection thread and ends the connection with close code 1000. Waits for a message
    // handler in progress to return; after it, no handler runs. Tells false once when a connection
    // was still open. A client that is not open does nothing.
    virtual void close() = 0;
};

// An empty pointer when no client can be made. caFile names PEM certificates to trust in place of
// the system's, for tests against a private authority; empty for the system's.
std::unique_ptr<WsClient> makeWsClient(WsTimings timings = {}, const String& caFile = {});

}  // namespace qz
