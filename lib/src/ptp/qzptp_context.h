// The PTP component's one process-wide context: an opened flag, the wire-trace flag, and the
// device profile layers, read from the profile folder once, on the first profile asked for after
// open, and kept until close. Open and close run when no device thread runs.
#pragma once

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_profile.h"

namespace qz {

// Always true; opening twice is reported as a failed expectation and carries on.
bool ptpOpen(bool wireTrace);
bool ptpIsOpen();
// The flag given to ptpOpen; false while closed.
bool ptpWireTraceEnabled();
// Drops the loaded layers, so that the next open reads the folder again. Nothing when closed.
void ptpClose();

// The profile composed for the device: the standard layer and the layers that match it. The first
// call after open loads the folder (the others wait for it); any device thread may call it.
PtpProfile ptpComputeProfile(const PtpDeviceInfo& deviceInfo);

}  // namespace qz
