// The data folder's disk pulled from under the running window and plugged back. The data folder
// lies on a tmpfs of the test's own (the test re-runs itself in a user and mount namespace for it),
// under the core tests' VFS whose files opened on a disk that has left the folder answer I/O
// errors, as those of an unplugged disk do. Pulled, a rating made on the stage (by a click or a key)
// is not shown as made: its stars show the rating the library holds, and the notice says it was not
// saved and why; a cull mark typed likewise.
// Plugged back (a fresh disk with the same files), the next rating sticks and shows, with the same
// core and window.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QQuickItem>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/library_reads.h"
#include "support/pulled_disk_vfs.h"
#include "support/test_in_child.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

constexpr const char* kDataDiskVariable = "TAMBRI_TEST_DATA_DISK";

class DataDisk : public testing::Test {
protected:
    void TearDown() override {
        if (m_mounted) {
            harness.stop();
            umount2(data().c_str(), MNT_DETACH);
        }
    }
    bool child() const { return std::getenv(kDataDiskVariable) != nullptr; }
    void runInChild() { qz::test::runCurrentTestWithOwnDisks(kDataDiskVariable, harness.home() / "child.txt"); }
    fs::path data() const { return harness.home() / ".local" / "share" / "Tambri"; }
    fs::path away() const { return harness.home() / "Away"; }
    void mountData() {
        fs::create_directories(data());
        ASSERT_EQ(mount("none", data().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
        m_mounted = true;
        qz::test::installPulledDiskVfs(data());
    }
    // The disk's mount moves away, leaving the bare folder; its open files fail.
    void pull() {
        fs::create_directories(away());
        ASSERT_EQ(mount(data().c_str(), away().c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    }
    // A fresh disk at the folder holding the files the old one held; the old one goes for good.
    void plugBack() {
        ASSERT_EQ(mount("none", data().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
        fs::copy(away(), data(), fs::copy_options::recursive);
        ASSERT_EQ(umount2(away().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    QQuickItem* star(int number) {
        return ViewHarness::within(harness.item("StageStars"), "star" + QString::number(number));
    }
    QColor colourOf(int number) { return harness.present(star(number), "star")->property("color").value<QColor>(); }
    // Points at the star, as a person does before clicking it.
    void pointAt(int number) {
        QQuickItem* item = harness.present(star(number), "star");
        QTest::mouseMove(harness.window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        harness.settle();
    }
    // The reason the notice gives while the disk is away.
    QString missingReason() {
        const QString library = QString::fromStdString((data() / "local").string());
        return "The data folder " + library +
               " is missing. Changes to the library cannot be saved until it takes files. Connect the disk it is on.";
    }
    // Waits for the notice saying this was not saved, and why.
    void expectRefused(const QString& title) {
        ASSERT_TRUE(ViewHarness::waitFor([&] {
            return ViewHarness::seen(harness.item("KeepingSheet")) && textOf(harness.item("KeepingTitle")) == title;
        })) << textOf(harness.item("KeepingTitle")).toStdString();
        EXPECT_EQ(textOf(harness.item("KeepingText")), missingReason());
    }
    // The data folder on its disk, and the window on the live stage with one sample photo taken.
    void startOnTheStage() {
        ASSERT_NO_FATAL_FAILURE(mountData());
        harness.defaults().setInteger("sessionAtStart", 1);  // no session question
        ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
        harness.model().setMode(Mode::live);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().live().frames().size() == 1; }));
    }
    bool dataFolderTakesFiles() {
        const std::optional<DataFolderState> folder = harness.model().session().dataFolder();
        return folder && folder->problem == PhotoFolderState::Problem::none;
    }

    ViewHarness harness;
    bool m_mounted = false;
};

TEST_F(DataDisk, ARatingMadeWhileItsDiskIsAwayRevertsSayingWhyAndOneMadeOnceItIsBackSticks) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(startOnTheStage());
    const std::string uuid = harness.model().live().frames()[0].uuid;
    harness.settle();
    const QColor on(245, 166, 35), off(214, 214, 214);

    ASSERT_NO_FATAL_FAILURE(pull());
    // Three stars lit under the pointer; the click is refused, and the stars show the library's none.
    pointAt(3);
    EXPECT_EQ(colourOf(3), on);
    harness.click(star(3));
    EXPECT_EQ(colourOf(3), off) << "the rating was shown as made before the library took it";
    ASSERT_NO_FATAL_FAILURE(expectRefused("The rating was not saved"));
    EXPECT_EQ(harness.item("StageStars")->property("rating").toInt(), 0);
    EXPECT_EQ(colourOf(1), off);
    EXPECT_EQ(colourOf(3), off);
    harness.settle();
    harness.grab("data-disk-rating-refused");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    // Back: the same click now sticks and shows.
    ASSERT_NO_FATAL_FAILURE(plugBack());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return dataFolderTakesFiles(); }));
    pointAt(4);
    pointAt(3);
    harness.click(star(3));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().live().frames()[0].rating == 3; }));
    EXPECT_EQ(sql("SELECT rating FROM ratings WHERE photo_uuid = '" + uuid + "'"), "3");
    harness.settle();
    EXPECT_EQ(harness.item("StageStars")->property("rating").toInt(), 3);
    QTest::mouseMove(harness.window(), QPoint(harness.window()->width() / 2, 8));
    harness.settle();
    EXPECT_EQ(colourOf(3), on);
    EXPECT_EQ(colourOf(4), off);
    EXPECT_FALSE(harness.model().notice().has_value());
    harness.grab("data-disk-rating-kept");
}

// The stage's keys while the disk is away: "3" and "x" typed over the window are refused as a click
// is, each said with the data folder's reason, and the stage keeps what the library holds.
TEST_F(DataDisk, ARatingOrACullMarkTypedWhileItsDiskIsAwayIsSaidNotSaved) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(startOnTheStage());
    harness.settle();
    ASSERT_NO_FATAL_FAILURE(pull());

    QTest::keyClick(harness.window(), '3');
    ASSERT_NO_FATAL_FAILURE(expectRefused("The rating was not saved"));
    EXPECT_EQ(harness.item("StageStars")->property("rating").toInt(), 0);
    EXPECT_EQ(harness.model().live().frames()[0].rating, 0);
    harness.settle();
    harness.grab("data-disk-rating-key-refused");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    QTest::keyClick(harness.window(), 'x');
    ASSERT_NO_FATAL_FAILURE(expectRefused("The cull mark was not saved"));
    EXPECT_FALSE(harness.item("StageMark")->property("culled").toBool());
    EXPECT_FALSE(harness.model().live().frames()[0].culled);
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
}

}  // namespace
}  // namespace tambri
