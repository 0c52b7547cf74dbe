// The transport's interfaces: a backend is a source of devices, and each attached device runs a
// handler on a device thread of its own. The handler owns the device's router endpoint, so the
// endpoint, and with it every part the device still owes, ends with the handler on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "router/qzrouter_context.h"

namespace qz {

class TransportDeviceHandler {
public:
    struct Completion {
        uint64_t requestId;
        Status status;
        // A Failed completion that names the folder which kept the work from being done.
        FolderProblem problem = FolderProblem::None;
        String folder = {};
        uint64_t freeBytes = 0;
    };
    struct TickResult {
        std::vector<Completion> completions;  // in the order the requests finished
        int64_t nextWait;                     // nanoseconds the device thread may wait before ticking again
    };

    virtual ~TransportDeviceHandler() = default;
    // The first call on the device thread.
    virtual void start(uint32_t deviceId) = 0;
    // One request taken from the device's mailbox.
    virtual void submit(const RouterRequest& request) = 0;
    virtual TickResult tick(std::chrono::steady_clock::time_point now) = 0;
    // Steady-clock microseconds since which the handler has been waiting on its camera, 0 when not
    // waiting. Called from the backend thread while the device thread runs: must be thread-safe.
    virtual int64_t waitingSince() const { return 0; }

    // Set by the transport, with the device's address, before the device thread starts.
    std::optional<RouterEndpoint> m_endpoint;
};

class TransportBackendSink {
public:
    virtual ~TransportBackendSink() = default;
    // The device id of the device under the key, opening it on first sight; 0 when it cannot be
    // opened now.
    virtual uint32_t deviceAttached(uint64_t key) = 0;
    virtual void deviceDetached(uint64_t key) = 0;
};

class TransportBackend {
public:
    virtual ~TransportBackend() = default;
    // Looks for devices and reports each one seen and each one gone; runs on the backend thread.
    virtual void scan(TransportBackendSink& sink) = 0;
    // The handler of a device first seen under the key, or null when it cannot be opened now.
    virtual std::unique_ptr<TransportDeviceHandler> open(uint64_t key) = 0;
    // Offered every request routed to the backend: 0x100 | status when handled, 0 when not.
    virtual uint32_t submitRequest(std::span<const uint8_t> message);
};

// Runs one device until its mailbox closes; the handler is destroyed here, on the device thread.
void transportRunDevice(uint32_t deviceId, std::unique_ptr<TransportDeviceHandler> handler);

}  // namespace qz
