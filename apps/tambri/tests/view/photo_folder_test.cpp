// A photo folder or a data folder that takes no files, over the real window and core: the folder
// lies on a tmpfs of the test's own, mounted read-only or filled up (the test re-runs itself in a
// user and mount namespace for it). Read-only, the photo folder's notice names the folder and the
// cause at start and again when a photo of the virtual camera waits, the Camera page says that it
// waits, and once the folder is writable the photo lands and both go; read-only again, the notice
// dismissed before is told again. Full, a folder import says so on the notice and on every row,
// and imports once there is room. A full data folder is told over the window until it has room; a
// folder added meanwhile is not read and says why, never that it is being read, and Read again
// lists it once there is room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "support/import_fixture.h"
#include "support/virtual_cameras.h"
#include "support/library_reads.h"
#include "support/test_in_child.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

constexpr const char* kDiskVariable = "TAMBRI_TEST_PHOTO_DISK";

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
    void runInChild() { qz::test::runCurrentTestWithOwnDisks(kDiskVariable, harness.home() / "child.txt"); }
    // The home's Pictures folder on a tmpfs, the photo folder made on it; or another folder there.
    void mountDisk(const fs::path& at = {}) {
        m_disk = at.empty() ? harness.home() / "Pictures" : at;
        fs::create_directories(m_disk);
        ASSERT_EQ(mount("none", m_disk.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
        m_mounted = true;
        if (at.empty())
            fs::create_directories(m_disk / "Tambri");
    }
    // Fills the disk to its last byte with one file, in ever smaller writes.
    void fillDisk() {
        const int fd = ::open((m_disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size >= 1; size /= 16)
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        ::close(fd);
    }
    void emptyDisk() { fs::remove(m_disk / "filler"); }
    // The data folder on the test's disk (m_disk), no session asked for at start.
    void mountDataFolder() {
        ASSERT_NO_FATAL_FAILURE(mountDisk(harness.home() / ".local" / "share" / "Tambri"));
        harness.defaults().setInteger("sessionAtStart", 1);
    }
    // Starts with cards heard of from a fake and waits on the import page for "Add a folder…".
    void startOnTheImportPage() {
        harness.volumes = std::make_unique<test::FakeVolumes>();
        ASSERT_TRUE(harness.start({"tambri"}));
        harness.click(harness.item("mode-Import"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("AddFolder")); }));
    }
    bool dataFolderTakesFiles() {
        const std::optional<DataFolderState> folder = harness.model().session().dataFolder();
        return folder && folder->problem == PhotoFolderState::Problem::none;
    }
    // A folder of three sample photos beside the disk, added on the import page through its panel,
    // waited for until listed. Another round's are other photos: their names differ.
    std::string addTrip(const std::string& name = "Trip", int round = 1) {
        const fs::path trip = harness.home() / name;
        fs::create_directories(trip);
        for (int i = 1; i <= 3; ++i)
            fs::copy_file(TAMBRI_SAMPLES_DIR "/SAMPLE_000" + std::to_string(i) + ".JPG",
                          trip / ("IMG_" + std::to_string(round) + "00" + std::to_string(i) + ".JPG"));
        auto panel = std::make_unique<test::FakeFolderPanel>();
        panel->answer = trip.string();
        harness.model().setFolderChooser(std::move(panel));
        harness.click(harness.item("AddFolder"));
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            const std::optional<ImportSource> source = harness.model().imports().source();
            return source && source->state == "done" && harness.model().imports().all().size() == 3;
        }));
        harness.settle();
        return trip.string();
    }
    // The import page's objects in the given state, by key.
    std::vector<std::string> keysIn(ImportState state) {
        std::vector<std::string> keys;
        for (const ImportObject& object : harness.model().imports().all())
            if (object.state == state)
                keys.push_back(object.key);
        return keys;
    }
    // Answers the import question with the "Import" button given: the new session's by default.
    void importIntoNewSession(const QString& button = "ImportNew") {
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportAskSheet")); }));
        harness.settle();
        harness.click(harness.item(button));
    }
    // Imports the failed objects again (into a new session by default), through the bar's button
    // for what is left to do or by choosing every failed row of the list shown, and waits until the
    // three are in the library.
    void importFailedAgain(const QString& button = "ImportNew", bool chosen = true) {
        if (chosen) {
            for (const std::string& key : keysIn(ImportState::failed))
                harness.click(harness.item(QString::fromStdString("row-" + key)));
            ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportSelected")); }));
            harness.click(harness.item("ImportSelected"));
        } else {
            harness.click(harness.item("ImportAgain"));
        }
        ASSERT_NO_FATAL_FAILURE(importIntoNewSession(button));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return keysIn(ImportState::imported).size() == 3; }));
    }
    // The text of the tooltip shown over the main window; "" while none is.
    QString helpShown() {
        for (QQuickItem* layer : harness.window()->contentItem()->childItems())
            for (QQuickItem* shown : layer->inherits("QQuickOverlay") ? layer->childItems() : QList<QQuickItem*>())
                if (shown->parent()->inherits("QQuickToolTip") && shown->isVisible())
                    return shown->parent()->property("text").toString();
        return {};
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
    // Waits until the chosen source's line says it was not read, and why, and neither the page nor
    // its bar says it is being read.
    bool notRead(const QString& holds) {
        return ViewHarness::waitFor([&] {
            return textOf(harness.item("SourceHolds")) == holds && ViewHarness::seen(harness.item("ImportFailed")) &&
                   !ViewHarness::seen(harness.item("ImportReading")) && textOf(harness.item("ImportBarSaid")) == "" &&
                   !ViewHarness::seen(harness.item("BarStopReading"));
        });
    }
    // The same for a title whose end (the room left) the test cannot know.
    bool sheetBegins(const QString& title) {
        return ViewHarness::waitFor([&] {
            QQuickItem* sheet = harness.item("KeepingSheet");
            return sheet && ViewHarness::seen(sheet) && noticeTitle().startsWith(title);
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
              "Until the folder takes files, photos taken now wait on the camera and imports into it fail. Make the folder writable, or choose "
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
        // The folder may be said read-only at the watch's look before the photo waits: dismissed
        // once the notice counts it, so that the photo's news does not come back after.
        ASSERT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("KeepingText")).startsWith("1 photo waits"); }));
        harness.click(harness.item("KeepingOK"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
        remount(0);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos") != before; }));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !ViewHarness::seen(harness.item("WaitingBand")); }));
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "3");
}

// Made read-only while nothing is written to it: the notice says it at the folder watch's next look,
// and neither the photo page's actions nor the questions before removing its files say they go now;
// the delete is refused with the reason, the photo and its file kept. Writable again, the same
// question says the copies go.
TEST_F(PhotoFolder, AReadOnlyRemountIsSaidBeforeAnyWriteAndNoQuestionSaysItsFilesGo) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDisk());
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    tambriInjectPhoto(test::attachedDevice(harness.model().session()), TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "1"; }));
    const std::string uuid = sql("SELECT uuid FROM photos");
    const fs::path original = sql("SELECT path FROM renditions WHERE kind = 'original'");
    const std::string folder = (m_disk / "Tambri").string();
    const QString title = "The photo folder " + QString::fromStdString(folder) + " is read-only";
    ASSERT_FALSE(harness.model().notice().has_value());

    remount(MS_RDONLY);
    ASSERT_TRUE(sheetSays(title)) << "nothing was asked of the folder: " << noticeTitle().toStdString();
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    harness.model().openPhoto(uuid, {uuid});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("FreeSpaceAction")); }));
    harness.settle();
    const std::string freeKeptOut = "The photo folder " + folder +
                                    " is read-only, so its files on this computer cannot go now, and nothing is "
                                    "freed until it takes files again.";
    EXPECT_EQ(harness.item("FreeSpaceAction")->property("consequence").toString().toStdString(), freeKeptOut);
    const auto question = [&](const char* name, const char* part) -> QQuickItem* {
        QQuickItem* content = harness.item(QString(name) + "Content");
        return content && ViewHarness::seen(content) ? content->findChild<QQuickItem*>(part) : nullptr;
    };
    harness.click(harness.item("FreeSpaceAction"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return question("ConfirmFreeSpace", "ConfirmMessage") != nullptr; }));
    harness.settle();
    EXPECT_EQ(textOf(question("ConfirmFreeSpace", "ConfirmMessage")).toStdString(),
              "This computer is not paired, so no other device can be asked whether it holds the original. If none "
              "does, this deletes the only copy, and that cannot be undone.\n\n" + freeKeptOut +
              " The photo stays in the library.");
    harness.grab("confirm-freespace-folder-read-only");
    harness.click(question("ConfirmFreeSpace", "CancelButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return question("ConfirmFreeSpace", "CancelButton") == nullptr; }));

    harness.click(harness.item("DeleteAction"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return question("ConfirmDelete", "ConfirmMessage") != nullptr; }));
    harness.settle();
    EXPECT_EQ(textOf(question("ConfirmDelete", "ConfirmMessage")).toStdString(),
              "Every copy, on every device. No copy will exist anywhere afterwards, and this cannot be undone.\n\n"
              "The photo folder " + folder + " is read-only, so the copies on this computer cannot go now, and nothing "
              "is deleted until it takes files again.");
    harness.grab("confirm-delete-folder-read-only");
    harness.click(question("ConfirmDelete", "ConfirmButton"));
    ASSERT_TRUE(sheetSays("The photo was not deleted")) << noticeTitle().toStdString();
    EXPECT_EQ(sql("SELECT deleted_at = 0 AND files_deleted_at = 0 FROM photos"), "1");
    EXPECT_TRUE(fs::exists(original));
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    remount(0);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().camera().folderProblem(); }));
    harness.settle();
    EXPECT_EQ(harness.item("FreeSpaceAction")->property("consequence").toString(),
              "Deletes this computer's copies of its files. The photo stays in the library.");
    harness.click(harness.item("DeleteAction"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return question("ConfirmDelete", "ConfirmMessage") != nullptr; }));
    EXPECT_TRUE(textOf(question("ConfirmDelete", "ConfirmMessage")).endsWith("\n\nThe copies on this computer go now."));
    harness.click(question("ConfirmDelete", "CancelButton"));
}

TEST_F(PhotoFolder, AFolderImportIntoAFullPhotoFolderSaysTheFolderIsFullOnTheNoticeAndEveryRow) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDisk());
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question
    harness.volumes = std::make_unique<test::FakeVolumes>();
    ASSERT_TRUE(harness.start({"tambri"}));
    harness.click(harness.item("mode-Import"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("AddFolder")); }));
    const std::string trip = addTrip();
    ASSERT_NO_FATAL_FAILURE(fillDisk());

    // Its disk without a byte free: the notice says so at the folder watch's next look, before any
    // write meets it.
    const QString folder = QString::fromStdString((m_disk / "Tambri").string());
    ASSERT_TRUE(sheetBegins("The photo folder " + folder + " is full: ")) << noticeTitle().toStdString();
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "Until the folder takes files, photos taken now wait on the camera and imports into it fail. Free up space on its disk, or "
              "choose another photo folder.");
    EXPECT_TRUE(ViewHarness::seen(harness.item("KeepingChoose")));
    harness.settle();
    harness.grab("notice-photo-folder-full-look");
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    // Every new photo imported into the full folder fails, and every row says why.
    harness.click(harness.item("ImportNewPhotos"));
    ASSERT_NO_FATAL_FAILURE(importIntoNewSession());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return keysIn(ImportState::failed).size() == 3; }));
    if (harness.model().notice())
        harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    harness.settle();

    const auto pillOn = [&](const std::string& prefix, const std::string& key) {
        return textOf(ViewHarness::within(harness.item(QString::fromStdString(prefix + key)), "ImportStatePill"));
    };
    for (const std::string& key : keysIn(ImportState::failed))
        EXPECT_EQ(pillOn("tile-", key), "The photo folder is full") << key;
    EXPECT_EQ(textOf(harness.item("ImportSaid")),
              "Trip \u00b7 none new \u00b7 3 could not be imported: the photo folder is full");
    EXPECT_EQ(textOf(harness.item("suggestion-importState-failed")), "The photo folder is full 3");
    harness.grab("import-grid-photo-folder-full");
    harness.click(harness.item("ImportListButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportList")); }));
    harness.settle();
    for (const std::string& key : keysIn(ImportState::failed))
        EXPECT_EQ(pillOn("row-", key), "The photo folder is full") << key;
    QQuickItem* pill = ViewHarness::within(
        harness.item(QString::fromStdString("row-" + keysIn(ImportState::failed)[0])), "ImportStatePill");
    QTest::mouseMove(harness.window(), pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return helpShown() == "The photo folder is full. Free up space on its disk, then import it again.";
    })) << helpShown().toStdString();
    harness.grab("import-list-photo-folder-full");

    // Room again: the folder is seen to take files, and the failed photos chosen import.
    emptyDisk();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().camera().folderProblem(); }));
    ASSERT_NO_FATAL_FAILURE(importFailedAgain());
    harness.settle();
    for (const std::string& key : keysIn(ImportState::imported))
        EXPECT_EQ(pillOn("row-", key), "In the library") << key;
    EXPECT_EQ(harness.model().notice(), std::nullopt);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "3");
    (void)trip;
}

TEST_F(PhotoFolder, AFullDataFolderIsToldUntilItHasRoomAgain) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDataFolder());
    const fs::path data = m_disk;
    ASSERT_NO_FATAL_FAILURE(startOnTheImportPage());
    ASSERT_NO_FATAL_FAILURE(fillDisk());

    // A folder added: the library cannot keep what is read of it, so it is not read, never being read.
    const fs::path trip = harness.home() / "Trip";
    fs::create_directories(trip);
    fs::copy_file(TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG", trip / "IMG_1001.JPG");
    auto panel = std::make_unique<test::FakeFolderPanel>();
    panel->answer = trip.string();
    harness.model().setFolderChooser(std::move(panel));
    harness.click(harness.item("AddFolder"));
    const QString library = QString::fromStdString((data / "local").string());
    ASSERT_TRUE(sheetBegins("The data folder " + library + " is full: ")) << noticeTitle().toStdString();
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "Changes to the library cannot be saved until it takes files. Free up space on its disk.");
    EXPECT_FALSE(ViewHarness::seen(harness.item("KeepingChoose")));
    const QString kept = "not listed: the data folder is full";
    ASSERT_TRUE(notRead(kept)) << textOf(harness.item("SourceHolds")).toStdString();
    EXPECT_EQ(textOf(harness.item("ImportSaid")), "Trip \u00b7 " + kept);
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("ImportFailed"), "EmptyStateTitle")), "The data folder is full");
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("ImportFailed"), "EmptyStateText")),
              "Tambri could not keep the list of what is there: the data folder is full. Read again once it takes files.");
    harness.settle();
    harness.grab("notice-data-folder-full");

    // Return dismisses it for the episode; once there is room the episode ends, and the next write
    // the folder keeps out is told again, until there is room again and the notice goes by itself.
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    harness.settle();
    harness.grab("import-data-folder-full");
    emptyDisk();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return dataFolderTakesFiles(); }));
    // What kept it out is told as past from then on, and Read again is all there is to do.
    const QString back = "the data folder was full; it takes files again";
    const auto saysBack = [&] {
        return ViewHarness::waitFor([&] {
            return textOf(harness.item("SourceHolds")) == "not listed: " + back &&
                   textOf(ViewHarness::within(harness.item("ImportFailed"), "EmptyStateTitle")) == "The data folder was full" &&
                   textOf(ViewHarness::within(harness.item("ImportFailed"), "EmptyStateText")) ==
                       "Tambri could not keep the list of what is there: " + back + ". Read again.";
        });
    };
    EXPECT_TRUE(saysBack()) << textOf(harness.item("SourceHolds")).toStdString();
    EXPECT_EQ(textOf(harness.item("ImportSaid")), "Trip \u00b7 not listed: " + back);
    harness.settle();
    harness.grab("import-data-folder-full-back");

    // With room, Read again lists it.
    harness.click(harness.item("ReadAgain"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("SourceHolds")) == "1 file"; }))
        << textOf(harness.item("SourceHolds")).toStdString();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportNewPhotos")); }));

    ASSERT_NO_FATAL_FAILURE(fillDisk());
    harness.click(harness.item("ReadAgain"));
    ASSERT_TRUE(sheetBegins("The data folder " + library + " is full: ")) << noticeTitle().toStdString();
    EXPECT_TRUE(notRead(kept)) << textOf(harness.item("SourceHolds")).toStdString();
    emptyDisk();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    EXPECT_TRUE(dataFolderTakesFiles());
    EXPECT_TRUE(saysBack()) << textOf(harness.item("SourceHolds")).toStdString();
}

// A start the data folder refuses says which folder and why, and Try again opens the library once
// the folder takes files.
TEST_F(PhotoFolder, AStartTheDataFolderRefusesSaysWhyAndOpensOnTryAgainOnceItTakesFiles) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDataFolder());
    const fs::path data = m_disk;
    const std::string library = (data / "local").string();
    struct Case {
        const char* what;
        bool made;  // the library was made before the folder refused
        std::function<void()> refuse, mend;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"read-only before the library was made", false, [&] { remount(MS_RDONLY); }, [&] { remount(0); },
         "the data folder " + library + " is read-only - make it writable, then try again"},
        {"full before the library was made", false, [&] { fillDisk(); }, [&] { emptyDisk(); },
         "the data folder " + library + " is full - free up space on its disk, then try again"},
        {"read-only", true, [&] { remount(MS_RDONLY); }, [&] { remount(0); },
         "the data folder " + library + " is read-only - make it writable, then try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.made) {
            ASSERT_TRUE(harness.start({"tambri"}));
            ASSERT_TRUE(harness.model().startupError().empty()) << harness.model().startupError();
            harness.stopReading();  // nothing of the library stays open: the disk can be made read-only
            harness.stop();
        }
        c.refuse();
        ASSERT_TRUE(harness.start({"tambri"}));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
        harness.settle();
        EXPECT_EQ(textOf(ViewHarness::within(harness.item("StartupError"), "EmptyStateText")), QString::fromStdString(c.said));
        std::string grabbed = std::string("startup-data-folder-") + c.what;
        std::replace(grabbed.begin(), grabbed.end(), ' ', '-');
        harness.grab(grabbed);
        c.mend();
        QQuickItem* again = harness.item("StartAgain");
        ASSERT_TRUE(again && ViewHarness::seen(again));
        harness.click(again);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().startupError().empty(); }))
            << harness.model().startupError();
        harness.stopReading();
        harness.stop();
        fs::remove_all(data / "local");
    }
}

TEST_F(PhotoFolder, AnImportTheDataFolderKeepsOutEndsSayingWhyAndImportsOnceItHasRoom) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDataFolder());
    ASSERT_NO_FATAL_FAILURE(startOnTheImportPage());
    addTrip();
    ASSERT_NO_FATAL_FAILURE(fillDisk());

    // The run ends as its new session is refused, nothing sent after it: it says why, and copied
    // nothing.
    harness.click(harness.item("ImportNewPhotos"));
    ASSERT_NO_FATAL_FAILURE(importIntoNewSession());
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return harness.model().imports().plan().shown && !harness.model().imports().plan().active;
    }));
    harness.settle();
    EXPECT_EQ(textOf(harness.item("FiguresWhy")), "The import stopped: the data folder is full.");
    EXPECT_EQ(harness.item("ImportFigures")->property("heading").toString(), "Import failed");
    EXPECT_TRUE(ViewHarness::seen(harness.item("FiguresWhy")));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("figure-Left to do"), "FigureValue")), "3 photos");
    EXPECT_TRUE(textOf(ViewHarness::within(harness.item("figure-Copied"), "FigureValue")).startsWith("0"))
        << textOf(ViewHarness::within(harness.item("figure-Copied"), "FigureValue")).toStdString();
    EXPECT_FALSE(textOf(harness.item("ImportBarSaid")).startsWith("Importing"));
    EXPECT_FALSE(ViewHarness::seen(harness.item("FiguresStop")));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "0");
    if (harness.model().notice())
        harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    harness.settle();
    harness.grab("import-stopped-data-folder-full");

    // Room again: what stopped the run is told as past; full again (a listing it keeps out), as it
    // stands; room again, as past.
    emptyDisk();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return dataFolderTakesFiles(); }));
    const QString back = "The import stopped: the data folder was full; it takes files again.";
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("FiguresWhy")) == back; }))
        << textOf(harness.item("FiguresWhy")).toStdString();
    ASSERT_NO_FATAL_FAILURE(fillDisk());
    harness.click(harness.item("ReadAgain"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !dataFolderTakesFiles(); }));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return textOf(harness.item("FiguresWhy")) == "The import stopped: the data folder is full.";
    })) << textOf(harness.item("FiguresWhy")).toStdString();
    if (harness.model().notice())
        harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    emptyDisk();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return dataFolderTakesFiles(); }));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("FiguresWhy")) == back; }))
        << textOf(harness.item("FiguresWhy")).toStdString();
    harness.settle();
    harness.grab("import-stopped-data-folder-full-back");

    // Read again, every photo not in the library chosen and imported.
    harness.click(harness.item("ReadAgain"));
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        const std::optional<ImportSource> source = harness.model().imports().source();
        return source && source->state == "done" && keysIn(ImportState::importing).empty() &&
               harness.model().imports().all().size() == 3;
    }));
    harness.settle();
    harness.click(harness.item("ImportListButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportList")); }));
    harness.settle();
    for (const ImportObject& object : harness.model().imports().all())
        harness.click(harness.item(QString::fromStdString("row-" + object.key)));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportSelected")); }));
    harness.click(harness.item("ImportSelected"));
    ASSERT_NO_FATAL_FAILURE(importIntoNewSession());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return keysIn(ImportState::imported).size() == 3; }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().imports().plan().active; }));
    EXPECT_FALSE(ViewHarness::seen(harness.item("FiguresWhy")));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("figure-Left to do"), "FigureValue")), "nothing");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "3");
}

// An import that failed on a read-only photo folder: its words follow each later word of the core
// on the folder, on every row's pill and tooltip, the state line, the failed suggestion and the
// figures card: as it stands while read-only, as past once it takes files, as past with the
// folder's trouble now while it is renamed away or its disk full, and as past again once back.
TEST_F(PhotoFolder, AFailedImportsWordsFollowTheFolderBackGoneAndBack) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(mountDisk());
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question
    ASSERT_NO_FATAL_FAILURE(startOnTheImportPage());
    addTrip();
    const fs::path folder = m_disk / "Tambri";
    const auto dismiss = [&] {
        if (harness.model().notice())
            harness.click(harness.item("KeepingOK"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    };
    ASSERT_NO_FATAL_FAILURE(remount(MS_RDONLY));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().camera().folderProblem(); }));
    ASSERT_NO_FATAL_FAILURE(dismiss());
    harness.click(harness.item("ImportNewPhotos"));
    ASSERT_NO_FATAL_FAILURE(importIntoNewSession("ImportNone"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return keysIn(ImportState::failed).size() == 3; }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().imports().plan().active; }));
    ASSERT_NO_FATAL_FAILURE(dismiss());
    harness.click(harness.item("ImportListButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportList")); }));

    using Problem = PhotoFolderState::Problem;
    struct Step {
        const char* what;
        std::function<void()> act;
        Problem problem;       // what the core says of the folder once it acted
        const char* pill;      // each failed row's, and the failed suggestion's
        const char* line;      // the state line's end
        const char* help;      // a failed row's tooltip
        const char* why;       // the figures card's
    };
    const std::vector<Step> steps = {
        {"read-only", [] {}, Problem::readOnly, "The photo folder is read-only", "the photo folder is read-only",
         "The photo folder is read-only. Make the folder writable, then import it again.",
         "The import stopped: the photo folder is read-only."},
        {"writable", [&] { remount(0); }, Problem::none, "The photo folder was read-only",
         "the photo folder was read-only", "The photo folder was read-only. It takes files again: import it again.",
         "The import stopped: the photo folder was read-only; it takes files again."},
        {"renamed away", [&] { fs::rename(folder, m_disk / "Away"); }, Problem::missing,
         "The photo folder was read-only", "the photo folder was read-only",
         "The photo folder was read-only; now it is missing. Connect the disk it is on or give the folder its name "
         "back, then import it again.",
         "The import stopped: the photo folder was read-only; now it is missing."},
        {"back", [&] { fs::rename(m_disk / "Away", folder); }, Problem::none, "The photo folder was read-only",
         "the photo folder was read-only", "The photo folder was read-only. It takes files again: import it again.",
         "The import stopped: the photo folder was read-only; it takes files again."},
        {"its disk full", [&] { fillDisk(); }, Problem::full, "The photo folder was read-only",
         "the photo folder was read-only",
         "The photo folder was read-only; now it is full. Free up space on its disk, then import it again.",
         "The import stopped: the photo folder was read-only; now it is full."},
        {"room again", [&] { emptyDisk(); }, Problem::none, "The photo folder was read-only",
         "the photo folder was read-only", "The photo folder was read-only. It takes files again: import it again.",
         "The import stopped: the photo folder was read-only; it takes files again."},
        {"read-only again", [&] { remount(MS_RDONLY); }, Problem::readOnly, "The photo folder is read-only",
         "the photo folder is read-only", "The photo folder is read-only. Make the folder writable, then import it again.",
         "The import stopped: the photo folder is read-only."},
    };
    const QString heldBack = "Trip \u00b7 none new \u00b7 3 could not be imported: ";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(ViewHarness::waitFor([&] {
            const std::optional<PhotoFolderState>& said = harness.model().camera().folder();
            return said && said->problem == step.problem;
        }));
        ASSERT_NO_FATAL_FAILURE(dismiss());
        EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("ImportSaid")) == heldBack + step.line; }))
            << textOf(harness.item("ImportSaid")).toStdString();
        EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf(harness.item("FiguresWhy")) == step.why; }))
            << textOf(harness.item("FiguresWhy")).toStdString();
        EXPECT_EQ(textOf(harness.item("suggestion-importState-failed")), QString(step.pill) + " 3");
        harness.settle();
        for (const std::string& key : keysIn(ImportState::failed)) {
            QQuickItem* row = harness.item(QString::fromStdString("row-" + key));
            EXPECT_EQ(textOf(ViewHarness::within(row, "ImportStatePill")), step.pill) << key;
        }
        QQuickItem* pill = ViewHarness::within(
            harness.item(QString::fromStdString("row-" + keysIn(ImportState::failed)[0])), "ImportStatePill");
        QTest::mouseMove(harness.window(), pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
        EXPECT_TRUE(ViewHarness::waitFor([&] { return helpShown() == step.help; })) << helpShown().toStdString();
        std::string grabbed = std::string("import-failed-read-only-then-") + step.what;
        std::replace(grabbed.begin(), grabbed.end(), ' ', '-');
        harness.grab(grabbed);
        QTest::mouseMove(harness.window(), QPoint(1, 1));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return helpShown().isEmpty(); }));
    }
}

// An import into a photo folder renamed away while the program was closed: the run ends failed,
// its card saying so and why, never "Imported"; renamed back, the same photos import without a
// restart.
// An import into a photo folder that is away fails saying why; once the folder is back the same
// photos imported again end "Imported" with what the library holds, round after round, into a new
// session or into none, the folder going away again between rounds.
TEST_F(PhotoFolder, AnImportIntoAPhotoFolderThatIsAwayEndsFailedSayingWhy) {
    constexpr int kRounds = 5;
    const fs::path folder = harness.home() / "Pictures" / "Tambri";
    const fs::path renamed = harness.home() / "Pictures" / "Tambri (old)";
    const QString missing = "The photo folder " + QString::fromStdString(folder.string()) + " is missing";
    harness.defaults().setInteger("sessionAtStart", 1);
    ASSERT_TRUE(harness.start({"tambri"}));
    ASSERT_TRUE(fs::is_directory(folder));  // made at the first start, and so the library's
    harness.stop();
    fs::rename(folder, renamed);
    harness.volumes = std::make_unique<test::FakeVolumes>();
    ASSERT_TRUE(harness.start({"tambri"}));
    ASSERT_TRUE(sheetSays(missing));
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    harness.click(harness.item("mode-Import"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("AddFolder")); }));
    const auto sessions = [&] { return sql("SELECT COUNT(*) FROM capture_sessions WHERE deleted_at = 0"); };
    const auto current = [&] {
        return sql("SELECT s.uuid FROM device_settings d JOIN capture_sessions s ON s.uuid = d.session_uuid "
                   "WHERE s.deleted_at = 0");
    };
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string sessionsBefore = sessions();
        const std::string currentBefore = current();
        if (round > 1) {
            fs::rename(folder, renamed);
            ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().camera().folderProblem(); }));
            if (harness.model().notice())
                harness.click(harness.item("KeepingOK"));
        }
        const std::string trip = "Trip " + std::to_string(round);
        addTrip(trip, round);
        harness.click(harness.item("ImportNewPhotos"));
        ASSERT_NO_FATAL_FAILURE(importIntoNewSession());
        ASSERT_TRUE(ViewHarness::waitFor([&] { return keysIn(ImportState::failed).size() == 3; }));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().imports().plan().active; }));
        if (harness.model().notice())
            harness.click(harness.item("KeepingOK"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
        harness.settle();
        EXPECT_EQ(harness.item("ImportFigures")->property("heading").toString(), "Import failed");
        EXPECT_EQ(textOf(harness.item("FiguresHeadline")), "0 of 3 photos");
        EXPECT_EQ(textOf(harness.item("FiguresWhy")), "The import stopped: the photo folder is missing.");
        const QString heldBack = QString::fromStdString(trip) + " \u00b7 none new \u00b7 3 could not be imported: ";
        EXPECT_EQ(textOf(harness.item("ImportSaid")), heldBack + "the photo folder is missing");
        EXPECT_EQ(textOf(ViewHarness::within(harness.item("figure-Left to do"), "FigureValue")), "3 photos");
        // The bar offers what is left to do, and the run left no session of its own behind.
        EXPECT_EQ(textOf(harness.item("ImportBarSaid")), "3 photos left to do");
        EXPECT_TRUE(ViewHarness::seen(harness.item("ImportAgain")));
        EXPECT_EQ(textOf(harness.item("ImportAgain")), "Import 3 photos again");
        EXPECT_FALSE(ViewHarness::seen(harness.item("ImportNewPhotos")));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return sessions() == sessionsBefore && current() == currentBefore; }))
            << sessions() << " sessions, the current one " << current();
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), std::to_string(3 * (round - 1)));
        if (round == 1)
            harness.grab("import-photo-folder-away");

        fs::rename(renamed, folder);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().camera().folderProblem(); }));
        if (round == 1) {
            harness.click(harness.item("ImportListButton"));
            ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ImportList")); }));
        }
        // The folder is back: what kept the photos out is told as past.
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            return textOf(harness.item("ImportSaid")) == heldBack + "the photo folder was missing";
        })) << textOf(harness.item("ImportSaid")).toStdString();
        EXPECT_EQ(textOf(harness.item("FiguresWhy")).toStdString(),
                  "The import stopped: the photo folder was missing; it takes files again.");
        harness.settle();
        for (const std::string& key : keysIn(ImportState::failed)) {
            QQuickItem* row = harness.item(QString::fromStdString("row-" + key));
            EXPECT_EQ(textOf(ViewHarness::within(row, "ImportStatePill")), "The photo folder was missing") << key;
        }
        if (round == 1)
            harness.grab("import-photo-folder-back-before-redo");
        ASSERT_NO_FATAL_FAILURE(importFailedAgain(round % 2 == 1 ? "ImportNew" : "ImportNone", round > 2));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().imports().plan().active; }));
        harness.settle();
        EXPECT_EQ(harness.item("ImportFigures")->property("heading").toString(), "Imported");
        EXPECT_EQ(textOf(harness.item("FiguresHeadline")), "3 of 3 photos");
        EXPECT_EQ(textOf(ViewHarness::within(harness.item("figure-Left to do"), "FigureValue")), "nothing");
        EXPECT_EQ(textOf(harness.item("FiguresWhy")), "");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), std::to_string(3 * round));
        EXPECT_FALSE(ViewHarness::seen(harness.item("ImportAgain")));
        EXPECT_EQ(sessions(), std::to_string(std::stoi(sessionsBefore) + (round % 2 == 1 ? 1 : 0)))
            << "a run that brought photos in keeps the session it opened";
        if (round == 1)
            harness.grab("import-photo-folder-back");
    }
}

}  // namespace
}  // namespace tambri
