// A photo folder that takes no files, over the real window and core with the virtual camera: the
// folder lies on a tmpfs of the test's own, mounted read-only (the test re-runs itself in a user and
// mount namespace for it). The notice names the folder and the cause at start and again when a
// photo waits, the Camera page says that it waits, and once the folder is writable the photo lands
// and both go; read-only again, the notice dismissed before is told again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QQuickItem>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "link/event_bridge.h"
#include "support/virtual_cameras.h"
#include "support/library_reads.h"
#include "support/test_in_child.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

constexpr const char* kDiskVariable = "TAMBRI_TEST_PHOTO_DISK";

QString textOf(QObject* item) { return item ? item->property("text").toString() : QString("<none>"); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PhotoFolder : public testing::Test {
protected:
    void TearDown() override {
        if (m_mounted) {
            harness.stop();
            umount2(m_disk.c_str(), MNT_DETACH);
        }
    }
    bool child() const { return std::getenv(kDiskVariable) != nullptr; }
    // The parent's whole part: the test again where it may mount its disk.
    void runInChild() {
        if (!qz::test::mountNamespacesWork())
            GTEST_SKIP() << "no user and mount namespace can be made here, so no read-only disk of the test's own";
        const fs::path output = harness.home() / "child.txt";
        EXPECT_EQ(qz::test::runCurrentTestInChild(qz::test::kOwnMountNamespace, kDiskVariable, "tmpfs", output), 0)
            << readFile(output);
        EXPECT_NE(readFile(output).find("[  PASSED  ] 1 test"), std::string::npos) << readFile(output);
    }
    // The home's Pictures folder on a tmpfs, the photo folder made on it.
    void mountDisk() {
        m_disk = harness.home() / "Pictures";
        fs::create_directories(m_disk);
        ASSERT_EQ(mount("none", m_disk.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
        m_mounted = true;
        fs::create_directories(m_disk / "Tambri");
    }
    void remount(unsigned long flags) {
        ASSERT_EQ(mount("none", m_disk.c_str(), nullptr, MS_REMOUNT | flags, "size=8m"), 0) << std::strerror(errno);
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    QString noticeTitle() { return textOf(harness.item("KeepingTitle")); }
    bool sheetSays(const QString& title) {
        return ViewHarness::waitFor([&] {
            QQuickItem* sheet = harness.item("KeepingSheet");
            return sheet && ViewHarness::seen(sheet) && noticeTitle() == title;
        });
    }

    ViewHarness harness;
    fs::path m_disk;
    bool m_mounted = false;
};

TEST_F(PhotoFolder, AReadOnlyFolderIsSaidAtStartAndWhileAPhotoWaitsWhichLandsOnceItIsWritable) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDisk());
    ASSERT_NO_FATAL_FAILURE(remount(MS_RDONLY));
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question
    ASSERT_TRUE(harness.start());
    const QString title = "The photo folder " + QString::fromStdString((m_disk / "Tambri").string()) + " is read-only";

    // Said at start, before any photo is taken.
    ASSERT_TRUE(sheetSays(title)) << noticeTitle().toStdString();
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "Photos taken now wait on the camera until the folder takes files. Make the folder writable, or choose "
              "another photo folder.");
    EXPECT_TRUE(ViewHarness::seen(harness.item("KeepingChoose")));
    harness.settle();
    harness.grab("notice-photo-folder");
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    // A photo taken waits on the camera: no photo without its file, the notice again, and the
    // Camera page's line.
    harness.click(harness.item("mode-Camera"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    tambriInjectPhoto(test::attachedDevice(harness.model().session()), TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG");
    ASSERT_TRUE(sheetSays(title));
    EXPECT_EQ(textOf(harness.item("KeepingText")).left(41), "1 photo waits on the camera. Keep the cam");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("WaitingBand")); }));
    EXPECT_EQ(textOf(harness.item("WaitingSaid")),
              "1 photo waits on the camera: the photo folder is read-only. Keep the camera connected.");
    EXPECT_TRUE(ViewHarness::seen(harness.item("WaitingChoose")));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "0");
    harness.settle();
    harness.grab("camera-photo-waiting");
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    harness.settle();
    harness.grab("camera-photo-waiting-page");

    // Writable again: the photo lands without a restart and the line goes.
    remount(0);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "1"; }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !ViewHarness::seen(harness.item("WaitingBand")); }));
    EXPECT_EQ(harness.model().notice(), std::nullopt);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "1");

    // Read-only again and a photo taken: a new episode, told over the window again though its cause
    // is the one dismissed before; and again after the folder took that photo.
    for (const char* sample : {"/SAMPLE_0002.JPG", "/SAMPLE_0003.JPG"}) {
        SCOPED_TRACE(sample);
        const std::string before = sql("SELECT COUNT(*) FROM photos");
        remount(MS_RDONLY);
        tambriInjectPhoto(test::attachedDevice(harness.model().session()), (TAMBRI_SAMPLES_DIR + std::string(sample)).c_str());
        ASSERT_TRUE(sheetSays(title)) << noticeTitle().toStdString();
        harness.click(harness.item("KeepingOK"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
        remount(0);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos") != before; }));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !ViewHarness::seen(harness.item("WaitingBand")); }));
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "3");
}

}  // namespace
}  // namespace tambri
