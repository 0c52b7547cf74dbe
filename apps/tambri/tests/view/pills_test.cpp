// Pills, the flow layout, the tag editor, the filter box, preset rows and the table chrome: their
// rules in C++ and their looks and keys in a gallery window over the real application.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "model/pill_items.h"
#include "shell/flow_layout.h"
#include "shell/tag_offers.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::textOf;
using test::ViewHarness;


// With nothing typed, tagOffers gives the most recently put on first and stops at eight. Tags 3
// and 7 share the latest value, 50, and keep their order in the list. Then come 9, 8, 6, 5, 4 and
// 2, so tag1 and tag0 fall off the end. With text typed, a tag is offered when one of its words
// begins with that text.
TEST(TagOffersTest, RecentFirstOrWordsBeginningWithTheTypedText) {
    std::vector<Addable> addable;
    // The list is built in rising order of last use, so a result that merely kept the given order
    // would fail.
    for (int i = 0; i < 10; ++i)
        addable.push_back({"tag" + QString::number(i), i == 3 || i == 7 ? 50 : i});
    EXPECT_EQ(tagOffers("", addable), (QStringList{"tag3", "tag7", "tag9", "tag8", "tag6", "tag5", "tag4", "tag2"}));

    // All five were last put on at 0, so recency cannot decide and the order of the list shows
    // through in the results.
    const std::vector<Addable> words = {{"red car", 0}, {"Cat", 0}, {"scat", 0}, {"\u00e9t\u00e9", 0}, {"ice cream", 0}};
    // The spaces around the typed text and its case are ignored. "red car" matches by its second
    // word and "Cat" by its first. "scat" has the letters only inside a word, and "ice cream" has
    // "cr", not "ca".
    EXPECT_EQ(tagOffers("  Ca", words), (QStringList{"red car", "Cat"}));
    EXPECT_TRUE(tagOffers("red car", words).isEmpty());  // no word holds a space
    EXPECT_TRUE(tagOffers("at", words).isEmpty());       // only from a word's start
    // The typed text is two code points and the tag holds é as one, so this matches only if both
    // are brought to the same composed form before comparing.
    EXPECT_EQ(tagOffers("e\u0301", words), QStringList{"\u00e9t\u00e9"});  // e with a combining acute
    EXPECT_TRUE(tagOffers("e", words).isEmpty());  // é is not e
    // Tabs count as spaces here, at both ends.
    EXPECT_EQ(trimmedOfSpaces(" \tSummer \t"), "Summer");
}

// Pins the exact label and look that pillMap gives for each filter, since the views draw from that
// map. Only a tag and the culling mark have a look of their own. The rest are plain.
TEST(PillWordsTest, EveryFilterInItsWords) {
    struct Case {
        Pill pill;
        QString label;
        QString look;
    };
    // Two labels are empty. A star filter carries its count instead of words, and the gallery test
    // below shows the stars being drawn from that count. The rest state also has no words.
    const std::vector<Case> cases = {
        {Pill::word("blue"), "\u201cblue\u201d", "plain"},
        {Pill::tagged("Family"), "Family", "tag"},
        {Pill::of(Pill::Kind::marked), "Marked for culling", "marked"},
        {Pill::of(Pill::Kind::notMarked), "Not marked", "plain"},
        {Pill::of(Pill::Kind::unrated), "Unrated", "plain"},
        {Pill::starred(3), "", "plain"},
        {Pill::inState(ActivityState::failed), "Failed", "plain"},
        {Pill::inState(ActivityState::rest), "", "plain"},
        {Pill::ofFileKind("CR3 + JPG"), "CR3 + JPG", "plain"},
        {Pill::inImportState("new"), "New", "plain"},
        {Pill::inImportState("imported"), "In the library", "plain"},
        {Pill::inImportState("deleted"), "Deleted from the library", "plain"},
        {Pill::inImportState("importing"), "Importing", "plain"},
        {Pill::inImportState("failed"), "Could not be imported", "plain"},
        {Pill::inImportState("unsupported"), "Not a photo", "plain"},
        {Pill::inImportState("copy"), "Copy on the other card", "plain"},
        {Pill::inImportState("listed"), "Reading\u2026", "plain"},
    };
    for (const Case& c : cases) {
        const QVariantMap map = pillMap(c.pill);
        EXPECT_EQ(map["label"].toString(), c.label) << c.label.toStdString();
        EXPECT_EQ(map["look"].toString(), c.look) << c.label.toStdString();
    }
    // The second argument is the direction: true words the move as sent from this computer, false
    // as brought to it. A stopped move is worded without a direction.
    EXPECT_EQ(movedSaid("original", true, "failed"), "The original could not be sent from this computer");
    EXPECT_EQ(movedSaid("thumbnail", false, "active"), "The thumbnail is being brought to this computer");
    EXPECT_EQ(movedSaid("display", false, "done"), "The display was brought to this computer");
    EXPECT_EQ(movedSaid("display", true, "stopped"), "The display was stopped");
    EXPECT_EQ(movedSaid("original", false, "queued"), "The original is still to be brought to this computer");
}

// Shows QML snippets in a window over the application and reads the items back by object name.
// Each test must call harness.start() before show(), as SetUp only prepares a setting. GoogleTest
// makes a new fixture for each test, so the harness and the window pointer start afresh.
class Gallery : public testing::Test {
protected:
    void SetUp() override { harness.defaults().setInteger("sessionAtStart", 0); }
    // Runs before the fixture's members are destroyed, so the window goes while the harness behind
    // it still stands.
    void TearDown() override { delete window; }
    // Replaces the window of an earlier call, so items found before a second show() must not be
    // used after it. The result is also kept in the member, because find, hover and leave work on
    // the current window.
    QQuickWindow* show(const QByteArray& content, int width = 640, int height = 420) {
        delete window;
        window = harness.gallery("components", content, width, height);
        return window;
    }
    QQuickItem* find(const char* name) { return harness.item(name, window); }
    QQuickItem* must(const char* name) { return harness.present(find(name), name); }
    // The mouse is moved in window coordinates, so the item's centre is mapped to the scene first.
    // Settling afterwards lets the hover state take effect before a test reads it. The item must
    // not be null.
    void hover(QQuickItem* item) {
        QTest::mouseMove(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        harness.settle(window);
    }
    // Rests the pointer two pixels inside the bottom right corner, (858, 258) in a window of 860
    // by 260. A gallery must keep that corner bare, or the pointer would only move on to another
    // item.
    void leave() {
        QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
        harness.settle(window);
    }
    // A misspelled property gives an invalid QColor, not an error, so a wrong name shows up as a
    // failed comparison in the test.
    QColor colour(QQuickItem* item, const char* property) { return item->property(property).value<QColor>(); }

    ViewHarness harness;
    QQuickWindow* window = nullptr;
};

TEST_F(Gallery, PillsLookByKindStateAndPointer) {
    ASSERT_TRUE(harness.start());
    // Each kind comes in four forms, named by kind and suffix, such as "tag-rest" and
    // "plain-cross". Rest has an action, cross can be removed, on is switched on, and inert has
    // neither action nor cross. The last row holds the pills built on top of these.
    ASSERT_TRUE(show(R"(Column { x: 16; y: 16; spacing: 8
        Repeater { model: ["tag", "suggestion", "plain", "marked"]
          delegate: Row { required property string modelData; spacing: 8
            PillView { objectName: modelData + "-rest"; kind: modelData; text: modelData; hasAction: true }
            PillView { objectName: modelData + "-on"; kind: modelData; text: modelData + " on"; on: true }
            PillView { objectName: modelData + "-cross"; kind: modelData; text: modelData; hasRemove: true }
            PillView { objectName: modelData + "-inert"; kind: modelData; text: modelData + " inert" }
          } }
        Row { spacing: 8
          TagPill { objectName: "tagPill"; tag: "Family" }
          TagPill { objectName: "tagPillOn"; tag: "Family"; on: true }
          FilterPill { objectName: "stars5"; pill: ({ kind: "stars", stars: 5, look: "plain", label: "" }) }
          FilterPill { objectName: "stars3"; pill: ({ kind: "stars", stars: 3, look: "plain", label: "" }) }
          MovedPill { objectName: "failedUp"; file: ({ kind: "original", up: true, outcome: "failed" }) }
          MovedPill { objectName: "moving"; file: ({ kind: "thumbnail", up: false, outcome: "active" }) }
          MovedPill { objectName: "queued"; file: ({ kind: "display", up: false, outcome: "queued" }) }
        } })",
                     860, 260));
    // Expected colours are taken from the running application's theme, so the checks hold
    // whichever appearance it has.
    const Theme& theme = harness.app().theme();
    // At rest: fills, edges, dashes and words by kind.
    struct Look {
        const char* name;
        QColor words, fill, edge;
        bool dashed;
    };
    // The accent at 14 percent: 0.14 * 255 is 35.7, which rounds to an alpha of 36.
    const QColor tint(theme.accent().red(), theme.accent().green(), theme.accent().blue(), qRound(0.14 * 255));
    // Suggestion is the only kind with a dashed edge and no fill. Marked has fixed reds, while the
    // other kinds follow the theme.
    const std::vector<Look> rest = {
        {"tag-rest", theme.primary(), tint, theme.separator(), false},
        {"suggestion-rest", theme.secondary(), QColor(Qt::transparent), theme.tertiary(), true},
        {"plain-rest", theme.primary(), theme.controlBackground(), theme.separator(), false},
        {"marked-rest", QColor(179, 38, 30), QColor(251, 227, 224), QColor(179, 38, 30), false},
    };
    for (const Look& look : rest) {
        QQuickItem* pill = find(look.name);
        SCOPED_TRACE(look.name);
        EXPECT_FALSE(pill->property("lit").toBool());
        EXPECT_EQ(colour(pill, "words"), look.words);
        // Compared through rgba(), at eight bits a channel. QColor's own equality also looks at
        // the colour model and at sixteen bits a channel, so two colours that look the same could
        // differ.
        EXPECT_EQ(colour(pill, "fill").rgba(), look.fill.rgba());
        EXPECT_EQ(colour(pill, "edge").rgba(), look.edge.rgba());
        EXPECT_EQ(pill->property("dashed").toBool(), look.dashed);
        EXPECT_GE(pill->height(), 17);
        // The end padding of a pill without a cross. One with a cross has 2 instead, as checked
        // further down.
        EXPECT_EQ(pill->property("trailingPadding").toReal(), 7);
    }
    harness.grab("pills-all", window);
    // Under the pointer: a pill with an action or a cross lights, one with neither never does.
    for (const char* name : {"suggestion-rest", "plain-cross"}) {
        hover(find(name));
        EXPECT_TRUE(must(name)->property("lit").toBool()) << name;
        EXPECT_EQ(colour(find(name), "edge"), theme.accent()) << name;
        // Lighting makes the suggestion's dashed edge solid, though it was dashed at rest.
        EXPECT_FALSE(must(name)->property("dashed").toBool());
    }
    EXPECT_EQ(colour(find("suggestion-rest"), "words"), theme.secondary());  // the pointer left it for plain-cross
    hover(find("plain-inert"));
    EXPECT_FALSE(must("plain-inert")->property("lit").toBool());
    hover(find("marked-cross"));
    EXPECT_EQ(colour(find("marked-cross"), "edge"), QColor(179, 38, 30));  // marked, also lit
    leave();
    // Read after the pointer has left, so the narrower padding belongs to having a cross and not
    // to being pointed at.
    EXPECT_EQ(must("plain-cross")->property("trailingPadding").toReal(), 2);
    // This pill has neither action nor cross and no pointer on it: being on is enough to light it.
    EXPECT_TRUE(must("tag-on")->property("lit").toBool());
    EXPECT_EQ(ViewHarness::within(find("tag-on"), "PillText")->property("font").value<QFont>().weight(), QFont::DemiBold);

    EXPECT_EQ(must("tagPill")->property("help").toString(), "Show only photos tagged Family");
    EXPECT_EQ(must("tagPillOn")->property("help").toString(), "Showing only photos tagged Family");
    // The label passed in is empty, so the five stars can only come from the stars field.
    EXPECT_EQ(textOf(ViewHarness::within(find("stars5"), "PillStars")), "\u2605\u2605\u2605\u2605\u2605");
    EXPECT_EQ(must("stars3")->property("removeHelp").toString(), "Take this filter off");
    QQuickItem* failed = find("failedUp");
    // The arrow points up because the file was being sent. The outcome sets the colour: red for
    // failed, tertiary for queued. An active move lights the pill.
    EXPECT_EQ(textOf(ViewHarness::within(failed, "PillText")), "\u2191 original");
    EXPECT_EQ(colour(ViewHarness::within(failed, "PillText"), "color"), theme.red());
    EXPECT_EQ(failed->property("help").toString(), "The original could not be sent from this computer");
    EXPECT_TRUE(must("moving")->property("lit").toBool());
    EXPECT_EQ(colour(ViewHarness::within(find("queued"), "PillText"), "color"), theme.tertiary());
}

// Checks where FlowLayout puts its children and what size it reports, including an exact fit, no
// children, and a text whose height depends on the width it is given.
TEST_F(Gallery, TheFlowWrapsAsThePartSays) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(show(R"(Column { x: 10; y: 10; spacing: 10
        FlowLayout { objectName: "narrow"; width: 95; spacing: 5; lineSpacing: 4
          Rectangle { width: 30; height: 10; color: "red" } Rectangle { width: 30; height: 12; color: "green" }
          Rectangle { width: 30; height: 10; color: "blue" } }
        FlowLayout { objectName: "wide"; width: 100; spacing: 5
          Rectangle { width: 30; height: 10 } Rectangle { width: 30; height: 10 } Rectangle { width: 30; height: 10 } }
        FlowLayout { objectName: "empty"; width: 100 }
        FlowLayout { objectName: "text"; width: 120; spacing: 5
          Rectangle { width: 50; height: 10 }
          Text { objectName: "long"; text: "a long text that is wider than the flow and wraps onto lines"; wrapMode: Text.Wrap } }
        })"));
    QQuickItem* narrow = find("narrow");
    // Children come in the order they were declared, so the indexes below are red, green and blue.
    const QList<QQuickItem*> three = narrow->childItems();
    ASSERT_EQ(three.size(), 3);
    // Red takes 0 to 30 and the spacing 5, so green starts at 35 and ends at 65. Blue would end at
    // 65 + 5 + 30 = 100, past the width of 95, and goes to the next line.
    EXPECT_EQ(three[1]->x(), 35);
    EXPECT_EQ(three[2]->x(), 0);
    EXPECT_EQ(three[2]->y(), 16);  // the first line's height (12) and the line spacing (4)
    // The implicit width ignores the wrapping: three times 30 and two gaps of 5 make 100, although
    // the flow is only 95 wide.
    EXPECT_EQ(narrow->implicitWidth(), 100);  // its widest line with no width to keep to
    const QList<QQuickItem*> one = must("wide")->childItems();
    // The same three items need exactly 100 and the flow is 100 wide. An exact fit stays on one
    // line.
    EXPECT_EQ(one[2]->x(), 70);
    EXPECT_EQ(one[2]->y(), 0);
    EXPECT_EQ(must("empty")->implicitWidth(), 0);
    EXPECT_EQ(must("empty")->implicitHeight(), 0);
    QQuickItem* text = find("long");
    EXPECT_EQ(text->width(), 120);  // narrowed to the flow's width
    EXPECT_EQ(text->x(), 0);
    EXPECT_GT(text->y(), 0);  // on a line of its own
    // The height has to be taken after the text is narrowed to 120, since only then does it wrap.
    // Using its height from before would let later lines overlap it.
    EXPECT_GT(text->height(), 20);  // and taller there
    harness.grab("flow-wrap", window);
}

// Follows one editor through picking an offer, typing a new tag, entering only spaces and being
// given other lists. The steps build on each other: focus and the list of added tags carry over
// from one to the next.
TEST_F(Gallery, TheTagEditorOffersAndPuts) {
    ASSERT_TRUE(harness.start());
    // The list is written as a QML literal. t0 to t9 were last put on at 0 to 9, so with nothing
    // typed the eight offers run from t9 down to t2.
    QByteArray addable = "[";
    for (int i = 0; i < 10; ++i)
        addable += "{ tag: \"t" + QByteArray::number(i) + "\", lastPutOn: " + QByteArray::number(i) + " },";
    addable += "{ tag: \"red car\", lastPutOn: 0 }, { tag: \"cat\", lastPutOn: 0 }]";
    // The handler assigns a new list made by concat and leaves the editor's tags alone, so added
    // records only what the editor signalled.
    ASSERT_TRUE(show("TagEditor { objectName: \"editor\"; x: 16; y: 16; width: 300; property var added: []; "
                     "tags: []; addable: " + addable + "; onAdd: (t) => added = added.concat([t]) }"));
    QQuickItem* editor = find("editor");
    EXPECT_TRUE(must("TagsNone")->isVisible());
    EXPECT_EQ(editor->property("offers").toStringList(), (QStringList{"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2"}));
    harness.grab("tag-editor-offers", window);
    QQuickItem* field = find("AddTag");
    harness.click(field);
    for (const char c : std::string("  Ca"))
        QTest::keyClick(window, c);
    harness.settle(window);
    EXPECT_EQ(editor->property("offers").toStringList(), (QStringList{"red car", "cat"}));
    // Picking an offer signals the tag in its own spelling, "cat" for a typed "Ca", then empties
    // the field and leaves the focus there. The typing below relies on that focus, as the field is
    // not clicked again.
    harness.click(find("offer-cat"));  // as spelled, whatever is typed
    EXPECT_EQ(editor->property("added").toStringList(), QStringList{"cat"});
    EXPECT_EQ(textOf(field), "");
    EXPECT_TRUE(field->hasActiveFocus());
    for (const char c : std::string(" Summer "))
        QTest::keyClick(window, c);
    // Return puts the typed text without its outer spaces, so " Summer " becomes "Summer".
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(editor->property("added").toStringList(), (QStringList{"cat", "Summer"}));
    EXPECT_TRUE(field->hasActiveFocus());
    QTest::keyClick(window, ' ');
    QTest::keyClick(window, Qt::Key_Return);
    // Spaces alone are no tag: the count stays at two, yet the field is still emptied.
    EXPECT_EQ(editor->property("added").toStringList().size(), 2);
    EXPECT_EQ(textOf(field), "");
    // With nothing left to add, the offers disappear, and with tags present so does the note that
    // there are none.
    editor->setProperty("addable", QVariantList{});
    editor->setProperty("tags", QStringList{"Family", "sky"});
    harness.settle(window);
    EXPECT_FALSE(must("TagsNone")->isVisible());
    EXPECT_FALSE(must("TagOffers")->isVisible());
    EXPECT_EQ(must("tag-Family")->property("removeHelp").toString(), "Take this tag off, here and on every device");
}

TEST_F(Gallery, TheFilterBoxKeepsWordsAndTakesPillsOff) {
    ASSERT_TRUE(harness.start());
    PhotosModel& photos = harness.model().photos();
    harness.model().setMode(Mode::photos);
    // The box's text and the model's needle are tied both ways: typing writes the needle, and the
    // box shows the needle's value. Keeping a word and removing a pill go straight to the real
    // model, so the checks read its pills.
    ASSERT_TRUE(show(R"(Column { x: 16; y: 16; width: 300
        FilterBox { objectName: "box"; width: 300; text: App.photos.needle
          onTextChanged: App.photos.needle = text
          onKeep: App.photos.keepTyped(); onRemoveLast: App.photos.removeLastPill() } })"));
    QQuickItem* box = find("box");
    harness.click(box);
    for (const char* word : {"blue", "sky"}) {
        for (const char* c = word; *c; ++c)
            QTest::keyClick(window, *c);
        QTest::keyClick(window, Qt::Key_Return);
        harness.settle(window);
    }
    // Return turned each word into a pill, in the order typed, and left the box empty for the
    // next.
    EXPECT_EQ(photos.pills(), (std::vector<Pill>{Pill::word("blue"), Pill::word("sky")}));
    EXPECT_EQ(textOf(box), "");
    harness.grab("filter-box", window);

    for (const char c : std::string("ab"))
        QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Backspace);
    // This press deletes the last character and leaves the box empty, and must not take a pill as
    // well.
    QTest::keyClick(window, Qt::Key_Backspace);
    EXPECT_EQ(textOf(box), "");
    EXPECT_EQ(photos.pills().size(), 2u);  // only characters so far
    // The box was already empty before this press, so it takes off the last pill, "sky".
    QTest::keyClick(window, Qt::Key_Backspace);
    EXPECT_EQ(photos.pills(), std::vector<Pill>{Pill::word("blue")});
    // A held, repeating Backspace takes nothing off.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
    // The event is marked as an auto-repeat. The box is empty, so an ordinary Backspace here would
    // have taken "blue" off. sendEvent delivers it before returning, so an event on the stack will
    // do.
    QCoreApplication::sendEvent(window, &repeated);
    EXPECT_EQ(photos.pills().size(), 1u);
    // Escape clears only the text.
    QTest::keyClick(window, 'x');
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(textOf(box), "");
    EXPECT_EQ(photos.pills().size(), 1u);
}

// One window holds the preset rows, the lines above a table, the headings, the row surfaces and a
// hover wash. The checks go through them in that order, moving the one pointer along, so each
// hover also ends the one before.
TEST_F(Gallery, PresetRowsTableLinesHeadingsAndSurfaces) {
    ASSERT_TRUE(harness.start());
    // Inside the tap function, parent is the Column, so the count is kept there and read back
    // through parentItem(). The handlers on line2 store each signal in a property for the checks
    // to read.
    ASSERT_TRUE(show(R"(Column { x: 16; y: 16; width: 600; spacing: 8
        property int taps: 0
        PresetRow { objectName: "onDisabled"; width: 240; on: true; usable: false; PlainText { text: "★★★ and up" } }
        PresetRow { objectName: "noTap"; width: 240; PlainText { text: "Unrated" } }
        PresetRow { objectName: "tappable"; width: 240; tap: function() { parent.taps++ }; PlainText { text: "Marked" } }
        TableLine { objectName: "line0"; width: 600; count: "12 photos"; orders: ["Newest", "Oldest"]; order: 0 }
        TableLine { objectName: "line2"; width: 600; count: "3 of 12 photos"; orders: ["Newest", "Oldest", "Best"]
          property var removedPill: null; property int cleared: 0; property int chosenOrder: -1
          pills: [({ kind: "text", text: "blue", stars: 0, look: "plain", label: "“blue”" }),
                  ({ kind: "tag", text: "Family", stars: 0, look: "tag", label: "Family" })]
          onRemove: (p) => removedPill = p; onClearAll: cleared++; onChosen: (i) => chosenOrder = i }
        Row { spacing: 12
          Heading { objectName: "plainHeading"; title: "Name" }
          Heading { objectName: "sortHeading"; title: "Captured"; arrow: "↓"; choose: function() {} } }
        Repeater { model: [[true, false, false], [false, true, true], [false, false, true], [false, false, false]]
          delegate: RowSurface { required property var modelData; required property int index
            objectName: "surface" + index; width: 300; height: 22
            culled: modelData[0]; selected: modelData[1]; pointed: modelData[2] } }
        Item { width: 120; height: 30
          HoverWash { objectName: "washOff"; anchors.fill: parent; usable: false } }
        })",
                     660, 520));
    const Theme& theme = harness.app().theme();
    EXPECT_EQ(colour(find("onDisabled"), "color"), theme.selection());
    hover(find("onDisabled"));
    // A row that is on keeps its selection colour under the pointer, even when it is not usable.
    EXPECT_EQ(colour(find("onDisabled"), "color"), theme.selection());
    hover(find("noTap"));
    // A row with no tap function shows no wash, so its colour stays fully transparent under the
    // pointer.
    EXPECT_EQ(colour(find("noTap"), "color").alpha(), 0);
    harness.click(find("onDisabled"));
    harness.click(find("tappable"));
    // Both rows were clicked, but only the second has a tap function, so the count is one.
    EXPECT_EQ(must("tappable")->parentItem()->property("taps").toInt(), 1);
    hover(find("tappable"));
    EXPECT_GT(colour(find("tappable"), "color").alpha(), 0);
    harness.grab("preset-rows", window);

    // Clear all shows only when there are pills: line0 has none and line2 has two.
    EXPECT_FALSE(ViewHarness::within(find("line0"), "ClearAll")->isVisible());
    QQuickItem* line2 = find("line2");
    EXPECT_TRUE(ViewHarness::within(line2, "ClearAll")->isVisible());
    harness.click(ViewHarness::within(line2, "ClearAll"));
    EXPECT_EQ(line2->property("cleared").toInt(), 1);
    // Each pill has a cross of its own, and the one found here belongs to the first pill, "blue".
    harness.click(ViewHarness::within(line2, "PillCross"));
    EXPECT_EQ(line2->property("removedPill").toMap()["text"].toString(), "blue");
    // Emits the menu's signal directly instead of opening the menu. Index 2 is "Best", the last of
    // three orders, and the line must pass the index on unchanged.
    QMetaObject::invokeMethod(ViewHarness::within(line2, "SortMenu"), "activated", Q_ARG(int, 2));
    EXPECT_EQ(line2->property("chosenOrder").toInt(), 2);
    harness.grab("table-line-2", window);
    harness.grab("table-line-0", window);

    EXPECT_EQ(must("plainHeading")->property("shown").toString(), "Name");
    EXPECT_EQ(must("sortHeading")->property("shown").toString(), "Captured \u2193");
    hover(find("plainHeading"));
    // Only a heading with a choose function reacts to the pointer, so this one stays unpointed
    // although the pointer is on it.
    EXPECT_FALSE(must("plainHeading")->property("pointed").toBool());
    hover(find("sortHeading"));
    EXPECT_TRUE(must("sortHeading")->property("pointed").toBool());

    // The primary colour at 6 percent: 0.06 * 255 is 15.3, which rounds to an alpha of 15.
    const QColor wash(theme.primary().red(), theme.primary().green(), theme.primary().blue(), qRound(0.06 * 255));
    struct Surface {
        QColor fill, outline;
    };
    // In the order of the QML model, whose flags are culled, selected and pointed. Culled gives
    // the pale red fill. Selected and pointed together give only the accent outline, so selection
    // suppresses the wash. Pointed alone gives the wash, and no flag gives nothing.
    const std::vector<Surface> surfaces = {{QColor(251, 227, 224), Qt::transparent},
                                           {Qt::transparent, theme.accent()},
                                           {wash, Qt::transparent},
                                           {Qt::transparent, Qt::transparent}};
    for (size_t i = 0; i < surfaces.size(); ++i) {
        QQuickItem* surface = find(("surface" + std::to_string(i)).c_str());
        EXPECT_EQ(colour(surface, "fill").rgba(), surfaces[i].fill.rgba()) << i;
        EXPECT_EQ(colour(surface, "outline").rgba(), surfaces[i].outline.rgba()) << i;
    }
    harness.grab("row-surfaces", window);

    // A wash that is not wanted never shows; wanted under a resting pointer, at once.
    QQuickItem* wash0 = find("washOff");
    hover(wash0);
    EXPECT_EQ(wash0->opacity(), 0);
    wash0->setProperty("usable", true);
    // Read without moving the pointer or settling, so a wash that faded in or waited for the next
    // move would fail here.
    EXPECT_EQ(wash0->opacity(), 1);
}

}  // namespace
}  // namespace tambri
