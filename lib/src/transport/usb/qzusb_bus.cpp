// Names of the USB layer's outcomes, for log lines and traces.
#include "transport/usb/qzusb_bus.h"

namespace qz {

const char* usbStatusName(UsbStatus status) {
    switch (status) {
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Timeout: return "timed out";
    case UsbStatus::Stall: return "endpoint stalled";
    case UsbStatus::NoDevice: return "device gone";
    case UsbStatus::Busy: return "busy";
    case UsbStatus::Access: return "no permission";
    case UsbStatus::Error: return "transfer error";
    }
    return "?";
}

}  // namespace qz
