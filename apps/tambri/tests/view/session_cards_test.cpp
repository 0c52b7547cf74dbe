// The session card and the new session card: in the camera panel over the real core with the
// virtual camera (drafting, starting, switching, tagging), and in a gallery window over a plain
// object where a case needs numbers the library cannot quickly hold; off, saying why, while another
// program holds the library.
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

#include <string>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/held_library.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::textOf;
using test::ViewHarness;

// Counts the requests to open a session on their way to the core.
int sessionsOpened = 0;
uint64_t countSessionsOpened(const void* bytes, size_t size) {
    if (flatbuffers::GetRoot<qz::Request>(bytes)->op_type() == qz::RequestOp::OpenSession)
        ++sessionsOpened;
    return qzSendRequest(bytes, size);
}

class SessionCards : public testing::Test {
protected:
    void SetUp() override { harness.defaults().setInteger("sessionAtStart", 0); }
    void TearDown() override { delete gallery; }

    // The application on the Camera page, with an empty library.
    // Once the virtual camera is in the panel, so the cards stand still under the pointer.
    void startOnCameraPage() {
        ASSERT_TRUE(harness.start());
        harness.model().setMode(Mode::camera);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().live(); }));
        harness.settle();
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    CameraModel& camera() { return harness.model().camera(); }
    std::string currentTitle() { return camera().session() ? camera().session()->title() : "<none>"; }
    // The first shown item of that name under root (in the gallery without one).
    QQuickItem* find(const QString& name, QQuickItem* root = nullptr) {
        if (!root)
            return harness.item(name, gallery);
        for (QQuickItem* item : root->findChildren<QQuickItem*>(name))
            if (ViewHarness::seen(item))
                return item;
        return ViewHarness::within(root, name);
    }
    QQuickItem* must(const QString& name, QQuickItem* root = nullptr) { return harness.present(find(name, root), name); }
    QQuickItem* card() { return harness.item(camera().drafting() ? "NewSessionCard" : "SessionCard"); }
    // The session card shown under root (the camera's or the import page's panel holds one).
    static QQuickItem* seenCard(QQuickItem* root) {
        if (root->objectName() == "SessionCard" && ViewHarness::seen(root))
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = seenCard(child))
                return found;
        return nullptr;
    }
    // The menu of the card on show, opened; its items in order.
    std::vector<QObject*> openMenu() {
        QQuickItem* menuButton = find("SessionMenu", card());
        EXPECT_NE(menuButton, nullptr);
        if (!menuButton)
            return {};
        harness.click(menuButton);
        QObject* menu = menuButton->findChild<QObject*>("SessionMenuItems");
        EXPECT_TRUE(ViewHarness::waitFor([&] { return menu->property("opened").toBool(); }));
        std::vector<QObject*> items;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            items.push_back(item);
        }
        return items;
    }
    void choose(QObject* item) {
        harness.settle();  // the menu laid out
        harness.click(qobject_cast<QQuickItem*>(item));
        harness.settle();
    }
    static std::vector<QString> names(const std::vector<QObject*>& items) {
        std::vector<QString> said;
        for (QObject* item : items)
            said.push_back(item->objectName());
        return said;
    }
    // A click into the field, then the keys.
    void type(QQuickItem* field, const QString& text) {
        harness.click(field);
        for (const QChar c : text)
            QTest::keyClick(field->window(), c.toLatin1());
        harness.settle();
    }
    void pressReturn(QQuickItem* field) {
        QTest::keyClick(field->window(), Qt::Key_Return);
        harness.settle();
    }
    // A gallery window over the application's module; content sees `App`, `Commands` and the rest.
    QQuickWindow* show(const QByteArray& content, int width = 320, int height = 360) {
        delete gallery;
        gallery = harness.gallery("camera", content, width, height);
        return gallery;
    }

    ViewHarness harness;
    QQuickWindow* gallery = nullptr;
};

TEST_F(SessionCards, DraftingAndStartingSessionsThroughTheCore) {
    startOnCameraPage();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(textOf(find("NoSessionSaid", card())), "No session. New photos are not filed under one.");
    EXPECT_EQ(textOf(find("SessionExplained", card())),
              "A session groups the photos of one piece of work, whether they are taken here or imported.");
    harness.grab("session-none");
    // With no sessions the menu only drafts.
    std::vector<QObject*> items = openMenu();
    EXPECT_EQ(names(items), std::vector<QString>{"NewSession"});
    EXPECT_EQ(textOf(items.back()), "New session\u2026");
    choose(items.back());

    ASSERT_TRUE(camera().drafting());
    QQuickItem* drafted = card();
    ASSERT_NE(drafted, nullptr);
    QQuickItem* field = find("DraftName", drafted);
    EXPECT_EQ(textOf(field), "");
    EXPECT_EQ(field->property("placeholderText").toString(), "Name (optional)");
    EXPECT_EQ(textOf(find("NextNumber", drafted)), "It will be #1.");
    type(field, "Wedding");
    harness.grab("session-new");
    pressReturn(field);
    EXPECT_FALSE(camera().drafting());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#1 Wedding"; }));
    EXPECT_EQ(sql("SELECT number || ' ' || name FROM capture_sessions"), "1 Wedding");
    harness.settle();
    EXPECT_EQ(textOf(find("SessionMenuLabel", card())), "#1 Wedding");
    EXPECT_EQ(textOf(find("SessionStarted", card())), "Started just now \u00b7 0 photos");

    // A photo taken now is filed under it.
    std::optional<Session::AttachedCamera> attached;
    ASSERT_TRUE(ViewHarness::waitFor([&] { return (attached = harness.model().session().attachedCamera()).has_value(); }));
    tambriInjectPhoto(attached->device, TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG");
    EXPECT_TRUE(ViewHarness::waitFor(
        [&] { return textOf(find("SessionStarted", card())) == "Started just now \u00b7 1 photo"; }));
    harness.grab("session-current");

    // Cancel keeps the typed name in the model; the next draft starts empty.
    choose(openMenu().back());
    type(find("DraftName", card()), "Portraits");
    EXPECT_EQ(camera().draftName(), "Portraits");
    harness.click(find("CancelDraft", card()));
    harness.settle();
    EXPECT_FALSE(camera().drafting());
    EXPECT_EQ(camera().draftName(), "Portraits");
    choose(openMenu().back());
    EXPECT_EQ(camera().draftName(), "");
    EXPECT_EQ(textOf(find("DraftName", card())), "");
    EXPECT_EQ(textOf(find("NextNumber", card())), "It will be #2.");
    // Start with an empty name opens an unnamed session.
    harness.click(find("StartDraft", card()));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#2 (unnamed)"; }));
    harness.settle();
    EXPECT_EQ(textOf(find("SessionMenuLabel", card())), "#2 (unnamed)");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM capture_sessions"), "2");
}

TEST_F(SessionCards, TheMenuSwitchesAndDropsSessions) {
    startOnCameraPage();
    Commands::openSession("Wedding", {});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#1 Wedding"; }));
    Commands::openSession("", {});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#2 (unnamed)" && camera().sessions().size() == 2; }));
    harness.settle();
    const std::string first = camera().sessions()[0].uuid;
    const std::string second = camera().sessions()[1].uuid;
    const std::string current = camera().session()->uuid;

    std::vector<QObject*> items = openMenu();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(names(items), (std::vector<QString>{QString::fromStdString("session-" + first),
                                                  QString::fromStdString("session-" + second), "NoSession",
                                                  "SessionSeparator", "NewSession"}));
    for (int i = 0; i < 2; ++i) {
        const SessionRow& row = camera().sessions()[size_t(i)];
        EXPECT_EQ(textOf(items[size_t(i)]), QString::fromStdString(row.title()) + " \u00b7 just now");
        EXPECT_EQ(items[size_t(i)]->property("checked").toBool(), row.uuid == current);
    }
    harness.grab("session-menu-open");

    // The checked session stays current when chosen again.
    QObject* checked = items[camera().sessions()[0].uuid == current ? 0 : 1];
    choose(checked);
    harness.model().refreshNow();
    EXPECT_EQ(camera().session()->uuid, current);
    // Another one becomes current; "No session" clears it.
    const std::string other = current == first ? second : first;
    items = openMenu();
    choose(items[camera().sessions()[0].uuid == other ? 0 : 1]);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return camera().session() && camera().session()->uuid == other; }));
    items = openMenu();
    EXPECT_TRUE(items[camera().sessions()[0].uuid == other ? 0 : 1]->property("checked").toBool());
    choose(items[2]);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !camera().session(); }));
    harness.settle();
    EXPECT_EQ(textOf(find("SessionMenuLabel", card())), "Start or choose a session");
    items = openMenu();
    EXPECT_EQ(items.size(), 4u);  // no "No session" without a current one
    for (QObject* item : items)
        EXPECT_FALSE(item->property("checked").toBool());
    QTest::keyClick(harness.window(), Qt::Key_Escape);
}

TEST_F(SessionCards, TagsGoOnTheShownSessionAndTheEditorStaysOpenEverywhere) {
    startOnCameraPage();
    Commands::openSession("Wedding", {});
    Commands::openSession("Party", {});
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#2 Party" && camera().sessions().size() == 2; }));
    harness.settle();
    const std::string party = camera().session()->uuid;
    QQuickItem* row = find("SessionTagsRow", card());
    EXPECT_EQ(row->property("title").toString(), "Tags");
    EXPECT_EQ(row->property("held").toString(), "None");
    EXPECT_FALSE(ViewHarness::seen(find("SessionTagsPurpose", card())));
    harness.click(row);
    harness.settle();
    EXPECT_TRUE(camera().tagsOpen());
    EXPECT_EQ(textOf(find("SessionTagsPurpose", card())),
              "They go on every photo added to this session from now on, taken or imported.");
    QQuickItem* field = find("AddTag", card());
    ASSERT_NE(field, nullptr);
    type(field, "Bride");
    pressReturn(field);
    const std::string tagged = "SELECT group_concat(tag, ', ') FROM (SELECT tag FROM tags WHERE deleted_at = 0 AND target_uuid = '" +
                               party + "' ORDER BY tag)";
    EXPECT_TRUE(ViewHarness::waitFor([&] { return sql(tagged) == "Bride"; }));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return find("SessionTagsRow", card())->property("held").toString() == "Bride"; }));
    // Its cross takes it off.
    QQuickItem* chip = find("tag-Bride", card());
    ASSERT_NE(chip, nullptr);
    harness.settle();
    harness.click(find("PillCross", chip));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return sql(tagged).empty(); }));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return find("SessionTagsRow", card())->property("held").toString() == "None"; }));
    for (const char* tag : {"a", "b"}) {
        type(find("AddTag", card()), tag);
        pressReturn(find("AddTag", card()));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return sql(tagged).find(tag) != std::string::npos; }));
    }
    EXPECT_TRUE(ViewHarness::waitFor([&] { return find("SessionTagsRow", card())->property("held").toString() == "a, b"; }));
    harness.grab("session-tags-open");

    // Two cards over one model: open on one is open on the other, and stays open across a switch.
    ASSERT_TRUE(show("Column { width: parent.width; SessionCard { objectName: \"one\" } SessionCard { objectName: \"two\" } }",
                     320, 700));
    QQuickItem* one = find("one");
    QQuickItem* two = find("two");
    EXPECT_TRUE(must("SessionTagsRow", two)->property("open").toBool());
    harness.click(find("SessionTagsRow", one));
    harness.settle(gallery);
    EXPECT_FALSE(camera().tagsOpen());
    EXPECT_FALSE(must("SessionTagsRow", two)->property("open").toBool());
    harness.click(find("SessionTagsRow", two));
    harness.settle(gallery);
    EXPECT_TRUE(must("SessionTagsRow", one)->property("open").toBool());
    Commands::setCurrentSession(camera().sessions()[0].uuid == party ? camera().sessions()[1].uuid
                                                                     : camera().sessions()[0].uuid);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#1 Wedding"; }));
    harness.settle(gallery);
    EXPECT_TRUE(must("SessionTagsRow", one)->property("open").toBool());
    EXPECT_TRUE(ViewHarness::seen(find("SessionTagsPurpose", two)));
}

// A stand-in camera model, for numbers the library cannot quickly hold.
const QByteArray kStandIn = R"(
    QtObject { id: stand
        property var session: ({ uuid: "s7", number: 7, name: "A very long session name that runs past the panel's edge",
                                 title: "#7 A very long session name that runs past the panel's edge",
                                 startedAt: Formats.nowMicros() - 3 * 3600e6, photoCount: 1234, tags: ["a", "b"] })
        property var sessions: [({ uuid: "s3", number: 3, title: "#3 x", startedAt: 0 }),
                                ({ uuid: "s7", number: 7, title: "#7 y", startedAt: 0 }),
                                ({ uuid: "s5", number: 5, title: "#5 z", startedAt: 0 })]
        property var addable: []
        property bool tagsOpen: false
        property bool drafting: false
        property string draftName: ""
    })";

// While another program holds the library, sessions cannot be started from the Camera or the
// Import panel: the menu is off and says why, and a draft begun before keeps its name with Start
// off and Return in its name field doing nothing; once Try again opens the library, Start opens the
// drafted session.
TEST_F(SessionCards, SessionsAreOffWithAReasonWhileTheLibraryIsHeldAndStartOnceItOpens) {
    test::HeldLibrary other(harness.home() / ".local/share/Tambri/local");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().startupError().empty(); }));
    for (const char* page : {"mode-Camera", "mode-Import"}) {
        SCOPED_TRACE(page);
        harness.click(harness.item(page));
        harness.settle();
        QQuickItem* shown = seenCard(harness.window()->contentItem());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(textOf(must("SessionsWaitForLibrary", shown)), "Sessions can be started once the library opens.");
        QQuickItem* menuButton = must("SessionMenu", shown);
        EXPECT_FALSE(menuButton->isEnabled());
        harness.click(menuButton);
        harness.settle();
        EXPECT_FALSE(menuButton->findChild<QObject*>("SessionMenuItems")->property("opened").toBool());
        EXPECT_FALSE(camera().drafting());
        harness.grab(std::string("session-held-") + (page + 5));
    }

    // A draft begun before the library closed: its name stays, Start is off and says why.
    harness.click(harness.item("mode-Camera"));
    camera().setDrafting(true);
    harness.settle();
    type(must("DraftName", card()), "Wedding");
    EXPECT_EQ(textOf(must("DraftWaitsForLibrary", card())), "It can be started once the library opens.");
    EXPECT_FALSE(must("StartDraft", card())->isEnabled());
    sessionsOpened = 0;
    const RequestSender previous = setRequestSender(countSessionsOpened);
    harness.click(must("StartDraft", card()));
    // Return in the name field, back in it by a click, starts nothing either.
    QQuickItem* field = must("DraftName", card());
    harness.click(field);
    ASSERT_TRUE(field->hasActiveFocus()) << "the click did not put the keys in the name field";
    pressReturn(field);
    setRequestSender(previous);
    EXPECT_EQ(sessionsOpened, 0);
    ASSERT_TRUE(camera().drafting());
    EXPECT_EQ(camera().draftName(), "Wedding");
    EXPECT_EQ(textOf(must("DraftName", card())), "Wedding");
    EXPECT_TRUE(ViewHarness::seen(must("DraftWaitsForLibrary", card())));
    harness.grab("session-draft-held");

    other.letGo();
    harness.click(harness.item("StartAgain"));
    harness.settle();
    ASSERT_TRUE(harness.model().session().isOpen());
    harness.click(harness.item("mode-Camera"));
    harness.settle();
    EXPECT_FALSE(ViewHarness::seen(find("DraftWaitsForLibrary", card())));
    ASSERT_TRUE(must("StartDraft", card())->isEnabled());
    harness.click(must("StartDraft", card()));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return currentTitle() == "#1 Wedding"; }));
    EXPECT_EQ(sql("SELECT number || ' ' || name FROM capture_sessions"), "1 Wedding");
    harness.settle();
    EXPECT_TRUE(must("SessionMenu", card())->isEnabled());
    EXPECT_FALSE(ViewHarness::seen(find("SessionsWaitForLibrary", card())));
}

TEST_F(SessionCards, NumbersLabelsAndTheCapsuleOverAStandIn) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(show("property QtObject stand: " + kStandIn + "\n"
                     "Column { width: parent.width; spacing: 8\n"
                     "  SessionCard { objectName: \"card\"; camera: win.stand }\n"
                     "  NewSessionCard { objectName: \"draft\"; camera: win.stand } }",
                     260, 420));
    QQuickItem* card = find("card");
    EXPECT_TRUE(textOf(find("SessionStarted", card)).endsWith(" \u00b7 1,234 photos"));
    EXPECT_EQ(must("SessionTagsRow", card)->property("held").toString(), "a, b");
    EXPECT_EQ(textOf(find("NextNumber", find("draft"))), "It will be #8.");
    // A label wider than the panel is cut at its tail; the tooltip holds it whole.
    QQuickItem* label = find("SessionMenuLabel", card);
    EXPECT_TRUE(label->property("truncated").toBool());
    QQuickItem* menu = find("SessionMenu", card);
    EXPECT_EQ(QQmlProperty::read(menu, "ToolTip.text", qmlContext(label)).toString(),
              "#7 A very long session name that runs past the panel's edge");

    const Theme& theme = harness.app().theme();
    QQuickItem* capsule = find("Capsule", menu);
    QQuickItem* overlay = find("CapsuleOverlay", menu);
    auto overlayAlpha = [&] { return overlay->property("color").value<QColor>().alphaF(); };
    // In the active window: accent fill, white words.
    gallery->requestActivate();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return gallery->isActive(); }, std::chrono::seconds(5)));
    harness.settle(gallery);
    EXPECT_EQ(capsule->property("color").value<QColor>(), theme.accent());
    EXPECT_EQ(label->property("color").value<QColor>(), QColor("white"));
    harness.grab("session-capsule-active", gallery);
    // Another window active: the quiet fill with primary words; pressing still darkens it.
    harness.window()->requestActivate();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !gallery->isActive(); }, std::chrono::seconds(5)));
    harness.settle(gallery);
    EXPECT_EQ(capsule->property("color").value<QColor>(), theme.quaternary());
    EXPECT_EQ(label->property("color").value<QColor>(), theme.primary());
    const QPoint middle = menu->mapToScene(QPointF(menu->width() / 2, menu->height() / 2)).toPoint();
    QTest::mouseMove(gallery, middle);
    harness.settle(gallery);
    EXPECT_NEAR(overlayAlpha(), 0.06, 0.01);
    QTest::mousePress(gallery, Qt::LeftButton, {}, middle);
    harness.settle(gallery);
    EXPECT_NEAR(overlayAlpha(), 0.12, 0.01);
    harness.grab("session-capsule-inactive-pressed", gallery);
    QTest::mouseRelease(gallery, Qt::LeftButton, {}, QPoint(gallery->width() - 2, gallery->height() - 2));
    QTest::mouseMove(gallery, QPoint(gallery->width() - 2, gallery->height() - 2));
    harness.settle(gallery);
    EXPECT_NEAR(overlayAlpha(), 0.0, 0.01);
}

}  // namespace
}  // namespace tambri
