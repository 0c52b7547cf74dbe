// Every event reader and the camera property decoder over arbitrary bytes, as events and as stored
// property blobs; the decoder's texts are read to their ends, with too few slots and with enough.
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

    std::vector<const char*> slots(8, nullptr);
    const uint64_t count = tambriCameraSetting(data, size, slots.data(), slots.size());
    if (count > slots.size()) {
        slots.assign(count, nullptr);
        tambriCameraSetting(data, size, slots.data(), slots.size());
    }
    size_t length = 0;
    for (size_t i = 0; i < count && i < slots.size(); ++i)
        length += std::strlen(slots[i]);
    return length == SIZE_MAX ? 1 : 0;
}
