#include "support/pull_fixture.h"

#include "camera/qzcamera_context.h"
#include "sync/qzsync_context.h"

namespace qz::test {

void PullStoreTest::SetUp() {
    DmTest::SetUp();
    // A pass here follows the last at once: a file's next try is not held back between them, nor a
    // try at a server in trouble.
    SyncTimings timings;
    timings.missRetryPause = std::chrono::milliseconds(0);
    timings.notThereRetryPause = std::chrono::milliseconds(0);
    timings.troubleRetryPause = std::chrono::milliseconds(0);
    syncSetTimingsForTests(timings);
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
    syncSetTimingsForTests({});
    DmTest::TearDown();
}

}  // namespace qz::test
