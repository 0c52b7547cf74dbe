// The card camera fixture: the fake bus's backend installed for the core's transport, a scan
// asked for so that the camera attaches at once rather than at the next periodic scan.
#include "support/card_camera.h"

#include <string>

#include "support/requests.h"
#include "transport/qztransport_context.h"

namespace qz::test {

FakeCameraSetup CardCameraTest::cardCameraSetup() {
    FakeCameraSetup setup;
    setup.vendorId = 0x054C;
    setup.model = "Card Camera";
    setup.serial = "CARD0001";
    return setup;
}

CardCameraTest::CardCameraTest(FakeCameraSetup setup) : camera(rig.bus.plug(std::move(setup))) {}

void CardCameraTest::SetUp() {
    transportUseBackend(&rig.backend);
    ASSERT_NO_FATAL_FAILURE(FileImportTest::SetUp());
    const uint64_t scan = sendAndWait(requestMessage(ScanDevicesT{}));
    ASSERT_NE(scan, 0u);
    ASSERT_TRUE(recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::CameraRowid) {
                device = event.device;
                cameraRowid = event.rowid;
                return true;
            }
        return false;
    })) << "the card camera did not attach";
    cameraUuid = texts("SELECT uuid FROM cameras WHERE id = " + std::to_string(cameraRowid));
    ASSERT_FALSE(cameraUuid.empty());
}

void CardCameraTest::TearDown() {
    FileImportTest::TearDown();
    transportUseBackend(nullptr);
}

uint64_t CardCameraTest::sendAndWait(const std::vector<uint8_t>& message) {
    const uint64_t id = qzSendRequest(message.data(), message.size());
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(id == 0 || recorder.waitForCompletion(id)) << "request " << id << " did not complete";
    return id;
}

void CardCameraTest::closeCore() { qzClose(); }

}  // namespace qz::test
