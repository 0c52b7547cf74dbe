// A bench's relay connected to the tests' loopback account server as the sync context connects
// it: every fetch the server sends over the WebSocket is served through the bench's HTTP client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/account_server.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_relay.h"
#include "sync/qzsync_ws.h"

namespace qz::bench {

// True once the server holds the relay connection of the device with this token.
inline bool connectRelay(test::AccountServer& server, const std::string& token, WsClient& ws, HttpClient& http) {
    const std::string base = server.baseUrl();
    return ws.open(
               server.relayUrl(), token,
               [&http, base, token](std::string_view text) {
                   if (!isRelayChangedMessage(text))
                       handleRelayFetchMessage(text, base, token, http);
               },
               {}) &&
           server.waitForRelay(token, std::chrono::seconds(10));
}

}  // namespace qz::bench
