// Which maker a camera is, told from its DeviceInfo, and the driver that serves each maker. This is
// the one place where drivers are chosen; a camera of no known maker gets the standard driver.
#pragma once

#include <memory>
#include <string_view>

#include "ptp/qzptp_dataset.h"

namespace qz {

class PtpDevice;
class PtpDriver;

enum class PtpMaker : uint8_t { None, Canon, Fujifilm, Nikon, Ricoh, Sigma, Sony };

// By the manufacturer text first (ASCII letters in any case, anywhere in it), then by the vendor
// extension id (0x11 Sony, 0x0B Canon, 0x0A Nikon).
PtpMaker ptpDetectMaker(const PtpDeviceInfo& deviceInfo);

// A Nikon body that lists operations but not InitiateCapture is switched off and only charging.
bool ptpLooksSwitchedOff(const PtpDeviceInfo& deviceInfo);
// The INFO line for such a body, named by its model, whichever layer turns it away.
void ptpLogSwitchedOff(std::string_view model);

// The maker's name in log lines ("Nikon"); "no known maker" for none.
std::string_view ptpMakerName(PtpMaker maker);
// The name of the driver ptpMakeDriver builds for the maker and body ("Nikon", "Umc", "standard").
std::string_view ptpDriverName(PtpMaker maker, const PtpDeviceInfo& deviceInfo);

// The driver for the maker, built on the device; building sends nothing to the camera.
std::unique_ptr<PtpDriver> ptpMakeDriver(PtpMaker maker, PtpDevice& device);

}  // namespace qz
