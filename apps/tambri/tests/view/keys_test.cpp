// The plain keys of the main window through the real window: which presses reach the application
// model and are swallowed, which go on to the focused item; the first activation clearing the
// focus once; and the keys driving the live page and the settings on real photos.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <string>
#include <vector>

#include "shell/keys.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::ViewHarness;

void type(QQuickWindow* window, const char* text) {
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

class KeysTest : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);  // no session question over the window
    }
    // An item of ours in the main window, given the focus.
    QQuickItem* make(const QByteArray& qml) {
        QQmlComponent component(&harness.app().engine());
        component.setData("import QtQuick; import QtQuick.Controls; " + qml, QUrl());
        auto* item = qobject_cast<QQuickItem*>(component.create());
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (!item)
            return nullptr;
        QQmlEngine::setObjectOwnership(item, QQmlEngine::JavaScriptOwnership);
        item->setParentItem(harness.window()->contentItem());
        made.push_back(item);
        return item;
    }
    void focusNothing() { Keys::unfocus(harness.window()); }

    ViewHarness harness;
    std::vector<QQuickItem*> made;
};

TEST_F(KeysTest, OnlyPlainKeysForTheWindowItselfReachTheModel) {
    ASSERT_TRUE(harness.start());
    AppModel& model = harness.model();
    QQuickItem* field = make("TextField { x: 300; y: 300; width: 100; height: 30 }");
    QQuickItem* button = make("Button { text: \"b\"; focusPolicy: Qt.StrongFocus }");
    QQuickItem* spin = make("SpinBox { x: 300; y: 400; editable: true }");
    QQuickItem* combo = make("ComboBox { model: [\"a\", \"b\"] }");
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QQuickItem* focus;  // none: the window's content
        bool used;
        bool clicked = false;  // the focus given by a click, as a person gives it
    };
    const std::vector<Case> cases = {
        {"plain", Qt::NoModifier, nullptr, true},
        {"shift", Qt::ShiftModifier, nullptr, true},
        {"keypad", Qt::KeypadModifier, nullptr, true},
        {"control", Qt::ControlModifier, nullptr, false},
        {"alt", Qt::AltModifier, nullptr, false},
        {"meta", Qt::MetaModifier, nullptr, false},
        {"text field", Qt::NoModifier, field, false, true},
        {"button with focus", Qt::NoModifier, button, true},
        {"spin box being edited", Qt::NoModifier, spin->property("contentItem").value<QQuickItem*>(), false, true},
        {"closed combo box", Qt::NoModifier, combo, true},
        {"open combo box", Qt::NoModifier, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.showSettings();
        if (std::string(c.name) == "open combo box") {
            harness.click(combo);  // made last, so on top of the others
            harness.settle();
            ASSERT_TRUE(combo->property("popup").value<QObject*>()->property("visible").toBool());
            ASSERT_TRUE(Keys::takesTyping(harness.window()->activeFocusItem()));
        } else if (c.clicked) {
            harness.click(c.focus);
            ASSERT_TRUE(c.focus->hasActiveFocus());
        } else {
            c.focus ? c.focus->forceActiveFocus() : focusNothing();
        }
        QTest::keyClick(harness.window(), Qt::Key_Escape, c.modifiers);
        EXPECT_EQ(model.settingsOpen(), !c.used);
    }

    // A confirmation open over the window takes the keys; so does another window.
    focusNothing();
    model.showSettings();
    model.setConfirmingResync(true);
    harness.settle();
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_TRUE(model.settingsOpen());
    EXPECT_FALSE(model.confirmingResync());  // Escape cancelled the confirmation
    harness.app().openAbout();
    QTest::keyClick(harness.app().aboutWindow(), Qt::Key_Escape);
    EXPECT_TRUE(model.settingsOpen());
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_FALSE(model.settingsOpen());
}

TEST_F(KeysTest, UnusedKeysGoOnToTheFocusedItemAndTheFirstHandlerStays) {
    ASSERT_TRUE(harness.start());
    QQuickItem* catcher = make("Item { property var seen: []; Keys.onPressed: (e) => seen.push(e.key) }");
    catcher->forceActiveFocus();
    harness.model().showSettings();
    QTest::keyClick(harness.window(), Qt::Key_Q);       // not the model's: passed on
    QTest::keyClick(harness.window(), Qt::Key_Escape);  // the model's: swallowed
    EXPECT_EQ(catcher->property("seen").toList(), QVariantList{Qt::Key_Q});
    EXPECT_FALSE(harness.model().settingsOpen());

    bool other = false;
    Keys::install([&](uint16_t, const std::string&) { return other = true; });
    harness.model().showSettings();
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_FALSE(other);
    EXPECT_FALSE(harness.model().settingsOpen());
}

TEST_F(KeysTest, TheFirstActivationClearsTheFocusOnce) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.window()->activeFocusItem() == harness.window()->contentItem(); }));
    QQuickItem* field = make("TextField { width: 100; height: 30 }");
    harness.click(field);
    harness.app().openAbout();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.app().aboutWindow()->isActive(); }));
    harness.window()->requestActivate();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.window()->isActive(); }));
    harness.settle();
    EXPECT_TRUE(field->hasActiveFocus());
}

// A press on a field gives it the focus; a press anywhere else takes the focus out of the field being
// typed in, so the keys reach the page again.
TEST_F(KeysTest, APressOutsideTheFieldTakesTheFocusOutOfIt) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.window()->activeFocusItem() == harness.window()->contentItem(); }));
    QQuickItem* field = make("TextField { x: 300; y: 300; width: 100; height: 30 }");
    QQuickItem* other = make("TextField { x: 300; y: 400; width: 100; height: 30 }");
    QQuickItem* plain = make("Rectangle { x: 500; y: 300; width: 100; height: 30; TapHandler {} }");
    QQuickItem* content = harness.window()->contentItem();
    const std::vector<std::tuple<const char*, QQuickItem*, QQuickItem*>> cases = {
        {"the field itself", field, field}, {"another field", other, other}, {"a plain item", plain, content}};
    for (const auto& [name, pressed, focus] : cases) {
        SCOPED_TRACE(name);
        harness.click(field);
        ASSERT_TRUE(field->hasActiveFocus());
        harness.click(pressed);
        EXPECT_EQ(harness.window()->activeFocusItem(), focus);
    }
    harness.model().showSettings();
    QTest::keyClick(harness.window(), Qt::Key_Escape);  // the model's again
    EXPECT_FALSE(harness.model().settingsOpen());
}

TEST_F(KeysTest, KeysDriveTheLivePageAndCloseWhatIsOpen) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG",
                               TAMBRI_SAMPLES_DIR "/SAMPLE_0002.JPG", TAMBRI_SAMPLES_DIR "/SAMPLE_0003.JPG"}));
    AppModel& model = harness.model();
    model.setMode(Mode::live);
    LiveModel& live = model.live();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live.frames().size() == 3; }));
    focusNothing();
    const std::string newest = live.frames()[0].uuid, older = live.frames()[1].uuid;
    ASSERT_EQ(live.presented(), newest);
    QTest::keyClick(harness.window(), Qt::Key_Left);
    EXPECT_EQ(live.presented(), older);
    QTest::keyClick(harness.window(), Qt::Key_Right);
    EXPECT_EQ(live.presented(), newest);

    const std::string database = model.session().databasePath();
    const auto rating = [&] { return test::firstText(database, "SELECT rating FROM ratings WHERE photo_uuid = '" + newest + "'"); };
    const auto culled = [&] {
        return test::firstText(database, "SELECT culled_at != 0 FROM ratings WHERE photo_uuid = '" + newest + "'");
    };
    type(harness.window(), "3");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return rating() == "3"; }));
    type(harness.window(), "x");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return culled() == "1"; }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live.presentedFrame() && live.presentedFrame()->culled; }));
    QTest::keyClick(harness.window(), Qt::Key_X, Qt::ShiftModifier);  // "X"
    ASSERT_TRUE(ViewHarness::waitFor([&] { return culled() == "0"; }));

    // Typed into a field, the same keys are text.
    QQuickItem* field = make("TextField { width: 100; height: 30 }");
    harness.click(field);
    type(harness.window(), "5x");
    EXPECT_EQ(field->property("text").toString(), "5x");
    // The older photo rated after it: the library takes the changes in turn, so had the keys
    // rated or culled the newest, that would show by the time the older one's rating does.
    focusNothing();
    QTest::keyClick(harness.window(), Qt::Key_Left);
    ASSERT_EQ(live.presented(), older);
    type(harness.window(), "1");
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return test::firstText(database, "SELECT rating FROM ratings WHERE photo_uuid = '" + older + "'") == "1";
    }));
    EXPECT_EQ(rating(), "3");
    EXPECT_EQ(culled(), "0");

    // Escape closes the settings before the photo under them.
    focusNothing();
    model.openPhoto(newest, {newest});
    model.showSettings();
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_FALSE(model.settingsOpen());
    EXPECT_EQ(model.photoOpen(), newest);
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_EQ(model.photoOpen(), std::nullopt);
}

// A person clicks a control with the mouse, through the window, then types: the keys still reach
// the page, and the control clicked does not keep the focus.
TEST_F(KeysTest, AfterAClickTheKeysStillDriveThePages) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG",
                               TAMBRI_SAMPLES_DIR "/SAMPLE_0002.JPG", TAMBRI_SAMPLES_DIR "/SAMPLE_0003.JPG"}));
    AppModel& model = harness.model();
    LiveModel& live = model.live();
    model.setMode(Mode::live);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live.frames().size() == 3; }));
    const std::string database = model.session().databasePath();
    const auto column = [&](const char* expression, const std::string& uuid) {
        return test::firstText(database, std::string("SELECT ") + expression + " FROM ratings WHERE photo_uuid = '" +
                                             uuid + "'");
    };
    const auto clickOn = [&](const char* name) {
        QQuickItem* control = harness.item(name);
        ASSERT_NE(control, nullptr) << name;
        ASSERT_TRUE(ViewHarness::seen(control)) << name;
        harness.click(control);
        harness.settle();
        EXPECT_FALSE(control->hasActiveFocus()) << name;
    };

    // The mode picker, then 4 and x on the Live page.
    model.setMode(Mode::photos);
    harness.settle();
    clickOn("mode-Live");
    ASSERT_EQ(model.mode(), Mode::live);
    const std::string newest = live.frames()[0].uuid;
    type(harness.window(), "4");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return column("rating", newest) == "4"; }));
    type(harness.window(), "x");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return column("culled_at != 0", newest) == "1"; }));

    // List or Grid, then the arrows on the Photos page.
    clickOn("mode-Photos");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model.photos().shown().size() == 3; }));
    clickOn("GridButton");
    model.photos().focus().setSelected(model.photos().shown()[0].uuid);
    QTest::keyClick(harness.window(), Qt::Key_Right);
    EXPECT_EQ(model.photos().focus().selected(), model.photos().shown()[1].uuid);
    clickOn("ListButton");
    QTest::keyClick(harness.window(), Qt::Key_Down);
    EXPECT_EQ(model.photos().focus().selected(), model.photos().shown()[2].uuid);

    // The gear, then Escape.
    clickOn("SettingsGear");
    ASSERT_TRUE(model.settingsOpen());
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_FALSE(model.settingsOpen());

    // Next on the photo page, then Left.
    std::vector<std::string> walk;
    for (const PhotoRow& row : model.photos().shown())
        walk.push_back(row.uuid);
    model.openPhoto(walk[0], walk);
    harness.settle();
    clickOn("PhotoNext");
    EXPECT_EQ(model.photoOpen(), walk[1]);
    QTest::keyClick(harness.window(), Qt::Key_Left);
    EXPECT_EQ(model.photoOpen(), walk[0]);
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_EQ(model.photoOpen(), std::nullopt);

    // Capture, then the stage's photo opened with a click on its name, then 5.
    clickOn("mode-Camera");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("Capture")); }));
    clickOn("Capture");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("CameraStage")); }));
    harness.click(ViewHarness::within(harness.item("CameraStage"), "StageName"));
    harness.settle();
    ASSERT_TRUE(model.photoOpen().has_value());
    const std::string shown = *model.photoOpen();
    type(harness.window(), "5");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return column("rating", shown) == "5"; }));
}

}  // namespace
}  // namespace tambri
