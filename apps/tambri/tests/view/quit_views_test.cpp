// The program ends without a word from its views, whatever they showed: each way through the window
// that once left a tooltip to print a TypeError on the way out (the photo folder missing at start
// and renamed away and back among them), then the quit as the user makes it
// (Ctrl+Q through the application's event loop, every window closed, the core closed, the views
// destroyed and what they left for later deleted). Any QML message fails the test.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QQmlApplicationEngine>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/import_fixture.h"
#include "support/jpeg_files.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

class QuitViews : public testing::Test {
protected:
    // Buttons hover as on a desktop, whose pointer the offscreen platform lacks.
    QuitViews() : m_hover(QGuiApplication::styleHints()->useHoverEffects()) {
        QGuiApplication::styleHints()->setUseHoverEffects(true);
    }
    ~QuitViews() override { QGuiApplication::styleHints()->setUseHoverEffects(m_hover); }

    void click(const char* name) {
        QQuickItem* item = harness.item(name);
        ASSERT_TRUE(item && ViewHarness::seen(item)) << name << " is not on screen";
        harness.click(item);
        harness.settle();
    }
    // The pointer comes to rest on the item, as a hand's does; with `shown`, until its tooltip is up.
    void rest(QQuickItem* item, bool shown) {
        ASSERT_TRUE(item && ViewHarness::seen(item));
        QTest::mouseMove(harness.window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        if (shown) {
            ASSERT_TRUE(ViewHarness::waitFor([&] { return !helpShown().isEmpty(); }));
        }
    }
    // The file panel of this name, opened by the click before, takes the path typed and Return.
    void typeInto(const QString& panelName, const fs::path& path) {
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(ViewHarness::waitFor([&] { return (panel = ViewHarness::shownPanel(panelName)); }));
        auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, QString::fromStdString(path.string()));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }));
        harness.settle();
    }
    fs::path folderOfPhotos(const std::string& name, int count) {
        const fs::path folder = harness.home() / "Pictures" / name;
        for (int i = 1; i <= count; ++i)
            EXPECT_TRUE(test::writeJpeg(folder / ("IMG_" + std::to_string(1000 + i) + ".JPG")));
        return folder;
    }
    // The tooltip shown over the main window; "" while none is.
    QString helpShown() {
        for (QQuickItem* layer : harness.window()->contentItem()->childItems())
            for (QQuickItem* shown : layer->inherits("QQuickOverlay") ? layer->childItems() : QList<QQuickItem*>())
                if (shown->parent() && shown->parent()->inherits("QQuickToolTip") && shown->isVisible())
                    return shown->parent()->property("text").toString();
        return {};
    }
    // The tooltips the engine keeps for the views' items.
    std::vector<QObject*> tooltips() {
        std::vector<QObject*> found;
        for (QObject* child : harness.app().engine().children())
            if (child->inherits("QQuickToolTip"))
                found.push_back(child);
        return found;
    }
    // Ctrl+Q through the application's event loop, the model's own quit; then the views go. As the
    // quit closes the core, the tooltip is put away before anything goes.
    void quit() {
        int untold = 0;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, harness.window(), [&] {
            harness.app().shutdown();
            for (QObject* tip : tooltips())
                untold += tip->property("parent").value<QQuickItem*>() != nullptr || tip->property("visible").toBool();
        });
        QTimer::singleShot(0, harness.window(), [&] { QTest::keyClick(harness.window(), Qt::Key_Q, Qt::ControlModifier); });
        QObject bound;  // should the quit not come; it goes with the test
        QTimer::singleShot(60000, &bound, [] { QCoreApplication::exit(2); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(untold, 0) << "a tooltip kept its item as the program quit";
        harness.quit();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ViewHarness harness;

private:
    const bool m_hover;
};

// The sample photos, "No session", Import, the side panel scrolled, a folder added by typing its
// path and Return, "Forget folder", the pointer resting on a folder entry of the panel, Ctrl+Q.
TEST_F(QuitViews, AfterAFolderTypedInAndForgottenWithAFolderEntryHovered) {
    harness.defaults().setInteger("sessionAtStart", 2);  // the question at the camera
    harness.volumes = std::make_unique<test::FakeVolumes>();
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG",
                               TAMBRI_SAMPLES_DIR "/SAMPLE_0002.JPG"}));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("way-No session")); }));
    click("way-No session");
    const fs::path kept = folderOfPhotos("Kept", 2);
    const fs::path typed = folderOfPhotos("Trip", 2);
    click("mode-Import");
    for (const fs::path& folder : {kept, typed}) {
        click("AddFolder");
        ASSERT_NO_FATAL_FAILURE(typeInto("ImportFolderPanel", folder));
        ASSERT_TRUE(ViewHarness::waitFor([&] {
            const std::optional<ImportSource> source = harness.model().imports().source();
            return source && source->id == folder.string() && source->state == "done";
        }));
    }
    QQuickItem* panel = harness.item("ImportPanel");
    ASSERT_NE(panel, nullptr);
    harness.wheel(panel->mapToScene(QPointF(panel->width() / 2, panel->height() / 2)).toPoint());
    harness.settle();
    click("ForgetFolder");
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return harness.item("source-" + QString::fromStdString(typed.string())) == nullptr;
    }));
    // Over the folder kept, its tooltip up.
    QQuickItem* entry = harness.item("source-" + QString::fromStdString(kept.string()));
    ASSERT_NO_FATAL_FAILURE(rest(entry ? ViewHarness::within(entry, "SourceName") : nullptr, true));
    quit();
}

// The photo folder missing at start, Settings with the gear's tooltip up, "Change…" the photo
// folder by typing its path, a folder imported on the Import page, the photo folder renamed away and
// back while the pointer rests on the gear (its tooltip on its way), Ctrl+Q.
TEST_F(QuitViews, AfterSettingsWithTheGearsTooltipUpAFolderChangedAndRenamedAwayAndBack) {
    harness.defaults().setInteger("sessionAtStart", 1);  // no session question in front
    const fs::path first = harness.home() / "Pictures" / "Tambri";
    harness.volumes = std::make_unique<test::FakeVolumes>();
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return fs::path(harness.model().photoFolder()) == first; }));
    harness.stop();
    fs::rename(first, harness.home() / "Pictures" / "Tambri (old)");
    harness.volumes = std::make_unique<test::FakeVolumes>();
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().camera().folderAwayText().isEmpty(); }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("KeepingOK")); }));
    click("KeepingOK");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    ASSERT_NO_FATAL_FAILURE(rest(harness.item("SettingsGear"), true));
    click("SettingsGear");
    ASSERT_NO_FATAL_FAILURE(rest(harness.item("SettingsGear"), true));
    click("FolderChange");
    const fs::path photos = harness.home() / "Shoots";
    fs::create_directories(photos);
    ASSERT_NO_FATAL_FAILURE(typeInto("PhotoFolderPanel", photos));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return fs::path(harness.model().photoFolder()) == photos; }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().camera().folderAwayText().isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(rest(harness.item("SettingsGear"), true));
    click("SettingsBack");
    const fs::path folder = folderOfPhotos("Card", 2);
    click("mode-Import");
    click("AddFolder");
    ASSERT_NO_FATAL_FAILURE(typeInto("ImportFolderPanel", folder));
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        const std::optional<ImportSource> source = harness.model().imports().source();
        return source && source->state == "done";
    }));
    ASSERT_NO_FATAL_FAILURE(rest(harness.item("SettingsGear"), false));
    const fs::path away = harness.home() / "Shoots (old)";
    fs::rename(photos, away);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().camera().folderAwayText().isEmpty(); }));
    harness.settle();
    fs::rename(away, photos);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().camera().folderAwayText().isEmpty(); }));
    harness.settle();
    ASSERT_NO_FATAL_FAILURE(rest(harness.item("SettingsGear"), false));
    quit();
}

}  // namespace
}  // namespace tambri
