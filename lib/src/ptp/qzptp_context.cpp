// The PTP context. The mutex guards only the one-time load; once loaded, the layers do not change
// until ptpClose, so profiles are resolved outside it.
#include "ptp/qzptp_context.h"

#include <mutex>

#include "core/qzcore_log.h"
#include "ptp/qzptp_profile_folder.h"

namespace qz {

namespace {

struct PtpContext {
    bool opened = false;
    bool profilesLoaded = false;
    PtpProfileLayers profiles;
    std::mutex loadMutex;
    bool wireTrace = false;
};

PtpContext ctx;

}  // namespace

bool ptpOpen(bool wireTrace) {
    QZ_ASSERT(ctx.opened == false);
    if (!ctx.opened) {
        // Layers a profile asked for while closed may have loaded; an open always reads afresh.
        std::lock_guard lock(ctx.loadMutex);
        ctx.profiles = PtpProfileLayers{};
        ctx.profilesLoaded = false;
    }
    ctx.opened = true;
    ctx.wireTrace = wireTrace;
    return true;
}

bool ptpIsOpen() { return ctx.opened; }

bool ptpWireTraceEnabled() { return ctx.opened && ctx.wireTrace; }

void ptpClose() {
    if (!ctx.opened)
        return;
    std::lock_guard lock(ctx.loadMutex);
    ctx.profiles = PtpProfileLayers{};
    ctx.profilesLoaded = false;
    ctx.wireTrace = false;
    ctx.opened = false;
}

PtpProfile ptpComputeProfile(const PtpDeviceInfo& deviceInfo) {
    QZ_ASSERT(ctx.opened);
    {
        std::lock_guard lock(ctx.loadMutex);
        if (!ctx.profilesLoaded) {
            if (std::optional<std::filesystem::path> folder = ptpFindProfileFolder())
                ctx.profiles = ptpLoadProfileFolder(*folder);
            ctx.profilesLoaded = true;
        }
    }
    return ptpResolveProfile(ctx.profiles.standard, ctx.profiles.layers, deviceInfo);
}

}  // namespace qz
