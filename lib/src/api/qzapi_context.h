// The api component: opens the core's components in one fixed order and closes them in exactly
// the reverse order, and takes in every request the host sends. A failed open never leaves a
// half-open core: every component is closed again and the context cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/qzcore_log.h"
#include "core/qzcore_string.h"

namespace qz {

inline constexpr std::string_view VERSION = "0.1.0";
inline constexpr std::string_view PLATFORM = "Linux";       // the start log line
inline constexpr std::string_view PLATFORM_SLUG = "linux";  // the node record

using EventSink = std::function<void(const uint8_t*, size_t)>;

// The core's own copy of the host's open options.
struct ApiOptions {
    String appName;
    String dataDir;
    String photoDir;
    uint32_t transportFlags = 0;
    LogSink logFunction;      // empty: the built-in log file
    EventSink eventFunction;  // empty: no host callback
    String serverUrl;
    String token;
    String nodeUuid;
    String deviceName;
    uint8_t syncLevel = 0;
    String serverLetter;
    String accountId;
};

std::string_view apiVersion();

// Opens the core. False, with every component closed again, when a step fails; false with the
// running core left untouched when it is already open. Main thread only.
bool apiOpen(const ApiOptions& options);

// Closes the core; nothing happens when it is not open. Main thread only.
void apiClose();

// True while the core is open and takes requests.
bool apiAcceptsRequests();

// Paths of the open core; empty while it is closed.
String apiLogPath();
String apiDbPath();

}  // namespace qz
