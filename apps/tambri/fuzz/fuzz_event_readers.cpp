// Every event reader and the camera property decoder over arbitrary bytes, as events and as stored
// property blobs; the texts handed back are read to their ends, the decoder's with too few slots
// and with enough.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/event_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tambriEventIsAttach(data, size);
    (void)tambriEventIsDetach(data, size);
    (void)tambriEventIsConnecting(data, size);
    (void)tambriEventIsResync(data, size);
    (void)tambriEventDeviceId(data, size);
    (void)tambriEventCompletedRequest(data, size);
    (void)tambriEventCameraRowid(data, size);
    // The texts handed back are read to their ends.
    size_t length = 0;
    const char* folder = nullptr;
    if (tambriEventPhotoFolder(data, size, &folder, nullptr, nullptr, nullptr))
        length += std::strlen(folder);
    if (tambriEventDataFolder(data, size, &folder, nullptr, nullptr))
        length += std::strlen(folder);
    if (const char* lost = tambriEventLostFrame(data, size))
        length += std::strlen(lost);

    std::vector<const char*> slots(8, nullptr);
    const uint64_t count = tambriCameraSetting(data, size, slots.data(), slots.size());
    if (count > slots.size()) {
        slots.assign(count, nullptr);
        tambriCameraSetting(data, size, slots.data(), slots.size());
    }
    for (size_t i = 0; i < count && i < slots.size(); ++i)
        length += std::strlen(slots[i]);
    return length == SIZE_MAX ? 1 : 0;
}
