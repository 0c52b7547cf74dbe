// Maker detection from DeviceInfo: the manufacturer text first (in any case, anywhere in it), then
// the vendor extension id; and the charging-only Nikon body.
#include <gtest/gtest.h>

#include "ptp/qzptp_maker.h"

namespace qz {
namespace {

PtpDeviceInfo info(const char* manufacturer, uint32_t vendorExtensionId, std::vector<uint16_t> operations = {}) {
    PtpDeviceInfo result;
    result.manufacturer = manufacturer;
    result.vendorExtensionId = vendorExtensionId;
    result.operations = std::move(operations);
    return result;
}

TEST(PtpMaker, ManufacturerFirstThenVendorExtension) {
    struct Case {
        const char* manufacturer;
        uint32_t vendorExtensionId;
        PtpMaker maker;
    };
    const Case cases[] = {
        {"Canon Inc.", 0, PtpMaker::Canon},
        {"FUJIFILM", 0, PtpMaker::Fujifilm},
        {"NIKON CORPORATION", 6, PtpMaker::Nikon},
        {"RICOH IMAGING COMPANY, LTD.", 0, PtpMaker::Ricoh},
        {"SIGMA", 0, PtpMaker::Sigma},
        {"Sony Corporation", 0x0B, PtpMaker::Sony},  // the text wins over the id
        {"", 0x11, PtpMaker::Sony},
        {"", 0x0B, PtpMaker::Canon},
        {"", 0x0A, PtpMaker::Nikon},
        {"Acme", 6, PtpMaker::None},
        {"", 0, PtpMaker::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptpDetectMaker(info(c.manufacturer, c.vendorExtensionId)), c.maker) << c.manufacturer;
}

TEST(PtpMaker, NikonWithoutInitiateCaptureLooksSwitchedOff) {
    EXPECT_TRUE(ptpLooksSwitchedOff(info("Nikon", 0, {0x1001, 0x1002})));
    EXPECT_FALSE(ptpLooksSwitchedOff(info("Nikon", 0, {})));
    EXPECT_FALSE(ptpLooksSwitchedOff(info("Nikon", 0, {0x1001, 0x100E})));
    EXPECT_FALSE(ptpLooksSwitchedOff(info("Canon", 0, {0x1001, 0x1002})));
}

}  // namespace
}  // namespace qz
