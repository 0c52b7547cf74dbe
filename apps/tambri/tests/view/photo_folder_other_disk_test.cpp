// Another disk at the photo folder's place, over the real window and core: the library's disk
// unplugged and another mounted at the same path (two disks of the same label mount there), holding
// pictures at the library's file paths. While the core says the folder is missing no view reads a
// file of it (watched with inotify) or shows a picture of it, the grid, the photo page, the Live
// stage and filmstrip and the preview say why, and nothing offers to free space there. Once the real
// disk is back every view shows the real pictures again, without a restart. The test re-runs itself
// in a user and mount namespace for the disks.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QImageWriter>
#include <QQuickItem>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/disk_activity.h"
#include "support/library_reads.h"
#include "support/test_in_child.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

constexpr const char* kOtherDiskVariable = "TAMBRI_TEST_PHOTO_FOLDER_OTHER_DISK";
const QColor kOtherDiskColour(255, 0, 255);

bool writePicture(const fs::path& path, QColor colour) {
    fs::create_directories(path.parent_path());
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(colour);
    return QImageWriter(QString::fromStdString(path.string()), "jpeg").write(image);
}

class PhotoFolderOtherDisk : public testing::Test {
protected:
    void TearDown() override {
        harness.stop();
        for (const fs::path& mounted : {disk(), home() / "Pulled"})
            umount2(mounted.c_str(), MNT_DETACH);
    }
    bool child() const { return std::getenv(kOtherDiskVariable) != nullptr; }
    void runInChild() { qz::test::runCurrentTestWithOwnDisks(kOtherDiskVariable, harness.home() / "child.txt"); }
    fs::path home() const { return harness.home().path(); }
    fs::path disk() const { return home() / "Disk"; }
    fs::path photoFolder() const { return disk() / "Shoots"; }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    std::optional<PhotoFolderState::Problem> said() {
        const std::optional<PhotoFolderState>& folder = harness.model().camera().folder();
        return folder ? std::optional(folder->problem) : std::nullopt;
    }
    std::string shot(const std::string& name, QColor colour) {
        const fs::path path = home() / "shots" / name;
        EXPECT_TRUE(writePicture(path, colour));
        return path.string();
    }

    // The paths of the files whose pictures the window shows now.
    std::vector<std::string> picturesShown() {
        std::vector<std::string> paths;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            if (at->inherits("QQuickImage") && ViewHarness::seen(at) && at->property("status").toInt() == 1) {
                const QByteArray source = at->property("source").toUrl().toEncoded();
                const QByteArray prefix = "image://pictures/";
                if (source.startsWith(prefix)) {
                    QByteArray rest = source.mid(prefix.size());
                    rest = rest.mid(rest.indexOf('/') + 1);
                    rest.truncate(rest.indexOf('?') < 0 ? rest.size() : rest.indexOf('?'));
                    paths.push_back(QUrl::fromPercentEncoding(rest).toStdString());
                }
            }
            for (QQuickItem* inside : at->childItems())
                walk(inside);
        };
        walk(harness.window()->contentItem());
        return paths;
    }
    std::vector<std::string> picturesOfTheFolder() {
        std::vector<std::string> found;
        for (const std::string& path : picturesShown())
            if (path.rfind(photoFolder().string() + "/", 0) == 0)
                found.push_back(path);
        return found;
    }
    // The image a picture box shows.
    static QQuickItem* imageOf(QQuickItem* box) {
        if (!box)
            return nullptr;
        if (box->inherits("QQuickImage"))
            return box;
        for (QQuickItem* inside : box->childItems())
            if (inside->inherits("QQuickImage"))
                return inside;
        return nullptr;
    }
    bool shows(QQuickItem* box, QColor colour) {
        return ViewHarness::near(ViewHarness::paintedColour(imageOf(box)), colour);
    }
    QQuickItem* inMode(const char* mode, const char* name) { return ViewHarness::within(harness.item(mode), name); }
    QQuickItem* preview() { return inMode("PhotosPanel", "PreviewPicture"); }
    // Waits for the picture box of that name in that view to show the colour.
    bool comesUp(const char* view, const char* name, QColor colour) {
        return ViewHarness::waitFor([&] { return shows(inMode(view, name), colour); });
    }
    void pointAt(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseMove(harness.window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Every view that shows the photo's pictures, each looked at by `check` once it settled: the
    // list and the grid with the preview of the photo pointed at, the Live stage and filmstrip, the
    // photo page.
    void visitEveryView(const std::string& uuid, const std::function<void(const std::string& view)>& check) {
        harness.model().setMode(Mode::photos);
        for (const char* view : {"list", "grid"}) {
            harness.click(harness.item(view == std::string("list") ? "ListButton" : "GridButton"));
            harness.settle();
            ASSERT_NO_FATAL_FAILURE(pointAt(inMode("PhotosMode", view == std::string("list") ? "RowThumb" : "TileThumb")));
            harness.settle();
            check(view);
        }
        harness.model().setMode(Mode::live);
        harness.settle();
        check("live");
        harness.model().openPhoto(uuid, {uuid});
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("PhotoStage")); }));
        harness.settle();
        check("photo");
        harness.model().closePhoto();
        harness.settle();
    }

    ViewHarness harness;
};

TEST_F(PhotoFolderOtherDisk, ItsPicturesAreNeverReadOrShownAndTheRealOnesComeBackWithTheirDisk) {
    if (!child())
        return runInChild();
    fs::create_directories(disk());
    ASSERT_EQ(mount("none", disk().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    fs::create_directories(photoFolder());
    harness.defaults().setText("photoDir", photoFolder().string());
    harness.defaults().setInteger("sessionAtStart", 0);
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", shot("A_0001.JPG", Qt::blue)}));
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) FROM renditions WHERE kind IN ('original', 'original-display', 'original-thumbnail')") == "3";
    }));
    const std::string uuid = sql("SELECT uuid FROM photos");
    std::vector<fs::path> files;
    for (const char* kind : {"original", "original-display", "original-thumbnail"})
        files.push_back(sql(std::string("SELECT path FROM renditions WHERE kind = '") + kind + "'"));
    harness.model().setMode(Mode::photos);
    ASSERT_TRUE(comesUp("PhotosMode", "RowThumb", Qt::blue));

    // Unplugged, and another disk at its place with pictures at the library's paths.
    fs::create_directories(home() / "Pulled");
    ASSERT_EQ(mount(disk().c_str(), (home() / "Pulled").c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("none", disk().c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    for (const fs::path& file : files)
        ASSERT_TRUE(writePicture(file, kOtherDiskColour));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return said() == PhotoFolderState::Problem::missing; }));
    qz::test::DiskActivity activity(disk());
    ASSERT_TRUE(activity.watching());
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    const std::string away = "The photo folder is missing, so this photo cannot be shown until it is back.";
    visitEveryView(uuid, [&](const std::string& view) {
        SCOPED_TRACE(view);
        EXPECT_EQ(picturesOfTheFolder(), std::vector<std::string>{});
        if (view == "list" || view == "grid") {
            if (view == "grid") {
                EXPECT_EQ(textOf(ViewHarness::within(inMode("PhotosMode", "TileThumb"), "PictureMissing")).toStdString(),
                          "The photo folder is missing");
            }
            EXPECT_EQ(textOf(ViewHarness::within(preview(), "PictureMissing")).toStdString(), "The photo folder is missing");
        } else if (view == "live") {
            EXPECT_EQ(textOf(inMode("LiveMode", "StandInText")).toStdString(), away);
            EXPECT_FALSE(harness.model().asks().asked(uuid));  // no copy could be kept there
        } else {
            EXPECT_EQ(textOf(harness.item("AskMessage")).toStdString(), away);
            EXPECT_FALSE(ViewHarness::seen(harness.item("FreeSpaceAction")));
        }
        harness.grab("photo-folder-other-disk-" + view);
    });
    EXPECT_EQ(activity.take(), std::vector<std::string>{}) << "the window looked at the other disk";
    activity.stop();

    // Nothing holds the other disk: it unmounts, and the real one comes back to the same window.
    ASSERT_EQ(umount2(disk().c_str(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(mount((home() / "Pulled").c_str(), disk().c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return said() == PhotoFolderState::Problem::none; }));
    visitEveryView(uuid, [&](const std::string& view) {
        SCOPED_TRACE(view);
        if (view == "list" || view == "grid") {
            EXPECT_TRUE(comesUp("PhotosMode", view == "list" ? "RowThumb" : "TileThumb", Qt::blue));
            EXPECT_TRUE(comesUp("PhotosPanel", "PreviewPicture", Qt::blue));
        } else if (view == "live") {
            EXPECT_TRUE(comesUp("LiveMode", "StagePicture", Qt::blue));
            EXPECT_TRUE(comesUp("Filmstrip", "CellThumb", Qt::blue));
        } else {
            EXPECT_TRUE(comesUp("PhotoPageView", "StagePicture", Qt::blue));
            EXPECT_FALSE(ViewHarness::seen(harness.item("AskBar")));
            EXPECT_TRUE(ViewHarness::seen(harness.item("FreeSpaceAction")));
        }
        harness.grab("photo-folder-back-" + view);
    });
}

}  // namespace
}  // namespace tambri
