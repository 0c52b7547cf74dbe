// A USB camera holding a memory card, through qzlib.h: the core opens with the camera attached and
// registered, a card request to its device completes once, and the core closes cleanly.
#include <gtest/gtest.h>

#include "support/card_camera.h"
#include "support/requests.h"

namespace qz::test {
namespace {

using CardCamera = CardCameraTest;

TEST_F(CardCamera, AttachesAndAnswersAScanOfItsCardOnce) {
    camera->addStorage(0x00010001);
    const uint32_t folder = camera->addFolder(0x00010001, 0, "DCIM");
    camera->addFile(0x00010001, folder, {"IMG_0001.JPG", fakeObjectBytes(1, 2000), 0x3801, "20260314T101530"});
    EXPECT_NE(device, 0u);
    EXPECT_EQ(cameraUuid.size(), 36u);
    EXPECT_EQ(texts("SELECT serial FROM cameras"), "CARD0001");

    const uint64_t scan = sendAndWait(requestMessage(ScanCardT{}, device));
    closeCore();
    EXPECT_EQ(recorder.completionsOf(scan).size(), 1u);
    EXPECT_EQ(camera->openHandles(), 0);
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_EQ(recorder.invalidCount(), 0);
}

}  // namespace
}  // namespace qz::test
