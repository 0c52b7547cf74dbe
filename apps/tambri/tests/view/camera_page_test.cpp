// The Camera page, its state line, shutter bar and panel over the real window, application model
// and core: with no camera, the virtual camera ready, capturing, on the stage, opening and pulled
// out; settings the virtual camera cannot report are stored as a camera body would store them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QComboBox>
#include <QCompleter>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/storage_words.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/event_messages.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/property_blobs.h"
#include "support/view_harness.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

using test::textOf;
using test::ViewHarness;


// The camera property requests the views send, on their way to the core.
struct SentProperty {
    uint32_t device;
    std::string id, value;
    bool operator==(const SentProperty&) const = default;
};
std::vector<SentProperty> propertiesSent;
uint64_t recordProperties(const void* bytes, size_t size) {
    const qz::Request* request = flatbuffers::GetRoot<qz::Request>(bytes);
    if (const auto* property = request->op_as_SetCameraProperty())
        propertiesSent.push_back({request->device(), property->id() ? property->id()->str() : "",
                                  property->value() ? property->value()->str() : ""});
    return qzSendRequest(bytes, size);
}

TEST(StorageWordsTest, KnownValuesFirstThenTheCamerasOwn) {
    CameraSetting storage{"storage-mode", "Storage", true, "card", "Card", {}};
    storage.values = {{"card", "Card"}, {"sd2", "Second slot"}, {"host", "PC"}, {"both", "Both"},
                      {"card", "Card"}, {"sd2", "Second slot"}};
    std::vector<std::string> ids;
    for (const CameraSetting::Choice& choice : storageChoices(storage))
        ids.push_back(choice.id);
    // A repeat of a known value goes; repeats of an unknown one stay.
    EXPECT_EQ(ids, (std::vector<std::string>{"both", "host", "card", "sd2", "sd2"}));
    EXPECT_EQ(storageWorded("host", "PC"), (StorageWorded{"This computer only", "Nothing is written to the card."}));
    EXPECT_EQ(storageWorded("sd2", "Second slot"), (StorageWorded{"Second slot", ""}));
}

class CameraPage : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        harness.defaults().setFlag("importScanOnAttach", false);
        harness.defaults().setFlag("warnCameraUnplugged", false);  // no sheet over the grabs
        propertiesSent.clear();
        previous = setRequestSender(recordProperties);
    }
    void TearDown() override { setRequestSender(previous); }

    // The application on the Camera page; with the virtual camera, once it is live.
    void startOnCameraPage(bool virtualCamera = true) {
        ASSERT_TRUE(harness.start(virtualCamera ? std::vector<std::string>{"tambri", "--virtual-camera"}
                                                : std::vector<std::string>{"tambri"}));
        harness.model().setMode(Mode::camera);
        if (virtualCamera) {
            ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().live(); }));
        }
        harness.settle();
    }
    CameraModel& camera() { return harness.model().camera(); }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    void write(const std::string& statement) {
        EXPECT_TRUE(test::writeLibrary(harness.model().session().databasePath(), statement)) << statement;
        harness.model().refreshNow();
        harness.settle();
    }
    QString text(const char* name) { return textOf(harness.item(name)); }
    QString title() { return harness.item("CameraEmpty")->property("title").toString(); }
    QString said() { return harness.item("CameraEmpty")->property("text").toString(); }
    QColor dot() { return harness.item("CameraDot")->property("color").value<QColor>(); }
    bool seen(const char* name) {
        QQuickItem* item = harness.item(name);
        return item && ViewHarness::seen(item);
    }
    bool enabled(const char* name) { return harness.item(name)->isEnabled(); }
    QQuickItem* line(const std::string& uuid) { return harness.item(QString::fromStdString("camera-" + uuid)); }
    QString where(const std::string& uuid) { return textOf(ViewHarness::within(line(uuid), "CameraLineWhere")); }
    const Theme& theme() { return harness.app().theme(); }
    uint32_t device() { return test::attachedDevice(harness.model().session()); }
    // Stores a property state for the camera, as its driver would.
    void storeSetting(const std::string& camera, const std::string& id, const std::string& current, bool writable,
                      const test::Choices& choices) {
        write("INSERT OR REPLACE INTO camera_property_states (camera_uuid, property, data) VALUES ('" + camera + "', '" +
              id + "', x'" + test::propertyBlobHex(id, current, writable, choices) + "')");
    }
    // The card of the camera read to its end with that many new photos.
    void newOnCard(const std::string& camera, int count) {
        write("DELETE FROM import_objects; DELETE FROM import_sources;"
              "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) VALUES "
              "('camera:" + camera + "', 'camera', '" + camera + "', '', 'done', 0, " + std::to_string(count) + ");"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) + ") "
              "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
              "captured_at, width, height, state) SELECT 'camera:" + camera + "', i, '" + camera +
              "', '', 'DCIM', 'IMG_' || i, 0, 1, 0, 1, 1, 'new' FROM n;");
    }
    // The file panel of "Add photos…", once it was first asked for.
    static QFileDialog* photoPanel() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "PhotoFilePanel")
                return qobject_cast<QFileDialog*>(window);
        return nullptr;
    }
    std::vector<QString> goToNames() {
        std::vector<QString> names;
        QQuickItem* list = harness.item("PhotosGoTo");
        for (QQuickItem* child : list->childItems())
            if (child->objectName().startsWith("goto-"))
                names.push_back(textOf(ViewHarness::within(child, "OutcomeName")));
        return names;
    }

    ViewHarness harness;
    RequestSender previous = nullptr;
};

TEST_F(CameraPage, NoCameraAttached) {
    startOnCameraPage(false);
    EXPECT_EQ(title(), "No camera attached");
    EXPECT_EQ(said(), "Connect a camera over USB and it appears here.");
    EXPECT_EQ(text("CameraSaid"), "No camera attached to this computer");
    EXPECT_EQ(dot(), theme().tertiary());
    EXPECT_FALSE(seen("CameraCounted"));
    EXPECT_TRUE(seen("ShutterBar"));
    EXPECT_EQ(text("ShutterSaid"), "No camera connected");
    EXPECT_FALSE(enabled("Focus"));
    EXPECT_FALSE(enabled("Capture"));
    EXPECT_FALSE(seen("AddPhotos"));
    // The panel: no cameras, the session card, no camera cards.
    EXPECT_EQ(text("NoCameras"), "None attached since Tambri opened.");
    EXPECT_TRUE(seen("SessionCard"));
    for (const char* card : {"GoToCard", "OnTheCamera", "CameraFacts", "NewOnCard"})
        EXPECT_FALSE(seen(card)) << card;
    harness.grab("camera-none");
}

TEST_F(CameraPage, ReadyCapturingAndTheStage) {
    startOnCameraPage();
    const std::string uuid = camera().here();
    EXPECT_EQ(title(), "Ready");
    EXPECT_EQ(said(), "Photos taken with this camera appear here. Use its shutter, or Capture.");
    EXPECT_EQ(dot(), theme().green());
    EXPECT_EQ(text("CameraSaid"), "Virtual Camera \u00b7 ready");
    EXPECT_EQ(text("CameraCounted"), "No photos since Tambri opened yet");
    EXPECT_EQ(text("ShutterSaid"), "Ready");
    // "Add photos…" stands left of Focus, and asks the shell's file panel.
    ASSERT_TRUE(seen("AddPhotos"));
    EXPECT_EQ(text("AddPhotos"), "Add photos\u2026");
    EXPECT_LT(harness.item("AddPhotos")->mapToScene({0, 0}).x(), harness.item("Focus")->mapToScene({0, 0}).x());
    harness.click(harness.item("AddPhotos"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photoPanel() && photoPanel()->isVisible(); }));
    photoPanel()->reject();
    harness.settle();

    // The panel's line of the attached camera, and its settings: none.
    const std::string serial = sql("SELECT serial FROM cameras WHERE uuid = '" + uuid + "'");
    EXPECT_EQ(where(uuid), QString::fromStdString(serial + " \u00b7 on this computer"));
    EXPECT_EQ(ViewHarness::within(line(uuid), "CameraLineDot")->property("color").value<QColor>(), theme().green());
    EXPECT_EQ(textOf(ViewHarness::within(line(uuid), "CameraLineCount")), "0");
    EXPECT_EQ(text("NoSettings"), "This camera reports no settings.");
    EXPECT_FALSE(seen("GoToCard"));
    harness.grab("panel-live");

    // Capture shows at once, read as the click returns: an answered request shows only for a while,
    // however long the machine takes to come back here. The virtual camera answers Unsupported and
    // the bar is ready again.
    harness.click(harness.item("Capture"));
    EXPECT_EQ(text("ShutterSaid"), "Taking a photo\u2026");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return text("ShutterSaid") == "Ready"; }));
    harness.click(harness.item("Focus"));
    EXPECT_EQ(text("ShutterSaid"), "Focusing\u2026");
    harness.settle();
    harness.grab("camera-ready");

    // With a session the count is the session's.
    Commands::openSession("Studio", {});
    EXPECT_TRUE(ViewHarness::waitFor([&] { return text("CameraCounted") == "No photos in this session yet"; }));

    // A photo taken replaces "Ready" with the stage; opening it walks that one photo.
    tambriInjectPhoto(device(), TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return seen("CameraStage"); }));
    EXPECT_FALSE(seen("CameraEmpty"));
    EXPECT_EQ(text("CameraCounted"), "1 photo in this session");
    const std::string photo = sql("SELECT uuid FROM photos");
    // The stage shows the photo itself, from its display copy made here once the page has read it.
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "1";
    }));
    QQuickItem* picture = ViewHarness::within(harness.item("CameraStage"), "StagePicture");
    ASSERT_NE(picture, nullptr);
    const std::string display = sql("SELECT path FROM renditions WHERE kind = 'original-display'");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return picture->property("path").toString().toStdString() == display; }));
    harness.settle();
    EXPECT_TRUE(ViewHarness::near(ViewHarness::paintedColour(picture),
                                  ViewHarness::fileColour(TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG")));
    EXPECT_FALSE(ViewHarness::seen(harness.item("StandInText")));
    harness.grab("camera-stage");
    QJSValue open = harness.item("CameraStage")->property("open").value<QJSValue>();
    ASSERT_TRUE(open.isCallable());
    open.call();
    EXPECT_EQ(harness.model().photoOpen(), std::optional<std::string>(photo));
    EXPECT_EQ(harness.model().photoPage().walk(), std::vector<std::string>{photo});
}

TEST_F(CameraPage, UnpluggedAndChosenElsewhere) {
    startOnCameraPage();
    const std::string first = camera().here();
    test::pullOut();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !camera().live(); }));
    harness.settle();
    EXPECT_EQ(title(), "Not plugged into this computer");
    EXPECT_EQ(said(), "Connect it over USB to take its photos in here.");
    EXPECT_EQ(text("CameraSaid"), "Virtual Camera \u00b7 not plugged into this computer");
    EXPECT_EQ(text("ShutterSaid"), "No camera connected");
    EXPECT_FALSE(enabled("Focus"));
    EXPECT_FALSE(enabled("Capture"));
    EXPECT_EQ(dot(), theme().tertiary());
    EXPECT_FALSE(seen("CameraCounted"));
    EXPECT_EQ(where(first), QString::fromStdString(sql("SELECT serial FROM cameras") + " \u00b7 no photos here"));
    EXPECT_EQ(ViewHarness::within(line(first), "CameraLineDot")->property("color").value<QColor>(), theme().tertiary());
    // The facts kept about it: 0 photos, nothing for the rest it never reported.
    ASSERT_TRUE(seen("CameraFacts"));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("fact-Make"), "FactValue")), "Tambri");
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("fact-Photos"), "FactValue")), "0");
    for (const char* empty : {"fact-Shutter count", "fact-First capture", "fact-Last capture"})
        EXPECT_TRUE(harness.item(empty)->property("placeholder").toBool()) << empty;
    harness.grab("camera-unplugged");
    harness.grab("panel-unplugged");

    // Another camera attached beside it, then it pulled out: the other one is chosen; choosing the
    // first again keeps the buttons disabled.
    test::plugIn();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().live() && camera().here() == first; }));
    const uint32_t firstDevice = device();
    test::plugIn();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM cameras") == "2"; }));
    test::pullOut(firstDevice);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().live() && camera().here() != first; }));
    harness.settle();
    EXPECT_EQ(camera().bodies().front().uuid, camera().here());
    harness.click(line(first));
    harness.settle();
    EXPECT_EQ(camera().chosen(), first);
    EXPECT_EQ(title(), "Not plugged into this computer");
    EXPECT_FALSE(enabled("Focus"));
    EXPECT_FALSE(enabled("Capture"));
    EXPECT_FALSE(seen("AddPhotos"));
}

TEST_F(CameraPage, OpeningACamera) {
    startOnCameraPage();
    test::pullOut();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !camera().live(); }));
    // A camera is opening from its first event on until it is attached; the virtual camera opens
    // too fast to be seen doing so, so its first event comes from here.
    const test::Message connecting = test::connecting(77), detach = test::detach(77);
    harness.model().session().handleEvent(connecting.data(), connecting.size());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().connecting(); }));
    harness.settle();
    EXPECT_EQ(dot(), theme().orange());
    EXPECT_EQ(text("CameraSaid"), "A camera is connected \u00b7 opening");
    EXPECT_EQ(text("ShutterSaid"), "Opening the camera\u2026");
    EXPECT_FALSE(seen("CameraCounted"));
    harness.grab("camera-opening");
    harness.model().session().handleEvent(detach.data(), detach.size());
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !camera().connecting(); }));
}

TEST_F(CameraPage, CardOnlyStorageAndSettings) {
    startOnCameraPage();
    const std::string uuid = camera().here();
    const test::Choices three = {{"card", "Card"}, {"host", "Computer"}, {"both", "Both"}, {"sd2", "Second slot"}};
    storeSetting(uuid, "storage-mode", "card", true, three);
    storeSetting(uuid, "iso", "800", true, {{"400", "ISO 400"}, {"800", "ISO 800"}});
    ASSERT_TRUE(camera().cardOnly());
    EXPECT_TRUE(seen("CardOnlyBand"));
    EXPECT_EQ(text("CardOnlySaid"), "Photos stay on the camera's card. Tambri will not receive them.");
    EXPECT_EQ(said(), "Photos taken now stay on the card.");
    EXPECT_EQ(dot(), theme().orange());
    // The panel: the choices in the words' order, the camera's own last; the other settings as facts.
    EXPECT_EQ(goToNames(), (std::vector<QString>{"This computer and the card", "This computer only", "The card only",
                                                 "Second slot"}));
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("setting-iso"), "FactValue")), "ISO 800");
    EXPECT_FALSE(seen("NoSettings"));
    EXPECT_FALSE(seen("setting-storage-mode"));
    harness.grab("camera-card-only");

    // "Send them here too" sends the way out to the attached camera; a choice sends its own value.
    harness.click(harness.item("SendThemHere"));
    harness.click(harness.item("goto-host"));
    EXPECT_EQ(propertiesSent, (std::vector<SentProperty>{{device(), "storage-mode", "both"},
                                                         {device(), "storage-mode", "host"}}));
    // The band leaves once the camera reports another value.
    storeSetting(uuid, "storage-mode", "host", true, three);
    EXPECT_FALSE(seen("CardOnlyBand"));
    EXPECT_EQ(dot(), theme().green());

    // No way out: the band without its button.
    storeSetting(uuid, "storage-mode", "card", true, {{"card", "Card"}, {"sd2", "Second slot"}});
    EXPECT_TRUE(seen("CardOnlyBand"));
    EXPECT_FALSE(seen("SendThemHere"));
    // Not writable: one outcome that says so.
    storeSetting(uuid, "storage-mode", "card", false, three);
    EXPECT_TRUE(goToNames().empty());
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("GoToFixed"), "OutcomeName")), "The card only");
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("GoToFixed"), "OutcomeConsequence")),
              "Tambri will not receive them. This camera offers no other choice while tethered.");
    // An unknown value under its own label.
    storeSetting(uuid, "storage-mode", "sd2", true, {{"sd2", "Second slot"}});
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("GoToFixed"), "OutcomeName")), "Second slot");
    EXPECT_EQ(textOf(ViewHarness::within(harness.item("GoToFixed"), "OutcomeConsequence")),
              "This camera offers no other choice while tethered.");
}

// Counts and names the library cannot quickly hold, over a stand-in of the camera model.
TEST_F(CameraPage, WordsForCountsNamesAndTimesOverAStandIn) {
    ASSERT_TRUE(harness.start());
    std::unique_ptr<QQuickWindow> window(harness.gallery("camera", R"(
          property QtObject stand: QtObject {
            property bool connecting: false; property bool live: false; property bool cardOnly: false
            property string wayOut: ""; property string doing: ""; property var stage: null
            property var session: null; property int inScope: 0
            property var chosenBody: ({ uuid: "c1", make: "Tambri", model: "", serial: "SN1", photoCount: 1,
                                        lastCapture: Formats.nowMicros() - 2 * 3600e6 }) }
          Column { width: parent.width
            CameraStateLine { objectName: "line"; width: parent.width; camera: win.stand }
            CameraLine { objectName: "body"; width: 260; camera: win.stand.chosenBody }
            CameraMode { width: parent.width; height: 400; camera: win.stand } })", 640, 480));
    ASSERT_NE(window, nullptr);
    QObject* stand = window->property("stand").value<QObject*>();
    const auto in = [&](const char* name) { return textOf(harness.item(name, window.get())); };
    const auto emptyText = [&] { return harness.item("CameraEmpty", window.get())->property("text").toString(); };
    // A camera seen before with photos here: when it took the last one, and its count explained.
    EXPECT_EQ(in("CameraLineWhere"), "SN1 \u00b7 last photo 2h ago");
    QQuickItem* count = harness.item("CameraLineCount", window.get());
    EXPECT_EQ(QQmlProperty::read(count, "ToolTip.text", qmlContext(count)).toString(), "Its photos on this computer");
    EXPECT_EQ(in("CameraSaid"), "Tambri \u00b7 not plugged into this computer");
    EXPECT_EQ(emptyText(), "Connect it over USB to take its photos in here. Its 1 photo is in Photos.");
    QVariantMap body = stand->property("chosenBody").toMap();
    body["photoCount"] = 1234;
    stand->setProperty("chosenBody", body);
    harness.settle(window.get());
    EXPECT_EQ(emptyText(), "Connect it over USB to take its photos in here. Its 1,234 photos are in Photos.");
    // Live, without a model text: the make.
    stand->setProperty("live", true);
    harness.settle(window.get());
    EXPECT_EQ(in("CameraSaid"), "Tambri \u00b7 ready");
    EXPECT_EQ(in("CameraCounted"), "No photos since Tambri opened yet");
    stand->setProperty("inScope", 1234);
    harness.settle(window.get());
    EXPECT_EQ(in("CameraCounted"), "1,234 photos since Tambri opened");
}

TEST_F(CameraPage, NewPhotosOnTheCardOpenImport) {
    startOnCameraPage();
    const std::string uuid = camera().here();
    EXPECT_FALSE(seen("NewOnCard"));
    newOnCard(uuid, 1);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return seen("NewOnCard"); }));
    EXPECT_EQ(text("NewOnCard"), "1 new photo on the card");
    newOnCard(uuid, 2500);
    EXPECT_TRUE(ViewHarness::waitFor([&] { return text("NewOnCard") == "2,500 new photos on the card"; }));
    harness.click(harness.item("NewOnCard"));
    harness.settle();
    EXPECT_EQ(harness.model().mode(), Mode::importing);
    EXPECT_EQ(harness.model().imports().chosen(), "camera:" + uuid);
}

// "Add photos…" picks several files in one go in the panel the program falls back on where the
// desktop offers no file chooser of its own: a click, a Shift-click and a Ctrl-click, then Open.
// Its one filter reads as words and leaves out what is no photo.
TEST_F(CameraPage, AddPhotosPicksSeveralFilesInOneGo) {
    const std::filesystem::path pictures = harness.home() / "Pictures";
    for (const char* name : {"IMG_5001.JPG", "IMG_5002.JPG", "IMG_5003.JPG", "IMG_5004.JPG"})
        ASSERT_TRUE(test::writeJpeg(pictures / name));
    std::ofstream(pictures / "notes.txt") << "not a photo";
    startOnCameraPage();
    harness.click(harness.item("AddPhotos"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return photoPanel() && photoPanel()->isVisible(); }));
    QFileDialog* panel = photoPanel();
    const auto* filter = panel->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->currentText().startsWith("Photos (JPEG, CR3, NEF, ARW")) << filter->currentText().toStdString();
    EXPECT_FALSE(filter->currentText().contains('*')) << filter->currentText().toStdString();
    auto* list = panel->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // The folder is read in the background: wait until its photos are listed, and only they.
    const auto names = [&] {
        QStringList shown;
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            if (!list->isRowHidden(row))
                shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
        return shown;
    };
    ASSERT_TRUE(ViewHarness::waitFor([&] { return names().filter(".JPG").size() == 4; })) << names().join(' ').toStdString();
    EXPECT_FALSE(names().contains("notes.txt"));
    // Clicks go to the panel's window, which hands the keys to the list as a pressed list takes
    // them; the name field, which has them at first, then shows the files chosen.
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    // The panel shows its files as a list or as a table with details, whichever the user had last.
    QAbstractItemView* shown = list->isVisible() ? static_cast<QAbstractItemView*>(list)
                                                 : panel->findChild<QTreeView*>("treeView");
    ASSERT_TRUE(shown && shown->isVisible());
    const auto point = [&](const char* name) {
        const QModelIndex file = shown->model()->match(shown->model()->index(0, 0, shown->rootIndex()), Qt::DisplayRole,
                                                       name, 1, Qt::MatchExactly).value(0);
        return shown->viewport()->mapTo(panel, shown->visualRect(file).center());
    };
    QTest::mouseClick(window, Qt::LeftButton, {}, point("IMG_5001.JPG"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, point("IMG_5002.JPG"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, point("IMG_5004.JPG"));
    const QString chosen = panel->findChild<QLineEdit*>("fileNameEdit")->text();
    for (const char* name : {"IMG_5001.JPG", "IMG_5002.JPG", "IMG_5004.JPG"})
        EXPECT_TRUE(chosen.contains(QString("\"") + name + "\"")) << chosen.toStdString();
    EXPECT_FALSE(chosen.contains("IMG_5003.JPG")) << chosen.toStdString();
    QPushButton* open = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, open->mapTo(panel, open->rect().center()));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !panel->isVisible(); }));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT group_concat(camera_filename, ' ') FROM (SELECT camera_filename FROM photos ORDER BY 1)") ==
               "IMG_5001.JPG IMG_5002.JPG IMG_5004.JPG";
    })) << sql("SELECT group_concat(camera_filename, ' ') FROM photos");
}

}  // namespace
}  // namespace tambri
