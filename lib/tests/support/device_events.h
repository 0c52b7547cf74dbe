// Reading what a PtpDevice's tick or drain handed back, for the driver tests that call the device
// directly.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ptp/qzptp_device.h"

namespace qz::test {

// The status the request finished with among the events; none when it did not finish there.
inline std::optional<PtpDeviceStatus> finishedStatus(const std::vector<PtpDeviceEvent>& events, uint64_t requestId) {
    for (const PtpDeviceEvent& event : events)
        if (event.kind == PtpDeviceEvent::Finished && event.requestId == requestId)
            return event.status;
    return std::nullopt;
}

}  // namespace qz::test
