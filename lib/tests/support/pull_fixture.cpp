#include "support/pull_fixture.h"

#include "camera/qzcamera_context.h"

namespace qz::test {

void PullStoreTest::SetUp() {
    DmTest::SetUp();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(client);
    token = server.addDevice(kAccount, "laptop");
    photos = dir / "Photos";
    std::filesystem::create_directories(photos);
    ASSERT_TRUE(cameraOpen(folder(), "node-1"));
    camera = newCamera();
    ASSERT_FALSE(camera.empty());
}

void PullStoreTest::TearDown() {
    cameraClose();
    DmTest::TearDown();
}

}  // namespace qz::test
