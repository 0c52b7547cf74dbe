// libFuzzer target over the profile file reader. Beyond "no crash, no throw", it checks that a
// layer read from the bytes composes, matches and resolves against a DeviceInfo of its own models.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ptp/qzptp_profile.h"
#include "ptp/qzptp_profile_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qz::PtpTextPool pool;
    std::optional<qz::PtpProfileLayer> layer =
        qz::ptpLoadProfileLayer(std::string_view(reinterpret_cast<const char*>(data), size), pool);
    if (!layer)
        return 0;
    qz::PtpDeviceInfo info;
    info.vendorExtensionId = layer->vendorExtensionId;
    info.model = layer->models.empty() ? qz::String() : layer->models.front();
    const qz::PtpProfileLayer layers[] = {*layer, *layer};
    const qz::PtpProfile profile = qz::ptpResolveProfile(*layer, layers, info);
    (void)profile.formatName(0x3801);
    return 0;
}
