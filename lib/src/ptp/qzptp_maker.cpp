// Maker detection and the driver choice: each known maker's bodies run on that maker's driver,
// every other camera on the standard driver, which needs nothing beyond ISO 15740.
#include "ptp/qzptp_maker.h"

#include <algorithm>
#include <string_view>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "ptp/qzptp_canon_driver.h"
#include "ptp/qzptp_nikon_driver.h"
#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_sigma_driver.h"
#include "ptp/qzptp_sony_driver.h"
#include "ptp/qzptp_standard_driver.h"
#include "ptp/qzptp_thin_drivers.h"

namespace qz {

namespace {

// Only `text` is folded, so the needle must already be lower case: "NIKON CORPORATION" matches
// "nikon", but a needle written "Nikon" would match nothing.
bool containsFolded(const String& text, std::string_view lowerNeedle) {
    return strToLower(text).view().find(lowerNeedle) != std::string_view::npos;
}

}  // namespace

// The text outranks the id: a body whose manufacturer reads "Sony" is Sony even with id 0x0A.
// Fujifilm, Ricoh and Sigma have no id in the switch, so without their name in the text they end
// as None.
PtpMaker ptpDetectMaker(const PtpDeviceInfo& deviceInfo) {
    static constexpr std::pair<std::string_view, PtpMaker> BY_MANUFACTURER[] = {
        {"canon", PtpMaker::Canon}, {"fujifilm", PtpMaker::Fujifilm}, {"nikon", PtpMaker::Nikon},
        {"ricoh", PtpMaker::Ricoh}, {"sigma", PtpMaker::Sigma},       {"sony", PtpMaker::Sony},
    };
    // The first entry found wins, so table order decides for a text that holds two of the names.
    for (const auto& [name, maker] : BY_MANUFACTURER)
        if (containsFolded(deviceInfo.manufacturer, name))
            return maker;
    switch (deviceInfo.vendorExtensionId) {
        case 0x11: return PtpMaker::Sony;
        case 0x0B: return PtpMaker::Canon;
        case 0x0A: return PtpMaker::Nikon;
        default: return PtpMaker::None;
    }
}

bool ptpLooksSwitchedOff(const PtpDeviceInfo& deviceInfo) {
    const std::vector<uint16_t>& operations = deviceInfo.operations;
    // An empty operation list proves nothing about the power state, so it does not count as
    // switched off.
    return ptpDetectMaker(deviceInfo) == PtpMaker::Nikon && !operations.empty() &&
           std::find(operations.begin(), operations.end(), PtpOperation::INITIATE_CAPTURE) == operations.end();
}

void ptpLogSwitchedOff(std::string_view model) {
    logPrintf(QZ_LOG_INFO, "ptp: {} appears to be switched off (charging over USB) - ignoring until it is powered on",
              model);
}

// The views point at string literals and stay valid after the call.
std::string_view ptpMakerName(PtpMaker maker) {
    switch (maker) {
        case PtpMaker::Canon: return "Canon";
        case PtpMaker::Fujifilm: return "Fujifilm";
        case PtpMaker::Nikon: return "Nikon";
        case PtpMaker::Ricoh: return "Ricoh";
        case PtpMaker::Sigma: return "Sigma";
        case PtpMaker::Sony: return "Sony";
        case PtpMaker::None: break;
    }
    return "no known maker";
}

// Repeats the choice ptpMakeDriver makes, Umc test included. A change to one must be made in the
// other, or the name no longer tells which driver runs.
std::string_view ptpDriverName(PtpMaker maker, const PtpDeviceInfo& deviceInfo) {
    if (maker == PtpMaker::None)
        return "standard";
    if (maker == PtpMaker::Sony && ptpIsUmcModel(deviceInfo.model))
        return "Umc";
    return ptpMakerName(maker);
}

// The driver keeps a reference to `device`, so the device must outlive it. None leaves the switch
// and gets the standard driver, so the result is never null.
std::unique_ptr<PtpDriver> ptpMakeDriver(PtpMaker maker, PtpDevice& device) {
    switch (maker) {
        case PtpMaker::Nikon:
            return std::make_unique<PtpNikonDriver>(device);
        case PtpMaker::Canon:
            return std::make_unique<PtpCanonDriver>(device);
        case PtpMaker::Fujifilm:
            return std::make_unique<PtpFujifilmDriver>(device);
        case PtpMaker::Ricoh:
            return std::make_unique<PtpRicohDriver>(device);
        case PtpMaker::Sony:
            // The model decides between the two Sony drivers, so the device must have its
            // DeviceInfo before the driver is made.
            if (ptpIsUmcModel(device.deviceInfo().model))
                return std::make_unique<PtpUmcDriver>(device);
            return std::make_unique<PtpSonyDriver>(device);
        case PtpMaker::Sigma:
            return std::make_unique<PtpSigmaDriver>(device);
        case PtpMaker::None:
            break;
    }
    return std::make_unique<PtpStandardDriver>(device);
}

}  // namespace qz
