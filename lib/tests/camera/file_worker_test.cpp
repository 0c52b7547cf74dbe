// The file-import worker: a standing stop ends a scan "stopped", queuing a scan clears the stop,
// and closing stops the running job, drops the queued ones and leaves the worker free to start
// again on the next job.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_import_jobs.h"
#include "db/qzdm_imports.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class FileWorker : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        folder = String(files.str());
        for (int i = 0; i < 200; ++i)
            test::writeFile(files / ("IMG_" + std::to_string(i) + ".JPG"), "not really a JPEG");
    }
    void TearDown() override {
        cameraFilesClose();
        test::DmTest::TearDown();
    }

    // Waits for the source's state to become `expected`.
    bool waitForState(const std::string& expected) const {
        return test::waitUntil([&] { return dmGetImportScanState(folder).value_or(String()) == expected; });
    }

    test::TempDir files;
    String folder;
};

TEST_F(FileWorker, AStandingStopEndsAScanAndQueuingAScanClearsIt) {
    cameraStopFileImport(folder);
    EXPECT_TRUE(stopRequested(folder));
    scanSource(folder, false);
    EXPECT_EQ(dmGetImportScanState(folder).value_or(String()), "stopped");
    EXPECT_TRUE(dmListImportObjects(folder).empty());

    cameraScanFiles(folder, false);
    EXPECT_FALSE(stopRequested(folder));
    EXPECT_TRUE(waitForState("done"));
    EXPECT_EQ(dmListImportObjects(folder).size(), 200u);
}

TEST_F(FileWorker, AStandingStopLeavesEveryObjectOfAnImportAsItWas) {
    scanSource(folder, false);
    cameraStopFileImport(folder);
    importFromSource(folder, {}, false, String(), false);
    for (const ImportObjectT& object : dmListImportObjects(folder))
        EXPECT_EQ(object.state, "new") << object.key.view();
}

TEST_F(FileWorker, ClosingEndsTheRunningScanAndANewJobStartsAgain) {
    for (int i = 0; i < 20; ++i)
        cameraScanFiles(folder, false);
    cameraFilesClose();
    // Whatever ran was stopped or done: no listing is left "scanning", and nothing runs any more.
    const String state = dmGetImportScanState(folder).value_or(String());
    EXPECT_TRUE(state == "stopped" || state == "done" || state.empty()) << state.view();
    EXPECT_FALSE(stopRequested(folder));

    cameraScanFiles(folder, false);
    EXPECT_TRUE(waitForState("done"));
    EXPECT_EQ(dmListImportObjects(folder).size(), 200u);
}

}  // namespace
}  // namespace qz
