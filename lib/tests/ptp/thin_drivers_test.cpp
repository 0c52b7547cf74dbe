// The Fujifilm, Ricoh and Umc drivers on a PtpDevice over small simulated bodies: which driver each
// body gets, the Fujifilm shutter count by its data type, refused captures, the Umc handshake
// stopping at a refused phase and the failure line naming the driver, and requests these drivers
// cannot serve.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_sony_driver.h"
#include "ptp/qzptp_thin_drivers.h"
#include "support/body_device.h"
#include "support/device_events.h"
#include "support/log_capture.h"
#include "support/sony_body.h"
#include "support/thin_bodies.h"

namespace qz {
namespace {

using test::FakeCommand;

// Each test hands a simulated body to start(), calls the resulting PtpDevice directly and then
// judges it by its driver's type, by the events that tick() returns and by the commands the body
// recorded. Requests such as capture() report nothing by themselves; their outcome is read from
// the next tick. A test may start several bodies in turn, which replaces body and device, while
// the log keeps collecting over all of them.
constexpr uint16_t kGetPropDesc = 0x1014, kGetPropValue = 0x1015, kUmcConnect = 0x96FE, kUmcExtInfo = 0x96FD;

class ThinDrivers : public testing::Test {
protected:
    // Both pointers are borrowed from the rig, so they are fetched again after every start; one
    // kept from an earlier body must not be used.
    void start(std::unique_ptr<test::VendorBody> made) {
        ASSERT_TRUE(rigged.start(std::move(made)));
        body = rigged.body.get();
        device = rigged.device.get();
    }
    // Ticks just once, so a test using this also demands that the request is finished by the first
    // tick after it was made.
    std::optional<PtpDeviceStatus> finishedNow(uint64_t requestId) {
        return test::finishedStatus(device->tick(std::chrono::steady_clock::now()), requestId);
    }
    // A descriptor request counts as much as a value request, because either one means the driver
    // asked the body about the property.
    size_t propertyReads(uint16_t code) const {
        size_t reads = 0;
        for (const FakeCommand& command : body->commands())
            reads += (command.code == kGetPropDesc || command.code == kGetPropValue) && command.param(0) == code;
        return reads;
    }

    // Declared before the rig, so it is already listening when a device starts and still there
    // when the rig is destroyed.
    test::LogCapture log;
    test::BodyDevice rigged;
    test::VendorBody* body = nullptr;
    PtpDevice* device = nullptr;
};

TEST_F(ThinDrivers, EachBodyGetsItsDriver) {
    start(std::make_unique<test::FujifilmBody>());
    EXPECT_TRUE(dynamic_cast<PtpFujifilmDriver*>(device->driver()));
    start(std::make_unique<test::RicohBody>());
    EXPECT_TRUE(dynamic_cast<PtpRicohDriver*>(device->driver()));
    // Letter case, extra text and the order of the two words make no difference to the choice.
    for (const char* model : {"UMC-R10C", "umc-r10c (v2)", "R10C UMC"}) {
        start(std::make_unique<test::UmcBody>(test::UmcBodyOptions{.model = model}));
        EXPECT_TRUE(dynamic_cast<PtpUmcDriver*>(device->driver())) << model;
    }
    // One of the two words alone is not enough: the first name lacks R10C, the second lacks UMC,
    // and both bodies fall to the Sony driver.
    for (const char* model : {"UMC-S3C", "ILCE-R10C"}) {
        start(std::make_unique<test::UmcBody>(test::UmcBodyOptions{.model = model}));
        EXPECT_TRUE(dynamic_cast<PtpSonyDriver*>(device->driver())) << model;
    }
}

TEST_F(ThinDrivers, TheFujifilmShutterCountIsReadOnlyAsAnUnsignedListedProperty) {
    // The first two cases hold the same number and differ only in data type, so the type alone
    // decides whether 4321 or nothing comes back.
    const struct {
        const char* name;
        test::FujifilmBodyOptions options;
        std::optional<uint64_t> count;
    } cases[] = {
        {"UINT32", {.shutterCountType = 0x0006, .shutterCount = 4321}, 4321},
        {"INT32", {.shutterCountType = 0x0005, .shutterCount = 4321}, std::nullopt},
        {"unlisted", {.listsShutterCount = false}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(std::make_unique<test::FujifilmBody>(c.options));
        EXPECT_EQ(device->shutterCount(), c.count);
        // An empty count could also follow from a failed read, so this checks that an unlisted
        // property is not even asked for.
        if (!c.options.listsShutterCount) {
            EXPECT_EQ(propertyReads(test::kFujifilmShutterCount), 0u);
        }
    }
}

TEST_F(ThinDrivers, CapturesFinishByTheBodysAnswer) {
    start(std::make_unique<test::FujifilmBody>());
    device->capture(1);
    EXPECT_EQ(finishedNow(1), PtpDeviceStatus::OK);
    EXPECT_TRUE(device->readProperties().empty());
    EXPECT_FALSE(device->downloadObject(1));
    // The two Ricoh bodies differ only in this flag, so FAILED and OK can only stem from the
    // body's answer.
    start(std::make_unique<test::RicohBody>(true));
    device->capture(2);
    EXPECT_EQ(finishedNow(2), PtpDeviceStatus::FAILED);
    start(std::make_unique<test::RicohBody>(false));
    device->capture(3);
    EXPECT_EQ(finishedNow(3), PtpDeviceStatus::OK);
}

TEST_F(ThinDrivers, WhatTheyCannotServeIsUnsupportedAtOnce) {
    start(std::make_unique<test::UmcBody>());
    device->capture(1);
    device->autofocus(2);
    device->setProperty(3, CameraProperty::Iso, CameraPropertyTarget{String("100"), std::nullopt});
    device->cancel(1);
    const std::vector<PtpDeviceEvent> events = device->tick(std::chrono::steady_clock::now());
    // Requests 1, 2 and 3 give one event each; the cancel of request 1 adds none and does not
    // change its status.
    ASSERT_EQ(events.size(), 3u);
    for (const PtpDeviceEvent& event : events)
        EXPECT_EQ(event.status, PtpDeviceStatus::UNSUPPORTED);
    start(std::make_unique<test::RicohBody>());
    device->autofocus(4);
    EXPECT_EQ(finishedNow(4), PtpDeviceStatus::UNSUPPORTED);
}

// A handshake that fails says on which driver and body.
TEST_F(ThinDrivers, AFailedHandshakeNamesTheDriverAndTheBody) {
    start(std::make_unique<test::SonyBody>(test::SonyBodyOptions{.refusedPhase = 2}));
    EXPECT_EQ(log.count("[WARNING] ptp: vendor connect handshake failed (Sony driver, Sony Corporation ILCE-7M4)"),
              1u);
    start(std::make_unique<test::UmcBody>(test::UmcBodyOptions{.refusedPhase = 1}));
    EXPECT_EQ(log.count("[WARNING] ptp: vendor connect handshake failed (Umc driver, Sony Corporation UMC-R10C)"),
              1u);
    // One line for each of the two bodies makes two, so neither failure was logged again in
    // another wording.
    EXPECT_EQ(log.count("handshake failed"), 2u);
}

TEST_F(ThinDrivers, TheUmcHandshakeStopsAtARefusedPhase) {
    start(std::make_unique<test::UmcBody>());
    EXPECT_EQ(body->commandsOf(kUmcConnect).size(), 3u);
    EXPECT_EQ(body->commandsOf(kUmcExtInfo).at(0).params, std::vector<uint32_t>{200});
    EXPECT_EQ(body->commandsOf(kUmcConnect).at(1).params, (std::vector<uint32_t>{2, 0xDA01, 0xDA01}));
    start(std::make_unique<test::UmcBody>(test::UmcBodyOptions{.refusedPhase = 2}));
    // The refused command is recorded too: phase 1 and the refused phase 2 make two, and the third
    // connect is not sent. The ext info request is missing as well, so it depends on phase 2
    // having succeeded.
    EXPECT_EQ(body->commandsOf(kUmcConnect).size(), 2u);
    EXPECT_TRUE(body->commandsOf(kUmcExtInfo).empty());
    EXPECT_TRUE(log.contains("ptp: vendor connect handshake failed"));
}

}  // namespace
}  // namespace qz
