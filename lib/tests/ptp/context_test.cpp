// The PTP context: where the profile folder is found ($QZ_PTP_DATA, then ./lib/data/ptp, then the
// build's default), which files of it are read, that the folder is read once per open however many
// cameras connect at once, and the expectations of open and compute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ptp/qzptp_context.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr const char* STANDARD = "name = \"standard\"\nresponse = [{ code = 0x2001, name = \"OK\" }]\n";

// A layer that every camera matches and that leaves a trait to tell it was read.
std::string markerLayer(const std::string& trait) {
    return "name = \"" + trait + "\"\ntraits = [\"" + trait + "\"]\n[match]\nmodels = [\"*\"]\n";
}

class PtpContext : public testing::Test {
protected:
    void SetUp() override {
        m_oldFolder = fs::current_path();
        fs::current_path(m_workFolder.path());  // a current folder without lib/data/ptp
        unsetenv("QZ_PTP_DATA");
        ptpOpen(false);
    }
    void TearDown() override {
        ptpClose();
        unsetenv("QZ_PTP_DATA");
        fs::current_path(m_oldFolder);
    }

    void useFolder(const fs::path& folder) { setenv("QZ_PTP_DATA", folder.c_str(), 1); }
    PtpProfile profile() { return ptpComputeProfile(PtpDeviceInfo{}); }

    test::LogCapture log;
    test::TempDir data;
    test::TempDir m_workFolder;
    fs::path m_oldFolder;
};

TEST_F(PtpContext, EnvironmentFolderIsReadWithItsSubfolders) {
    test::writeFile(data / "standard.toml", STANDARD);
    test::writeFile(data / "nested" / "deeper" / "x.toml", markerLayer("nested"));
    test::writeFile(data / "Canon.TOML", markerLayer("upper-case"));
    test::writeFile(data / "notes.txt", markerLayer("text"));
    useFolder(data.path());

    const PtpProfile composed = profile();
    EXPECT_EQ(composed.responseName(0x2001), "OK");
    EXPECT_TRUE(composed.hasTrait("nested"));
    EXPECT_FALSE(composed.hasTrait("upper-case"));
    EXPECT_FALSE(composed.hasTrait("text"));
    EXPECT_EQ(log.count("[INFO] ptp: loaded 1 vendor/model profile layer(s)"), 1u);
}

TEST_F(PtpContext, EnvironmentFolderWithoutStandardGivesWayToTheCurrentFolder) {
    test::writeFile(data / "a.toml", markerLayer("environment"));
    test::writeFile(m_workFolder / "lib" / "data" / "ptp" / "standard.toml", STANDARD);
    test::writeFile(m_workFolder / "lib" / "data" / "ptp" / "b.toml", markerLayer("current"));
    useFolder(data.path());

    const PtpProfile composed = profile();
    EXPECT_TRUE(composed.hasTrait("current"));
    EXPECT_FALSE(composed.hasTrait("environment"));
}

TEST_F(PtpContext, StandardThatIsAFolderDoesNotQualify) {
    fs::create_directories(data / "standard.toml");
    test::writeFile(data / "a.toml", markerLayer("environment"));
    useFolder(data.path());

    // Neither this folder nor the current one qualifies: the build's default folder is read.
    const PtpProfile composed = profile();
    EXPECT_FALSE(composed.hasTrait("environment"));
    EXPECT_EQ(composed.responseName(0x2001), "OK");
    ASSERT_NE(composed.operation(0x1001), nullptr);
    EXPECT_EQ(composed.operation(0x1001)->name, "GetDeviceInfo");
}

TEST_F(PtpContext, FileThatFailsToParseIsReportedOnceAndTheOthersLoad) {
    test::writeFile(data / "standard.toml", STANDARD);
    test::writeFile(data / "broken.toml", "[[operation]]\nname = \"no code\"\n");
    test::writeFile(data / "good.toml", markerLayer("good"));
    useFolder(data.path());

    EXPECT_TRUE(profile().hasTrait("good"));
    EXPECT_TRUE(profile().hasTrait("good"));
    EXPECT_EQ(log.count("[WARNING] ptp: failed to parse profile " + (data / "broken.toml").string()), 1u);
    EXPECT_EQ(log.count("ptp: loaded 1 vendor/model profile layer(s)"), 1u);
}

TEST_F(PtpContext, CamerasConnectingTogetherReadTheFolderOnce) {
    test::writeFile(data / "standard.toml", STANDARD);
    useFolder(data.path());

    std::vector<std::thread> cameras;
    for (int i = 0; i < 4; ++i)
        cameras.emplace_back([] { EXPECT_EQ(ptpComputeProfile(PtpDeviceInfo{}).responseName(0x2001), "OK"); });
    for (std::thread& camera : cameras)
        camera.join();
    EXPECT_EQ(log.count("ptp: loaded 0 vendor/model profile layer(s)"), 1u);
}

TEST_F(PtpContext, ReopeningReadsTheFolderAgain) {
    test::writeFile(data / "standard.toml", STANDARD);
    useFolder(data.path());
    EXPECT_FALSE(profile().hasTrait("late"));

    test::writeFile(data / "late.toml", markerLayer("late"));
    EXPECT_FALSE(profile().hasTrait("late"));  // not seen while open
    ptpClose();
    ptpOpen(false);
    EXPECT_TRUE(profile().hasTrait("late"));
    EXPECT_EQ(log.count("vendor/model profile layer(s)"), 2u);
}

TEST_F(PtpContext, OpenTwiceAndComputeWhileClosedAreReportedAndCarryOn) {
    test::writeFile(data / "standard.toml", STANDARD);
    useFolder(data.path());
    EXPECT_TRUE(ptpOpen(true));
    EXPECT_TRUE(log.contains("qz_ASSERT failed: ctx.opened == false"));
    EXPECT_TRUE(ptpWireTraceEnabled());

    ptpClose();
    EXPECT_FALSE(ptpIsOpen());
    EXPECT_FALSE(ptpWireTraceEnabled());
    EXPECT_EQ(profile().responseName(0x2001), "OK");
    EXPECT_TRUE(log.contains("qz_ASSERT failed: ctx.opened ("));

    // What that loaded while closed is not kept past the next open.
    test::writeFile(data / "late.toml", markerLayer("late"));
    ptpOpen(false);
    EXPECT_TRUE(profile().hasTrait("late"));
}

}  // namespace
}  // namespace qz
