// A photo folder that is away when the program starts, over the real window and core: renamed
// away, its disk not plugged in (the disk's mount moved off its mount point, leaving the bare
// folder), a chosen link whose target was renamed, and one that lost its marker (taken back by
// choosing it again, as the notice says). For each, the notice names the folder and
// says the way back, nothing is made at its path or at the default folder's, the settings say it
// and offer no Open, the photo page says its files are away with the folder, and deleting the photo
// with its files is asked as what it is and refused with the reason, the photo and every file kept. Put back, the folder is taken up without a restart and the
// same delete removes them all. The test re-runs itself in a user and mount namespace for the disk.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QQuickItem>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "support/import_fixture.h"
#include "support/library_reads.h"
#include "support/photo_page_reads.h"
#include "support/test_in_child.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

constexpr const char* kAwayVariable = "TAMBRI_TEST_FOLDER_AWAY";

enum class Away { renamed, diskNotPluggedIn, linkTargetRenamed, markerLost };

struct AwayCase {
    const char* name;
    Away away;
};
void PrintTo(const AwayCase& c, std::ostream* out) { *out << c.name; }

class PhotoFolderAway : public testing::TestWithParam<AwayCase> {
protected:
    void TearDown() override {
        harness.stop();
        if (m_mounted)
            umount2(disk().c_str(), MNT_DETACH);
    }
    bool child() const { return std::getenv(kAwayVariable) != nullptr; }
    void runInChild() { qz::test::runCurrentTestWithOwnDisks(kAwayVariable, harness.home() / "child.txt"); }
    fs::path home() const { return harness.home().path(); }
    fs::path defaultFolder() const { return home() / "Pictures" / "Tambri"; }
    fs::path disk() const { return home() / "Disk"; }
    // The folder the program is told of: the default one, a folder on the test's disk, or a link.
    fs::path photoFolder() const {
        switch (GetParam().away) {
        case Away::renamed:
        case Away::markerLost: return defaultFolder();
        case Away::diskNotPluggedIn: return disk() / "Shoots";
        case Away::linkTargetRenamed: return home() / "Link";
        }
        return {};
    }
    void prepare() {
        switch (GetParam().away) {
        case Away::renamed:
        case Away::markerLost: break;
        case Away::diskNotPluggedIn:
            fs::create_directories(disk());
            ASSERT_EQ(mount("none", disk().c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
            m_mounted = true;
            fs::create_directories(photoFolder());
            harness.defaults().setText("photoDir", photoFolder().string());
            break;
        case Away::linkTargetRenamed:
            fs::create_directories(home() / "Real");
            fs::create_directory_symlink(home() / "Real", photoFolder());
            harness.defaults().setText("photoDir", photoFolder().string());
            break;
        }
    }
    // As a user does: `mv`, or the disk pulled (its mount moved off, the bare mount point left).
    void takeAway() {
        switch (GetParam().away) {
        case Away::renamed: fs::rename(defaultFolder(), home() / "Pictures" / "Tambri (old)"); break;
        case Away::diskNotPluggedIn:
            fs::create_directories(home() / "Pulled");
            ASSERT_EQ(mount(disk().c_str(), (home() / "Pulled").c_str(), nullptr, MS_MOVE, nullptr), 0)
                << std::strerror(errno);
            break;
        case Away::linkTargetRenamed: fs::rename(home() / "Real", home() / "Real (old)"); break;
        // Hidden files cleaned, or the folder copied back without them.
        case Away::markerLost: ASSERT_TRUE(fs::remove(defaultFolder() / ".tambri-photo-folder")); break;
        }
    }
    void putBack() {
        switch (GetParam().away) {
        case Away::renamed: fs::rename(home() / "Pictures" / "Tambri (old)", defaultFolder()); break;
        case Away::diskNotPluggedIn:
            ASSERT_EQ(mount((home() / "Pulled").c_str(), disk().c_str(), nullptr, MS_MOVE, nullptr), 0)
                << std::strerror(errno);
            break;
        case Away::linkTargetRenamed: fs::rename(home() / "Real (old)", home() / "Real"); break;
        case Away::markerLost: ASSERT_NO_FATAL_FAILURE(chooseAgain()); break;
        }
    }
    // The folder chosen again in the settings, as the notice says: the user's word that it is the one.
    void chooseAgain() {
        auto panel = std::make_unique<test::FakeFolderPanel>();
        panel->answer = photoFolder().string();
        harness.model().setPhotoFolderChooser(std::move(panel));
        harness.click(harness.item("SettingsGear"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("FolderChange")); }));
        harness.settle();
        harness.click(harness.item("FolderChange"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("SettingsBack")); }));
        harness.click(harness.item("SettingsBack"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("DeleteAction")); }));
        harness.settle();
    }
    // Where the photo's original lies while the folder is away.
    fs::path awayPath(const fs::path& original) const {
        const fs::path inside = original.lexically_relative(photoFolder());
        switch (GetParam().away) {
        case Away::renamed: return home() / "Pictures" / "Tambri (old)" / inside;
        case Away::diskNotPluggedIn: return home() / "Pulled" / "Shoots" / inside;
        case Away::linkTargetRenamed: return home() / "Real (old)" / inside;
        case Away::markerLost: return original;
        }
        return {};
    }
    // Nothing stands at the folder's path but what the user left there.
    void expectNothingMade() {
        switch (GetParam().away) {
        case Away::renamed: EXPECT_FALSE(fs::exists(photoFolder())); break;
        case Away::diskNotPluggedIn:
            EXPECT_TRUE(fs::is_empty(disk())) << "something was made on the bare mount point";
            EXPECT_FALSE(fs::exists(defaultFolder()));
            break;
        case Away::linkTargetRenamed:
            EXPECT_TRUE(fs::is_symlink(photoFolder()));
            EXPECT_FALSE(fs::exists(home() / "Real"));
            EXPECT_FALSE(fs::exists(defaultFolder()));
            break;
        case Away::markerLost: EXPECT_FALSE(fs::exists(photoFolder() / ".tambri-photo-folder")); break;
        }
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    bool sheetSays(const QString& title) {
        return ViewHarness::waitFor([&] {
            QQuickItem* sheet = harness.item("KeepingSheet");
            return sheet && ViewHarness::seen(sheet) && textOf(harness.item("KeepingTitle")) == title;
        });
    }
    void dismiss() {
        harness.click(harness.item("KeepingOK"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    }
    QQuickItem* confirmation(const char* part) {
        QQuickItem* content = harness.item("ConfirmDeleteContent");
        return content && ViewHarness::seen(content) ? content->findChild<QQuickItem*>(part) : nullptr;
    }
    // "Delete photo and its files" on the photo page, confirmed; what the question said.
    std::string deleteWithFiles() {
        harness.click(harness.item("DeleteAction"));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return confirmation("ConfirmButton") != nullptr; }));
        harness.settle();
        const std::string said = textOf(confirmation("ConfirmMessage")).toStdString();
        harness.click(confirmation("ConfirmButton"));
        return said;
    }
    // The settings' photo folder card: why the folder takes no files, and whether Open is offered.
    std::pair<std::string, bool> folderCard() {
        harness.click(harness.item("SettingsGear"));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("FolderOpen")); }));
        harness.settle();
        QQuickItem* trouble = harness.item("FolderTrouble");
        const std::string said = ViewHarness::seen(trouble) ? textOf(trouble).toStdString() : "";
        const bool open = harness.item("FolderOpen")->isEnabled();
        harness.grab(std::string("settings-photo-folder-") + (said.empty() ? "back-" : "away-") + GetParam().name);
        harness.click(harness.item("SettingsBack"));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return !ViewHarness::seen(harness.item("FolderOpen")); }));
        return {said, open};
    }
    std::string originalLine() {
        QQuickItem* card = harness.item("FilesCard");
        for (QQuickItem* entry : card ? card->childItems() : QList<QQuickItem*>())
            if (std::string line = test::fileLineText(entry); line.rfind("Original", 0) == 0)
                return line;
        return "";
    }
    bool folderTakesFiles() {
        const std::optional<PhotoFolderState>& folder = harness.model().camera().folder();
        return folder && folder->problem == PhotoFolderState::Problem::none;
    }

    ViewHarness harness;
    bool m_mounted = false;
};

TEST_P(PhotoFolderAway, IsSaidNeverMadeAndKeepsItsPhotoUntilBackWithoutARestart) {
    if (!child())
        return runInChild();
    ASSERT_NO_FATAL_FAILURE(prepare());
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
    // Kept once its viewing copy and thumbnail are written beside it.
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) FROM renditions WHERE kind IN ('original', 'original-display', 'original-thumbnail')") == "3";
    }));
    const std::string uuid = sql("SELECT uuid FROM photos");
    const fs::path original = sql("SELECT path FROM renditions WHERE kind = 'original'");
    const std::string renditions = sql("SELECT COUNT(*) FROM renditions");
    harness.stop();

    ASSERT_NO_FATAL_FAILURE(takeAway());
    ASSERT_TRUE(fs::exists(awayPath(original)));
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera"}));
    EXPECT_EQ(harness.model().session().photoDir(), photoFolder().string());
    const QString folder = QString::fromStdString(photoFolder().string());
    ASSERT_TRUE(sheetSays("The photo folder " + folder + " is missing")) << textOf(harness.item("KeepingTitle")).toStdString();
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "Until the folder takes files, photos taken now wait on the camera and imports into it fail. Connect the disk it "
              "is on or give the folder its name back, and it is taken up as it comes; if it is there already, choose it "
              "again. Or choose another photo folder.");
    harness.settle();
    harness.grab(std::string("photo-folder-away-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(dismiss());
    expectNothingMade();
    // The settings say it too, and do not open what stands at its path.
    EXPECT_EQ(folderCard(), std::make_pair("The photo folder " + folder.toStdString() + " is missing", false));

    // The photo page says its original is away with the folder, not that it is not here.
    harness.model().openPhoto(uuid, {uuid});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return originalLine().find("In the photo folder, which is missing") != std::string::npos; }))
        << originalLine();
    harness.settle();
    harness.grab(std::string("photo-page-folder-away-") + GetParam().name);

    // Deleting it with its files is refused with the reason; the photo and every file stay. The
    // question said as much.
    EXPECT_NE(deleteWithFiles().find("The photo folder " + folder.toStdString() +
                                     " is missing, so the copies on this computer cannot go now, and nothing is "
                                     "deleted until it is back."),
              std::string::npos);
    ASSERT_TRUE(sheetSays("The photo was not deleted")) << textOf(harness.item("KeepingTitle")).toStdString();
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "The photo folder " + folder + " is missing. The photo and its files are kept. Connect the disk it is on or "
              "give the folder its name back, and it is taken up as it comes; if it is there already, choose it again. Or "
              "choose another photo folder.");
    harness.settle();
    harness.grab(std::string("photo-delete-refused-") + GetParam().name);
    EXPECT_EQ(sql("SELECT deleted_at = 0 AND files_deleted_at = 0 FROM photos WHERE uuid = '" + uuid + "'"), "1");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM renditions"), renditions);
    EXPECT_TRUE(fs::exists(awayPath(original)));
    ASSERT_NO_FATAL_FAILURE(dismiss());
    expectNothingMade();

    // Back: taken up by the same core and window, and the same delete removes the photo and its files.
    ASSERT_NO_FATAL_FAILURE(putBack());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return folderTakesFiles(); }));
    ASSERT_TRUE(fs::exists(original));
    EXPECT_EQ(folderCard(), std::make_pair(std::string(), true));
    EXPECT_NE(deleteWithFiles().find("The copies on this computer go now."), std::string::npos);
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT deleted_at != 0 AND files_deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'") == "1";
    }));
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + uuid + "'"), "0");
    EXPECT_FALSE(harness.model().notice().has_value());
}

INSTANTIATE_TEST_SUITE_P(Each, PhotoFolderAway,
                         testing::Values(AwayCase{"renamed", Away::renamed},
                                         AwayCase{"disk-not-plugged-in", Away::diskNotPluggedIn},
                                         AwayCase{"link-target-renamed", Away::linkTargetRenamed},
                                         AwayCase{"marker-lost", Away::markerLost}),
                         [](const testing::TestParamInfo<AwayCase>& instance) {
                             switch (instance.param.away) {
                             case Away::renamed: return std::string("RenamedAway");
                             case Away::diskNotPluggedIn: return std::string("DiskNotPluggedIn");
                             case Away::linkTargetRenamed: return std::string("ChosenLinksTargetRenamed");
                             case Away::markerLost: return std::string("MarkerLost");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace tambri
