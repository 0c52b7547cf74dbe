// libFuzzer target over the readers of the account's device listing and of a photo's holders. Beyond
// "no crash", what they keep stays within the limits: at most 256 devices with an id and at most 64
// camera names each, at most 1024 holders with an id, their kinds in byte order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/qzsync_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (const auto devices = qz::pull::readDevices(body)) {
        if (devices->size() > qz::kDeviceLimit)
            std::abort();
        for (const qz::AccountDeviceT& device : *devices)
            if (device.device_id.empty() || device.cameras.size() > qz::kDeviceCameraLimit)
                std::abort();
    }
    if (const auto holders = qz::pull::readHolders(body)) {
        if (holders->size() > qz::kHolderLimit)
            std::abort();
        for (size_t i = 0; i < holders->size(); ++i)
            if ((*holders)[i].device_id.empty() || (i > 0 && (*holders)[i].kind < (*holders)[i - 1].kind))
                std::abort();
    }
    return 0;
}
