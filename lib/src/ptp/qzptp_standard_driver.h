// The driver for cameras of no known maker: standard operations only. Nine camera properties map
// onto standard device properties; standard enumerated values get the program's wire ids, other
// values their decimal text; new pictures are announced from the ObjectAdded event.
#pragma once

#include <array>
#include <cstdint>

#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_value.h"

namespace qz {

struct PtpSimpleBinding {
    CameraProperty property;
    uint16_t devicePropertyCode;
    uint8_t numeric;  // the values are numbers and a raw target picks the nearest
};

extern const std::array<PtpSimpleBinding, 9> SIMPLE_BINDINGS;

struct PtpStandardWireId {
    uint16_t devicePropertyCode;
    int64_t value;
    const char* id;
};

// Grouped by property; each group holds the values 1, 2, 3... in order.
extern const std::array<PtpStandardWireId, 24> STANDARD_WIRE_IDS;

// The wire id of a device property's value: a text is its own id; a standard enumerated value has
// its id from STANDARD_WIRE_IDS; any other integer is its signed decimal text; anything else "".
String ptpStandardValueId(uint16_t devicePropertyCode, const PtpValue& value);

class PtpStandardDriver final : public PtpDriver {
public:
    using PtpDriver::PtpDriver;

    bool connect() override { return true; }  // no handshake
    void disconnect() override {}
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override;
    void cancel(uint64_t) override {}
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) override;

private:
    String choiceLabel(const PtpSimpleBinding& binding, const PtpValue& value, const String& id) const;
};

}  // namespace qz
