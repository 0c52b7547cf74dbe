// The thin drivers' bodies. Codes are written out here rather than taken from the core, so that a
// wrong code in the core shows as a refused command.
#include "support/thin_bodies.h"

namespace qz::test {

namespace {

constexpr uint16_t kInitiateCapture = 0x100E, kUmcConnect = 0x96FE, kUmcGetExtDeviceInfo = 0x96FD,
                   kUmcControlDevice = 0x96F8;

FakeCameraSetup makerSetup(const char* manufacturer, const std::string& model, uint16_t vendorId,
                           uint32_t vendorExtensionId = 0) {
    FakeCameraSetup setup;
    setup.manufacturer = manufacturer;
    setup.model = model;
    setup.vendorId = vendorId;
    setup.vendorExtensionId = vendorExtensionId;
    setup.serial = "TB0001";
    return setup;
}

}  // namespace

FujifilmBody::FujifilmBody(FujifilmBodyOptions options) : VendorBody(makerSetup("FUJIFILM", "X-T5", 0x04CB)) {
    // Without this option the property is never added, which lets a test meet a body that lacks
    // the counter.
    if (options.listsShutterCount)
        addProperty({.code = kFujifilmShutterCount, .dataType = options.shutterCountType,
                     .current = options.shutterCount, .writable = false});
}

RicohBody::RicohBody(bool refuseCapture) : VendorBody(makerSetup("RICOH IMAGING COMPANY, LTD.", "GR III", 0x25FB)) {
    // The flag is captured by value because the handler runs after the constructor's parameter is
    // gone. When not refusing, the command goes on to the standard answer.
    on(kInitiateCapture, [this, refuseCapture](const FakeCommand& c) {
        return refuseCapture ? fail(kBodyGeneralError) : standard(c);
    });
}

UmcBody::UmcBody(UmcBodyOptions options) : VendorBody(makerSetup("Sony Corporation", options.model, 0x054C, 0x11)) {
    // The first parameter selects the phase. With refusedPhase 2, a connect with 2 gets
    // GeneralError, while 1 and 3 get OK with four zero bytes. Only this field is copied, since
    // options ends with the constructor.
    on(kUmcConnect, [this, refused = options.refusedPhase](const FakeCommand& c) {
        return c.param(0) == refused ? fail(kBodyGeneralError) : ok(std::vector<uint8_t>(4, 0));
    });
    // The payload is ten bytes: a 16-bit 200, then two 32-bit zeros.
    on(kUmcGetExtDeviceInfo, [](const FakeCommand&) { return ok(WireBytes().u16(200).u32(0).u32(0)); });
    // Every control command gets OK whatever its parameters, and nothing is recorded or changed by
    // it.
    on(kUmcControlDevice, [](const FakeCommand&) { return ok(); });
}

}  // namespace qz::test
