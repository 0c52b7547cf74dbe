// The transport: owns the camera backends and runs every attached camera on a thread of its own.
// Each backend has a router endpoint and a backend thread that scans at least once a second;
// each device it reports gets a device id (from 1, never reused while open), an endpoint and a
// device thread. Backend threads join their device threads; the closer joins the backend threads.
#pragma once

#include <cstdint>

#include "ptp/qzptp_session.h"
#include "transport/qztransport_handler.h"

namespace qz {

inline constexpr uint32_t TRANSPORT_NO_BACKENDS = 1;
inline constexpr uint32_t TRANSPORT_VIRTUAL_CAMERAS = 2;

// Starts the backend threads; always true. An explicit backend is used as given and stays the
// caller's; otherwise the flags choose: bit 0 none, bit 1 the virtual cameras, else USB cameras.
bool transportOpen(uint32_t flags, TransportBackend* explicitBackend);

// Tests: the backend (still the caller's) later opens without an explicit one use; nullptr: the flags.
void transportUseBackend(TransportBackend* backend);

// Stops and joins every backend thread (and so every device thread). On the main thread it runs
// the main-thread queue in 10 ms steps while it waits, so backends waiting on it can finish.
void transportClose();

// Wakes a cold body by connecting a temporary PTP device over the executor once, and logs how long
// that took. Opens the PTP component for the call when it is not open. Main thread (the USB backend,
// before it opens the executor it keeps).
void transportSettleColdBody(PtpExecutor& executor);

}  // namespace qz
