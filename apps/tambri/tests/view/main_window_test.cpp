// The main window over the real application and core, headless: start-up on the pair page, the
// mode picker, the menu and its shortcuts, the routing of panels, bars and pages, quitting and the
// about window; with grabs to look at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/import_model.h"
#include "support/held_library.h"
#include "support/import_fixture.h"
#include "support/jpeg_files.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

// The text of a QML text item.

class MainWindow : public testing::Test {
protected:
    // No session question over the window: the virtual camera attaches at a moment of its own.
    MainWindow() { harness.defaults().setInteger("sessionAtStart", 0); }

    std::string log() {
        std::ostringstream text;
        for (const auto& entry : fs::recursive_directory_iterator(harness.home().path()))
            if (entry.path().filename().string().find("log") != std::string::npos && entry.is_regular_file())
                text << std::ifstream(entry.path()).rdbuf();
        return text.str();
    }
    // The part whose stand-in or view is shown in the panel, the bar and the pages.
    QString chosenPanel() { return harness.object("Panel")->property("chosen").toString(); }
    QString bar() { return harness.object("Detail")->property("bar").toString(); }
    QString visiblePage() {
        QString shown;
        for (const char* name : {"LiveMode", "PhotosMode", "TransfersMode", "CameraMode", "ImportMode", "PairMode",
                                 "PhotoPageView", "SettingsPage"})
            if (QQuickItem* page = harness.item(name); page && ViewHarness::seen(page) && page->isEnabled())
                shown += shown.isEmpty() ? name : QString(",") + name;
        return shown;
    }

    ViewHarness harness;
};

TEST_F(MainWindow, AFirstStartShowsPairAndTheModePickerStoresTheChoice) {
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.window()->title(), "Tambri");
    EXPECT_GE(harness.window()->minimumWidth(), 860);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return log().find("starting on Linux") != std::string::npos; }));
    EXPECT_EQ(harness.model().mode(), Mode::pair);
    EXPECT_EQ(visiblePage(), "PairMode");
    EXPECT_FALSE(harness.defaults().has("selectedMode"));
    harness.grab("main-pair");

    // The picker: the six modes in order, their stored numbers.
    QStringList titles;
    for (const char* title : {"Live", "Photos", "Transfers", "Camera", "Import", "Pair"}) {
        QQuickItem* segment = harness.item(QString("mode-") + title);
        ASSERT_NE(segment, nullptr) << title;
        titles << textOf(segment);
    }
    EXPECT_EQ(titles.join(","), "Live,Photos,Transfers,Camera,Import,Pair");
    harness.click(harness.item("mode-Camera"));
    EXPECT_EQ(harness.model().mode(), Mode::camera);
    EXPECT_EQ(harness.defaults().integer("selectedMode"), 3);
    harness.click(harness.item("mode-Import"));
    EXPECT_EQ(harness.defaults().integer("selectedMode"), 5);
    EXPECT_TRUE(harness.item("mode-Import")->property("checked").toBool());
    harness.click(harness.item("mode-Live"));
    EXPECT_EQ(visiblePage(), "LiveMode");
    harness.settle();
    harness.grab("main-live");
}

TEST_F(MainWindow, TheMenuAndItsShortcuts) {
    ASSERT_TRUE(harness.start());
    QStringList texts;
    for (const char* name : {"AboutItem", "SettingsItem", "CheckItem", "QuitItem"})
        texts << textOf(harness.object(name));
    EXPECT_EQ(texts.join("|"), "About Tambri|Settings\u2026|Check for Updates\u2026|Quit Tambri");
    EXPECT_EQ(harness.object("TambriMenu")->property("title").toString(), "Tambri");

    // The gear: no update offered in this build, so no dot and the plain help.
    QQuickItem* gear = harness.item("SettingsGear");
    EXPECT_EQ(gear->property("help").toString(), "Settings");
    EXPECT_FALSE(harness.item("GearDot")->isVisible());
    harness.click(gear);
    EXPECT_TRUE(harness.model().settingsOpen());
    harness.model().closeSettings();

    // Ctrl+, from the main window and from the about window.
    QTest::keyClick(harness.window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(harness.model().settingsOpen());
    harness.model().closeSettings();
    QMetaObject::invokeMethod(harness.object("AboutItem"), "triggered");
    QQuickWindow* about = harness.app().aboutWindow();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return about && about->isVisible(); }));
    QTest::keyClick(about, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(harness.model().settingsOpen());
    harness.model().closeSettings();

    // Check for Updates opens the settings first.
    QMetaObject::invokeMethod(harness.object("CheckItem"), "triggered");
    EXPECT_TRUE(harness.model().settingsOpen());
    harness.settle();
    EXPECT_EQ(visiblePage(), "SettingsPage");
    EXPECT_FALSE(harness.item("ModePicker")->isVisible());
    harness.grab("settings-open");

    // Its back button names the page below and returns to it.
    QQuickItem* back = harness.item("SettingsBack");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(textOf(back), "\u2190  Pair");
    harness.click(back);
    EXPECT_FALSE(harness.model().settingsOpen());
    EXPECT_EQ(visiblePage(), "PairMode");
}

TEST_F(MainWindow, EachStateRoutesItsPanelBarAndPage) {
    ASSERT_TRUE(harness.start());
    AppModel& model = harness.model();
    struct Case {
        Mode mode;
        QString panel, bar, page;
    };
    const std::vector<Case> cases = {
        {Mode::live, "LivePanel", "LiveStateLine", "LiveMode"},
        {Mode::photos, "PhotosPanel", "", "PhotosMode"},
        {Mode::transfers, "TransfersPanel", "", "TransfersMode"},
        {Mode::camera, "CameraPanel", "CameraStateLine", "CameraMode"},
        {Mode::importing, "ImportPanel", "ImportStateLine", "ImportMode"},
        {Mode::pair, "PairPanel", "PairStateLine", "PairMode"},
    };
    for (const Case& c : cases) {
        model.setMode(c.mode);
        harness.settle();
        EXPECT_EQ(chosenPanel(), c.panel);
        EXPECT_EQ(bar(), c.bar);
        EXPECT_EQ(visiblePage(), c.page);
        EXPECT_EQ(harness.item("BarDivider")->isVisible(), !c.bar.isEmpty()) << c.page.toStdString();
    }

    // Settings over the Live page: hidden, still active.
    model.setMode(Mode::live);
    model.showSettings();
    harness.settle();
    EXPECT_EQ(chosenPanel(), "SettingsPanel");
    EXPECT_EQ(bar(), "SettingsBar");
    EXPECT_EQ(visiblePage(), "SettingsPage");
    EXPECT_TRUE(harness.item("LiveMode")->property("active").toBool());
    EXPECT_FALSE(harness.item("LiveMode")->isEnabled());
    EXPECT_FALSE(harness.item("CameraMode")->property("active").toBool());
    model.closeSettings();
    model.setMode(Mode::camera);
    harness.settle();
    EXPECT_TRUE(harness.item("CameraMode")->property("active").toBool());

    // Text typed in a page survives switching modes and opening the settings over it.
    QQuickItem* page = harness.item("CameraMode");
    QQmlComponent component(&harness.app().engine());
    component.setData("import QtQuick; TextInput { objectName: \"typed\"; width: 200; height: 20 }", QUrl());
    auto* input = qobject_cast<QQuickItem*>(component.create());
    ASSERT_NE(input, nullptr);
    input->setParentItem(page);
    input->setProperty("text", "wedding");
    model.setMode(Mode::photos);
    model.showSettings();
    harness.settle();
    model.closeSettings();
    model.setMode(Mode::camera);
    harness.settle();
    EXPECT_EQ(harness.item("CameraMode"), page);
    EXPECT_EQ(textOf(input), "wedding");
    EXPECT_TRUE(ViewHarness::seen(input));

    // The side panel follows the model, and the toggle the panel.
    model.setPanelOpen(false);
    harness.settle();
    EXPECT_FALSE(harness.item("Panel")->isVisible());
    harness.click(harness.item("SidebarToggle"));
    EXPECT_TRUE(model.panelOpen());
    EXPECT_TRUE(harness.item("Panel")->isVisible());
}

TEST_F(MainWindow, AStartUpErrorTakesTheDetailAreaAndShowsAsPlainText) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera"}, false));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    harness.settle();
    QQuickItem* error = harness.item("StartupError");
    ASSERT_TRUE(ViewHarness::seen(error));
    EXPECT_EQ(textOf(error->findChild<QObject*>("EmptyStateTitle")), "Tambri could not start");
    EXPECT_EQ(textOf(error->findChild<QObject*>("EmptyStateText")), "could not find a place to keep the library");
    EXPECT_EQ(visiblePage(), "");
    EXPECT_EQ(chosenPanel(), "PairPanel");  // the panel still follows the state
    // The error has the settings' page: they do not open without it.
    harness.model().showSettings();
    harness.settle();
    EXPECT_FALSE(harness.model().settingsOpen());
    EXPECT_EQ(chosenPanel(), "PairPanel");
    EXPECT_TRUE(ViewHarness::seen(error));
    harness.grab("startup-error");

    // Every text of the views is plain: what looks like markup shows as it is. (The controls' own
    // labels and the fields' placeholders carry only our fixed titles.)
    int texts = 0;
    std::vector<QQuickItem*> items = {harness.window()->contentItem()};
    for (size_t i = 0; i < items.size(); ++i)
        for (QQuickItem* child : items[i]->childItems())
            items.push_back(child);
    for (QQuickItem* item : items)
        if (item->inherits("QQuickText") && !item->parentItem()->inherits("QQuickIconLabel") &&
            !item->parentItem()->inherits("QQuickTextInput")) {
            ++texts;
            EXPECT_EQ(item->property("textFormat").toInt(), 0) << textOf(item).toStdString();  // PlainText
        }
    EXPECT_GT(texts, 2);
    error->findChild<QObject*>("EmptyStateText")->setProperty("text", "<img src=\"x.png\"> <b>bold</b>");
    EXPECT_EQ(textOf(error->findChild<QObject*>("EmptyStateText")), "<img src=\"x.png\"> <b>bold</b>");
}

// The window says the library is open in another program and offers "Try again": clicked while
// the other holds it, the same words stay; once the other has let it go, the library opens and the
// page shows.
TEST_F(MainWindow, ALibraryOpenInAnotherProgramIsSaidWithWhatToDoAndOpensOnTryAgainOnceFree) {
    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    harness.settle();
    QQuickItem* error = harness.item("StartupError");
    ASSERT_TRUE(ViewHarness::seen(error));
    EXPECT_EQ(textOf(error->findChild<QObject*>("EmptyStateTitle")), "Tambri could not start");
    EXPECT_EQ(textOf(error->findChild<QObject*>("EmptyStateText")),
              "the library is open in another program - quit the other Tambri, then try again");
    EXPECT_EQ(visiblePage(), "");
    QQuickItem* again = harness.item("StartAgain");
    ASSERT_TRUE(again && ViewHarness::seen(again));
    EXPECT_EQ(textOf(again), "Try again");
    harness.grab("startup-error-open-elsewhere");

    for (const bool free : {false, true}) {
        SCOPED_TRACE(free ? "let go" : "still held");
        if (free)
            other.letGo();
        harness.click(again);
        harness.settle();
        EXPECT_EQ(harness.model().session().isOpen(), free);
        EXPECT_EQ(ViewHarness::seen(error), !free);
    }
    EXPECT_TRUE(ViewHarness::waitFor([&] { return visiblePage() != ""; })) << "no page shows";
    EXPECT_FALSE(ViewHarness::seen(again));
    harness.grab("startup-error-opened-on-try-again");
}

// "Add a folder…" while another program holds the library: the folder chosen is said to wait for
// the library, also after a quit and a new start, and once Try again opens the library it is read,
// its photos on the page, and waits no more; nothing waits on a core that never took the listing.
TEST_F(MainWindow, AFolderAddedWhileTheLibraryIsHeldElsewhereIsKeptAcrossAQuitAndReadOnceItOpens) {
    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    const fs::path folder = harness.home() / "Shoot";
    ASSERT_TRUE(test::writeJpeg(folder / "IMG_0001.JPG"));
    ASSERT_TRUE(test::writeJpeg(folder / "IMG_0002.JPG"));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    auto panel = std::make_unique<test::FakeFolderPanel>();
    panel->answer = folder.string();
    harness.model().setFolderChooser(std::move(panel));
    harness.click(harness.item("mode-Import"));
    harness.settle();
    QQuickItem* add = harness.item("AddFolder");
    ASSERT_TRUE(add && ViewHarness::seen(add));
    EXPECT_FALSE(ViewHarness::seen(harness.item("FoldersWaiting")));
    harness.click(add);
    harness.settle();
    QQuickItem* waiting = harness.item("FoldersWaiting");
    ASSERT_TRUE(waiting && ViewHarness::seen(waiting)) << "the folder added shows nowhere";
    EXPECT_EQ(textOf(waiting), "Shoot is read once the library opens.");
    EXPECT_FALSE(ViewHarness::seen(harness.item("none-folder")));
    harness.grab("folder-added-while-held");

    // Quit and start again, the library still held: the folder still waits.
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    harness.click(harness.item("mode-Import"));
    harness.settle();
    waiting = harness.item("FoldersWaiting");
    ASSERT_TRUE(waiting && ViewHarness::seen(waiting)) << "the folder added was lost with the quit";
    EXPECT_EQ(textOf(waiting), "Shoot is read once the library opens.");

    other.letGo();
    harness.click(harness.item("StartAgain"));
    harness.settle();
    ASSERT_TRUE(harness.model().session().isOpen());
    // An unpaired library opens on the pairing page: the user goes back to the import page.
    harness.click(harness.item("mode-Import"));
    harness.settle();
    const ImportModel& imports = harness.model().imports();
    const auto folderRead = [&] {
        for (const ImportSource& source : imports.sources())
            if (source.id == folder.string() && source.state == "done")
                return true;
        return false;
    };
    EXPECT_TRUE(ViewHarness::waitFor(folderRead)) << "the folder added while the library was held is not read";
    harness.click(harness.item("source-" + QString::fromStdString(folder.string())));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return imports.all().size() == 2; })) << imports.all().size();
    EXPECT_FALSE(ViewHarness::seen(harness.item("FoldersWaiting")));
    EXPECT_TRUE(harness.model().foldersWaiting().empty());
    harness.settle();
    harness.grab("folder-added-while-held-read-once-open");

    // Read once: a later start does not read it as waiting again.
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().isOpen(); }));
    EXPECT_TRUE(harness.model().foldersWaiting().empty());
}

// A library with a folder among its import sources, held by another program at the next start: the
// import page's source cards and the camera page's cameras do not say there are none, for nothing
// of the library can be read; once Try again opens it, the folder is listed.
TEST_F(MainWindow, WhileTheLibraryIsHeldTheImportSourcesAreNotSaidToBeNone) {
    const fs::path folder = harness.home() / "Shoot";
    ASSERT_TRUE(test::writeJpeg(folder / "IMG_0001.JPG"));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().isOpen(); }));
    auto panel = std::make_unique<test::FakeFolderPanel>();
    panel->answer = folder.string();
    harness.model().setFolderChooser(std::move(panel));
    harness.click(harness.item("mode-Import"));
    harness.settle();
    harness.click(harness.item("AddFolder"));
    const QString source = "source-" + QString::fromStdString(folder.string());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item(source)); }));
    harness.stop();

    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    harness.click(harness.item("mode-Import"));
    harness.settle();
    for (const char* name : {"none-folder", "none-camera", "none-card"}) {
        QQuickItem* none = harness.item(name);
        ASSERT_TRUE(none && ViewHarness::seen(none)) << name;
        EXPECT_EQ(textOf(none), "Not known while the library cannot be opened.") << name;
    }
    EXPECT_TRUE(ViewHarness::seen(harness.item("AddFolder")));
    harness.grab("import-sources-while-held");
    // The camera page's list of cameras likewise.
    harness.click(harness.item("mode-Camera"));
    harness.settle();
    QQuickItem* noCameras = harness.item("NoCameras");
    ASSERT_TRUE(noCameras && ViewHarness::seen(noCameras));
    EXPECT_EQ(textOf(noCameras), "Not known while the library cannot be opened.");

    other.letGo();
    harness.click(harness.item("StartAgain"));
    harness.settle();
    ASSERT_TRUE(harness.model().session().isOpen());
    harness.click(harness.item("mode-Import"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item(source)); }));
    EXPECT_FALSE(ViewHarness::seen(harness.item("none-folder")));
    EXPECT_EQ(textOf(harness.item("none-card")), "No card in a card reader.");
}

// While another program holds the library its start-up error takes the detail area, where the
// settings' page would be: the gear, the menu's items and Ctrl+, are off, and the mode picker stays
// to go about the pages. Once Try again opens the library the gear opens the settings, and Escape
// goes back.
TEST_F(MainWindow, TheSettingsAreOffWhileTheLibraryIsHeldAndOpenOnceItIs) {
    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    harness.settle();
    QQuickItem* gear = harness.present(harness.item("SettingsGear"), "SettingsGear");
    EXPECT_FALSE(gear->isEnabled());
    harness.click(gear);
    harness.settle();
    EXPECT_FALSE(harness.model().settingsOpen());
    QTest::keyClick(harness.window(), Qt::Key_Comma, Qt::ControlModifier);
    harness.settle();
    EXPECT_FALSE(harness.model().settingsOpen());
    EXPECT_FALSE(harness.object("SettingsItem")->property("enabled").toBool());
    EXPECT_FALSE(harness.object("CheckItem")->property("enabled").toBool());
    EXPECT_NE(chosenPanel(), "SettingsPanel");
    EXPECT_TRUE(ViewHarness::seen(harness.item("StartupError")));
    ASSERT_TRUE(ViewHarness::seen(harness.item("ModePicker")));
    harness.grab("settings-off-while-held");
    harness.click(harness.item("mode-Transfers"));
    harness.settle();
    EXPECT_EQ(chosenPanel(), "TransfersPanel");

    other.letGo();
    harness.click(harness.item("StartAgain"));
    harness.settle();
    ASSERT_TRUE(harness.model().session().isOpen());
    EXPECT_TRUE(gear->isEnabled());
    harness.click(gear);
    harness.settle();
    EXPECT_TRUE(harness.model().settingsOpen());
    EXPECT_EQ(visiblePage(), "SettingsPage");
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    harness.settle();
    EXPECT_FALSE(harness.model().settingsOpen());
    EXPECT_TRUE(ViewHarness::seen(harness.item("ModePicker")));
}

TEST_F(MainWindow, TheAboutWindowAloneKeepsTheProgramAndQuittingClosesTheCore) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().isOpen(); }));
    QMetaObject::invokeMethod(harness.object("AboutItem"), "triggered");
    QQuickWindow* about = harness.app().aboutWindow();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return about && about->isExposed(); }));
    EXPECT_EQ(about->title(), "About Tambri");
    EXPECT_EQ(about->transientParent(), nullptr);
    EXPECT_EQ(about->width(), 420);
    EXPECT_EQ(textOf(harness.object("AboutRights", about)), "\u00a9 2026 The Tambri authors");
    EXPECT_EQ(textOf(harness.object("AboutVersion", about)), "Version " TAMBRI_VERSION_NAME);
    harness.grab("about", about);

    // Closing the main window leaves the program running while the about window is open; quitting
    // from the about window then closes the core.
    bool quitting = false;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, harness.window(),
                     [&] { quitting = true; harness.app().shutdown(); });
    bool stayed = false;
    QTimer::singleShot(0, [&] {
        harness.window()->close();
        // Queued after whatever the close queued: a quit it asked for would have come first.
        QTimer::singleShot(0, [&] {
            stayed = !quitting;
            EXPECT_TRUE(harness.model().session().isOpen());
            QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
        });
    });
    QObject bound;  // a bound, should the quit not come; it goes with the test
    QTimer::singleShot(60000, &bound, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(quitting);
    EXPECT_FALSE(harness.model().session().isOpen());
}

TEST_F(MainWindow, AnOpenPhotoAndTheSettingsOverItRouteInTurn) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
    AppModel& model = harness.model();
    model.setMode(Mode::photos);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !model.photos().shown().empty(); }));
    const std::string uuid = model.photos().shown().front().uuid;
    model.openPhoto(uuid, {uuid});
    harness.settle();
    EXPECT_EQ(chosenPanel(), "PhotoPanel");
    EXPECT_EQ(bar(), "PhotoBar");
    EXPECT_EQ(visiblePage(), "PhotoPageView");
    EXPECT_FALSE(harness.item("PhotosMode")->isEnabled());

    // The settings over the photo: the photo page stays, hidden and inert.
    model.showSettings();
    harness.settle();
    EXPECT_EQ(chosenPanel(), "SettingsPanel");
    EXPECT_EQ(bar(), "SettingsBar");
    EXPECT_EQ(visiblePage(), "SettingsPage");
    QQuickItem* photo = harness.item("PhotoPageView");
    ASSERT_NE(photo, nullptr);
    EXPECT_FALSE(ViewHarness::seen(photo));
    model.closeSettings();
    harness.settle();
    EXPECT_EQ(visiblePage(), "PhotoPageView");

    // With a photo open, the Camera page is not active.
    model.setMode(Mode::camera);
    model.openPhoto(uuid, {uuid});
    harness.settle();
    EXPECT_FALSE(harness.item("CameraMode")->property("active").toBool());
}

TEST_F(MainWindow, TheWindowComesBackWhereItWasWhenThatIsOnAScreen) {
    harness.defaults().setText("mainWindow", "10,20,1000,700");
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.window()->geometry(), QRect(10, 20, 1000, 700));
    harness.window()->setGeometry(30, 40, 900, 600);
    harness.stop();
    EXPECT_EQ(harness.defaults().text("mainWindow"), "30,40,900,600");
}

TEST_F(MainWindow, AWindowPlaceOffEveryScreenIsNotUsed) {
    harness.defaults().setText("mainWindow", "-9000,-9000,1000,700");
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.window()->size(), QSize(1280, 820));
}

// The program's environment with its home and XDG folders in `home`.
QProcessEnvironment programEnvironment(const test::TempFolder& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    return environment;
}

// The signals a desktop or a terminal ends a program with: each quits as the menu does, and the
// program ends well.
class SignalToQuit : public testing::TestWithParam<int> {};

TEST_P(SignalToQuit, QuitsAsTheMenuDoes) {
    test::TempFolder home;
    QProcess program;
    QProcessEnvironment environment = programEnvironment(home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(TAMBRI_BINARY, {"--virtual-camera"});
    ASSERT_TRUE(program.waitForStarted(10000));
    const fs::path library = home / "data" / "Tambri" / "local" / "tambri_db.sqlite";
    ASSERT_TRUE(ViewHarness::waitFor([&] { return fs::exists(library); }));
    ::kill(static_cast<pid_t>(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Each, SignalToQuit, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::string(row.param == SIGTERM ? "SIGTERM" : row.param == SIGINT ? "SIGINT" : "SIGHUP");
                         });

TEST(ProgramTest, TheSelfCheckComesUpOnAFolderOfItsOwnAndExits) {
    test::TempFolder home;
    QProcess program;
    QProcessEnvironment environment = programEnvironment(home);
    environment.remove("QT_QPA_PLATFORM");  // it goes offscreen by itself
    program.setProcessEnvironment(environment);
    program.start(TAMBRI_BINARY, {"--self-check"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // Nothing of the user's folders was touched.
    EXPECT_FALSE(fs::exists(home / "data" / "Tambri"));
    EXPECT_FALSE(fs::exists(home / "config" / "Tambri"));
}

// With the user's XDG folders left to their defaults in the home, the self-check leaves the home
// exactly as it found it.
TEST(ProgramTest, TheSelfCheckLeavesTheHomeAsItFoundIt) {
    test::TempFolder home;
    fs::create_directories(home / "Documents");
    std::ofstream(home / "Documents" / "letter.txt") << "dear";
    const auto everything = [&] {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.path()))
            found.push_back(fs::relative(entry.path(), home.path()).string());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = everything();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(TAMBRI_BINARY, {"--self-check"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tambri
