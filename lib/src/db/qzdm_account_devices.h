// The account's devices as the server lists them, with the camera names each one reports. The
// list is replaced as a whole and only when it differs, so an unchanged listing writes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

struct AccountDeviceT {
    String device_id;
    String name;
    String platform;
    bool live = false;  // connected now
    bool reports_cameras = false;
    std::vector<String> cameras;  // in the order the device reports them
    int64_t paired_at = 0;
    int64_t last_seen_at = 0;
    int64_t held_originals = 0;
    int64_t held_original_bytes = 0;
    int64_t held_displays = 0;

    friend bool operator==(const AccountDeviceT&, const AccountDeviceT&) = default;
};

// Replaces the stored list when it differs from the given one; all or nothing.
bool dmSetAccountDevices(const std::vector<AccountDeviceT>& devices);
std::vector<AccountDeviceT> dmListAccountDevices();

}  // namespace qz
