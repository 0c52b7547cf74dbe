// The shared view components in a gallery window over the real application: pictures, the stars and
// the cull mark on an injected photo, cards and rows, the preview card and the histogram strip;
// with grabs of each gallery.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImageWriter>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "model/preview_facts.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ViewHarness;

// The rating and cull requests the components send.
std::vector<std::pair<std::string, int>> verdictsSent;
// Stands in for the application's request sender: it notes ratings and cull marks in verdictsSent,
// then passes the same bytes on to the real sender and returns its answer. Tests can therefore
// check both what a click sent and what reached the database.
uint64_t recordVerdicts(const void* bytes, size_t size) {
    const qz::Request* request = flatbuffers::GetRoot<qz::Request>(bytes);
    // op_as_ gives null when the request holds another operation, so one request adds at most one
    // entry and other kinds pass through unrecorded.
    if (const auto* rating = request->op_as_SetRating())
        verdictsSent.emplace_back("rating", rating->rating());
    // The flag is kept as 1 or 0 so that it shares the list, and thus the order, with the ratings.
    if (const auto* culled = request->op_as_SetPhotoCulled())
        verdictsSent.emplace_back("culled", culled->culled() ? 1 : 0);
    return qzSendRequest(bytes, size);
}

// Each test starts the application through the harness with its own arguments, then calls show()
// to put one gallery window over it. Only one gallery exists at a time, and the fixture owns it.
class Components : public testing::Test {
protected:
    void SetUp() override {
        // The list is shared by the whole process, so entries of an earlier test would otherwise
        // still be in it.
        verdictsSent.clear();
        // The sender is process-wide too; the one replaced here is kept so that TearDown can put
        // it back.
        previous = setRequestSender(recordVerdicts);
        harness.defaults().setInteger("sessionAtStart", 0);
    }
    void TearDown() override {
        // Runs before the harness member is destroyed, so the window goes while the application
        // under it still exists. A test that stopped before show() leaves null here, which delete
        // accepts.
        delete gallery;
        setRequestSender(previous);
    }
    // A window of its own holding the given QML, with the components imported.
    QQuickWindow* show(const QByteArray& content, int width = 640, int height = 420) {
        // Item pointers found in the earlier gallery dangle from here on; look them up again after
        // each show().
        delete gallery;
        gallery = harness.gallery("components", content, width, height);
        return gallery;
    }
    // May give null, for instance for a list row that has not been created; must() is the form for
    // items that have to be there.
    QQuickItem* find(const char* name) { return harness.item(name, gallery); }
    QQuickItem* must(const char* name) { return harness.present(find(name), name); }
    // Moves the pointer to the item's centre, translated from the item's own coordinates to those
    // of the window, and lets the gallery settle so that hover bindings have run before the caller
    // reads them.
    void hover(QQuickItem* item) {
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(gallery, at.toPoint());
        harness.settle(gallery);
    }
    // Rests the pointer two pixels inside the bottom right corner: still in the window, so the
    // move is delivered, but clear of the items as long as the gallery's content leaves that
    // corner free.
    void leave() {
        QTest::mouseMove(gallery, QPoint(gallery->width() - 2, gallery->height() - 2));
        harness.settle(gallery);
    }
    QColor colourOf(const char* name) { return must(name)->property("color").value<QColor>(); }
    // Reads the running application's own database, so the harness must have been started. Results
    // come as text, which is why counts are compared with "1".
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }

    ViewHarness harness;
    QQuickWindow* gallery = nullptr;
    RequestSender previous = nullptr;
};

// A list turned by the wheel under a resting pointer: the help that was showing closes though its row
// is still under the pointer; once the next row comes under it, that row is the hovered one and the
// row that moved away lets its wash go (an open help kept the rows from being hovered anew).
TEST_F(Components, AWheelTurnClosesTheHelpAndTheHoverFollowsTheRows) {
    ASSERT_TRUE(harness.start());
    // Rows are 300 high in a window of 420, so row 1 covers 300 to 600 and starts out partly in
    // view. The help has no delay, so only hovering decides whether it shows.
    ASSERT_TRUE(show("ListView { objectName: \"list\"; anchors.fill: parent; model: 20; clip: true\n"
                     "  delegate: Item { required property int index; width: 640; height: 300\n"
                     "    HoverWash { objectName: \"wash-\" + index; anchors.fill: parent }\n"
                     "    HoverHandler { id: help }\n"
                     "    ToolTip.visible: help.hovered; ToolTip.text: \"Row \" + index; ToolTip.delay: 0 } }\n"));
    // The wash is looked up anew on every call because a list creates and destroys its rows as it
    // scrolls; a row that is gone counts as not pointed at.
    auto pointed = [&](int index) {
        QQuickItem* wash = find(qPrintable(QString("wash-%1").arg(index)));
        return wash && wash->property("pointed").toBool();
    };
    // An open popup's item sits in the window's overlay, with the popup itself as its QObject
    // parent. The text tells which row's help is open; an empty string means none is visible.
    auto helpShown = [&] {
        for (QQuickItem* layer : gallery->contentItem()->childItems())
            for (QQuickItem* shown : layer->inherits("QQuickOverlay") ? layer->childItems() : QList<QQuickItem*>())
                if (shown->parent()->inherits("QQuickToolTip") && shown->isVisible())
                    return shown->parent()->property("text").toString();
        return QString();
    };
    QQuickItem* list = find("list");
    // At 410 the pointer is 110 into row 1, leaving 190 until row 2 begins at 600.
    const QPoint rest(100, 410);  // near the top of the second row
    quint64 stamp = 1000;
    // Sends one downward notch without moving the pointer, then waits for the list to come to
    // rest. Expecting the position to have grown matters: a list that has not yet started also
    // reports that it is not moving.
    auto turn = [&] {
        const double before = list->property("contentY").toDouble();
        QWheelEvent wheel(QPointF(rest), gallery->mapToGlobal(QPointF(rest)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(stamp += 1000);  // a list takes turns that come at once as one
        // Delivered straight to the window, so no pointer move goes with it that could refresh the
        // hover by itself.
        QCoreApplication::sendEvent(gallery, &wheel);
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            return list->property("contentY").toDouble() > before && !list->property("moving").toBool();
        }));
        harness.settle(gallery);
    };
    QTest::mouseMove(gallery, rest);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return pointed(1); }));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return helpShown() == "Row 1"; }));

    turn();
    // Below 190 the content under the pointer is still row 1 (410 + 190 = 600); past it the next
    // two checks would be about another row.
    ASSERT_LT(list->property("contentY").toDouble(), 190);  // one notch moves less than the row's rest
    EXPECT_TRUE(pointed(1));
    EXPECT_EQ(helpShown(), "");

    // At 310 row 1 ends at window height 290, so the resting pointer is over row 2, while the top
    // edge still shows row 1. A failed turn ends the loop, which could otherwise run forever.
    while (list->property("contentY").toDouble() < 310 && !testing::Test::HasFailure())
        turn();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !pointed(1) && pointed(2); }));
    // Row 2 may or may not show its own help by now; only the text of the row that left is ruled
    // out.
    EXPECT_NE(helpShown(), "Row 1");

    // With the list at 310 or a little more, height 10 falls at about 320 in the content, which is
    // row 1 again.
    QTest::mouseMove(gallery, QPoint(100, 10));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return helpShown() == "Row 1"; }));
    // A key, which may move a list as well, closes it too.
    QTest::keyClick(gallery, Qt::Key_Down);
    harness.settle(gallery);
    EXPECT_EQ(helpShown(), "");
}

TEST_F(Components, StarsAndTheCullMarkOnAnInjectedPhoto) {
    // The photo arrives from the virtual camera after the start, so its row is awaited before its
    // uuid is read.
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos") == "1"; }));
    const QByteArray uuid = QByteArray::fromStdString(sql("SELECT uuid FROM photos"));
    // All the components name the same photo, yet each takes its look from the rating, culled and
    // emphasised values given here, so the states can be compared side by side.
    ASSERT_TRUE(show("Column { x: 20; y: 20; spacing: 12\n"
                     "  VerdictStars { objectName: \"stars\"; uuid: \"" + uuid + "\"; rating: 3; size: 18 }\n"
                     "  MarkGlyph { objectName: \"glyph\"; uuid: \"" + uuid + "\" }\n"
                     "  MarkGlyph { objectName: \"glyphMarked\"; uuid: \"" + uuid + "\"; culled: true }\n"
                     "  MarkGlyph { objectName: \"glyphEmphasised\"; uuid: \"" + uuid + "\"; emphasised: true }\n"
                     "  MarkPill { objectName: \"pill\"; uuid: \"" + uuid + "\" }\n"
                     "  MarkPill { objectName: \"pillMarked\"; uuid: \"" + uuid + "\"; culled: true }\n"
                     "}"));
    QQuickItem* stars = find("stars");

    // The same star clears, another sets; from 0 the first sets 1.
    harness.click(find("star3"));
    harness.click(find("star5"));
    // Set by hand so that the next click starts from no rating, whatever the earlier clicks have
    // done.
    stars->setProperty("rating", 0);
    harness.click(find("star1"));
    EXPECT_EQ(verdictsSent, (std::vector<std::pair<std::string, int>>{{"rating", 0}, {"rating", 5}, {"rating", 1}}));
    // The recorder forwards its requests, so the last of the three clicks must end up stored; the
    // write is awaited because it need not be done when the click returns.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT rating FROM ratings") == "1"; }));

    // Hovering star 2 of a rating of 4 lights two; leaving the row lights four again.
    stars->setProperty("rating", 4);
    const QColor on(245, 166, 35), offLight(214, 214, 214);
    // The hovered star overrides the rating both ways: star 3 goes dark although the rating is 4.
    hover(find("star2"));
    EXPECT_EQ(colourOf("star2"), on);
    EXPECT_EQ(colourOf("star3"), offLight);
    leave();
    EXPECT_EQ(colourOf("star4"), on);
    EXPECT_EQ(colourOf("star5"), offLight);
    // One star and three, to cover the singular and the plural of the spoken name.
    for (const auto& [star, name] : {std::pair{"star1", "1 star"}, std::pair{"star3", "3 stars"}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(star));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
    }
    harness.grab("gallery-verdicts", gallery);
    // Under this setting only the unlit stars change colour, the lit ones stay as they were. The
    // setting is changed again below before the fixed colours of the crosses are compared.
    harness.app().theme().force(2);
    harness.settle(gallery);
    EXPECT_EQ(colourOf("star5"), QColor(74, 79, 86));
    EXPECT_EQ(colourOf("star1"), on);
    harness.app().theme().force(1);
    harness.settle(gallery);

    // The crosses: colours by state, and each click sends the opposite.
    EXPECT_EQ(must("glyphMarked")->property("ink").value<QColor>(), QColor(179, 38, 30));
    EXPECT_EQ(must("glyphEmphasised")->property("ink").value<QColor>(), harness.app().theme().primary());
    EXPECT_EQ(must("glyph")->property("ink").value<QColor>(), harness.app().theme().tertiary());
    EXPECT_EQ(must("glyph")->property("help").toString(), "Mark for culling \u2014 nothing is deleted");
    EXPECT_EQ(must("glyphMarked")->property("help").toString(), "Marked for culling \u2014 click to unmark");
    EXPECT_EQ(must("pill")->property("color").value<QColor>().alpha(), 0);
    // border is a grouped property, an object of its own, so its colour takes a second read.
    EXPECT_EQ(must("pill")->property("border").value<QObject*>()->property("color").value<QColor>(),
              harness.app().theme().tertiary());
    EXPECT_EQ(must("pillMarked")->property("color").value<QColor>(), QColor(251, 227, 224));
    // Drops the three ratings, so the comparison below covers the cull clicks alone.
    verdictsSent.clear();
    harness.click(find("pillMarked"));
    harness.click(find("glyph"));
    EXPECT_EQ(verdictsSent, (std::vector<std::pair<std::string, int>>{{"culled", 0}, {"culled", 1}}));
}

TEST_F(Components, CardsAndRows) {
    ASSERT_TRUE(harness.start());
    // onEdited writes the edited number back into value, where the checks below read it.
    ASSERT_TRUE(show("Column { x: 20; y: 20; width: 300; spacing: 10\n"
                     "  NumberSetting { objectName: \"number\"; width: 300; what: \"Captures kept on the live page\"; "
                     "    unit: \"captures\"; needle: \"capt\"; lower: 10; upper: 500; step: 10; value: 100; "
                     "    onEdited: (v) => value = v }\n"
                     "  ManageAction { objectName: \"action\"; name: \"Delete 3 photos\"; consequence: \"Every copy goes.\"; destructive: true }\n"
                     "  FactLine { objectName: \"empty\"; label: \"Camera\" }\n"
                     "  FactLine { objectName: \"long\"; label: \"File\"; mono: true; "
                     "    value: \"2026-06-12_IMG_0001_a_very_long_name_that_cannot_fit_on_one_line_at_all.JPG\" }\n"
                     "  PhotoNameLink { objectName: \"link\"; name: \"IMG_0001.JPG\"; property int opened: 0; onOpen: opened++ }\n"
                     "  Marked { objectName: \"marked\"; plain: \"<b>AAaa</b> & co\"; needle: \"aa\" }\n"
                     "}",
                     360, 420));
    QQuickItem* number = find("number");
    QQuickItem* field = find("NumberField");
    // Limits are 10 and 500: 5 is raised to 10, 9999 lowered to 500, and 250 is kept as typed.
    for (const auto& [typed, stored] : std::vector<std::pair<const char*, int>>{{"5", 10}, {"9999", 500}, {"250", 250}}) {
        field->setProperty("text", typed);
        // An untyped parameter of a QML function is a QVariant to C++, so the string has to be
        // wrapped for the call to find the function.
        QMetaObject::invokeMethod(number, "commit", Q_ARG(QVariant, QString(typed)));
        EXPECT_EQ(number->property("value").toInt(), stored) << typed;
    }
    // Text that is no number keeps the last good value, and the field goes back to showing it.
    QMetaObject::invokeMethod(number, "commit", Q_ARG(QVariant, QString("lots")));
    EXPECT_EQ(number->property("value").toInt(), 250);
    EXPECT_EQ(field->property("text").toString(), "250");
    // One step of 10 from the 250 kept above.
    harness.click(find("StepUp"));
    EXPECT_EQ(number->property("value").toInt(), 260);

    QQuickItem* action = find("action");
    EXPECT_EQ(must("ActionName")->property("color").value<QColor>(), harness.app().theme().red());
    EXPECT_EQ(action->property("color").value<QColor>().alpha(), 0);
    hover(action);
    EXPECT_NEAR(action->property("color").value<QColor>().alphaF(), 0.06, 0.01);

    // Both fact lines hold an item called FactValue, so the search starts from the line itself
    // rather than from the window.
    QQuickItem* empty = must("empty")->findChild<QQuickItem*>("FactValue");
    EXPECT_EQ(empty->property("text").toString(), "\u2014");
    EXPECT_EQ(empty->property("color").value<QColor>(), harness.app().theme().tertiary());
    QQuickItem* cut = must("long")->findChild<QQuickItem*>("FactValue");
    EXPECT_TRUE(cut->property("truncated").toBool());

    QQuickItem* link = find("link");
    EXPECT_FALSE(link->property("font").value<QFont>().underline());
    hover(link);
    EXPECT_TRUE(link->property("font").value<QFont>().underline());
    harness.click(link);
    EXPECT_EQ(link->property("opened").toInt(), 1);

    // The plain text is escaped, so its own tags show as characters, and matches ignore case.
    // "AAaa" with the needle "aa" gives two spans, AA and aa; overlapping matches would have given
    // three.
    const QString marked = must("marked")->property("text").toString();
    EXPECT_TRUE(marked.startsWith("&lt;b&gt;<span")) << marked.toStdString();
    EXPECT_EQ(marked.count("<span"), 2);
    EXPECT_TRUE(marked.contains("&amp; co"));
    leave();
    harness.grab("gallery-cards", gallery);
}

TEST_F(Components, PicturesShowOnceTheirFileIsThere) {
    ASSERT_TRUE(harness.start());
    // The path is handed to the picture before any file exists there.
    const fs::path later = harness.home() / "later.jpg";
    ASSERT_TRUE(show("Row { x: 20; y: 20; spacing: 12\n"
                     "  Picture { objectName: \"sample\"; width: 160; height: 120; pixels: 320; path: \"" TAMBRI_SAMPLES_DIR "/SAMPLE_0002.JPG\" }\n"
                     "  Picture { objectName: \"later\"; width: 160; height: 120; pixels: 320; missing: \"No thumbnail yet\"; "
                     "    path: \"" + QByteArray::fromStdString(later.string()) + "\" }\n"
                     "  Picture { objectName: \"none\"; width: 160; height: 120; missing: \"\" }\n"
                     "}"));
    EXPECT_TRUE(must("sample")->property("shown").toBool());
    EXPECT_FALSE(must("later")->property("shown").toBool());
    EXPECT_TRUE(ViewHarness::seen(must("later")->findChild<QQuickItem*>("PictureMissing")));
    harness.grab("gallery-pictures", gallery);
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(QImageWriter(QString::fromStdString(later.string()), "jpeg").write(picture));
    // The path stays the same and the gallery is not rebuilt: the picture has to turn up in the
    // very item that showed the missing text.
    harness.model().refresh(false);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return must("later")->property("shown").toBool(); }));
}

TEST_F(Components, ThePreviewCardAndItsSharedHistogram) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
    ASSERT_TRUE(show("Row { x: 12; y: 12; spacing: 16\n"
                     "  PreviewCard { objectName: \"none\"; width: 280 }\n"
                     "  PreviewCard { objectName: \"photo\"; width: 280 }\n"
                     "  PreviewCard { objectName: \"bare\"; width: 280; picture: false }\n"
                     "}",
                     920, 460));
    QQuickItem* none = find("none");
    // The cards use the same object names inside, so a fact is looked up within its card, and then
    // its value within the fact.
    const auto value = [&](QQuickItem* card, const char* fact) {
        return card->findChild<QQuickItem*>(fact)->findChild<QQuickItem*>("FactValue")->property("text").toString();
    };
    EXPECT_EQ(none->findChild<QQuickItem*>("PreviewPicture")->findChild<QQuickItem*>("PictureMissing")->property("text"),
              "Point at a row to see it here. Click one to keep it.");
    for (const char* fact : {"FactFile", "FactCamera", "FactOriginal", "FactCaptured", "FactDimensions", "FactSession"})
        EXPECT_EQ(value(none, fact), "\u2014") << fact;
    EXPECT_FALSE(ViewHarness::seen(none->findChild<QQuickItem*>("NoHistogram")));  // an empty well
    harness.grab("preview-none", gallery);

    // A photo: its facts; no capture time, no size and no session read as dashes.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'") == "1"; }));
    // The thumbnail's row is awaited above because its path goes into these facts. The size gives
    // 1800 × 1200 = 2,160,000 pixels, shown as 2.2 MP.
    PreviewFacts facts{sql("SELECT uuid FROM photos"), sql("SELECT path FROM renditions WHERE kind = 'original-thumbnail'"),
                       "SAMPLE_0001.JPG", "Sample Camera", "", "SAMPLE_0001.JPG", 1'781'265'909'500'000, 1800, 1200, 4, "Studio"};
    QQuickItem* photo = find("photo");
    photo->setProperty("photo", previewFactsMap(facts));
    harness.settle(gallery);
    EXPECT_EQ(value(photo, "FactFile"), "SAMPLE_0001.JPG");
    EXPECT_EQ(value(photo, "FactCamera"), "Sample Camera");
    EXPECT_EQ(value(photo, "FactDimensions"), "1800 \u00d7 1200 \u00b7 2.2 MP");
    EXPECT_EQ(value(photo, "FactSession"), "#4 Studio");
    // The expected text comes from the formatter itself, so this checks that the card uses it, not
    // how a time is written.
    EXPECT_EQ(value(photo, "FactCaptured"), QString::fromStdString(Formats::exact(facts.capturedAt)));
    EXPECT_TRUE(photo->findChild<QQuickItem*>("PreviewPicture")->property("shown").toBool());
    harness.grab("preview-photo", gallery);
    // The card holds a map made from the facts, so changes here show only once the map is set
    // again.
    facts.capturedAt = 0;
    // The height stays 1200: a missing width alone is enough to turn the whole size into a dash.
    facts.width = 0;
    facts.sessionNumber = 0;
    facts.sessionName = "";
    photo->setProperty("photo", previewFactsMap(facts));
    harness.settle(gallery);
    for (const char* fact : {"FactCaptured", "FactDimensions", "FactSession"})
        EXPECT_EQ(value(photo, fact), "\u2014") << fact;
    EXPECT_FALSE(must("bare")->findChild<QQuickItem*>("PreviewPicture")->isVisible());

    // Closing the histogram on one card closes it on every card, and after a restart.
    QQuickItem* disclosure = none->findChild<QQuickItem*>("HistogramDisclosure");
    EXPECT_EQ(disclosure->property("accessibleValue").toString(), "Shown");
    // Clicked on the card without a photo, then checked on its neighbour.
    harness.click(disclosure);
    harness.settle(gallery);
    EXPECT_EQ(disclosure->property("accessibleValue").toString(), "Hidden");
    EXPECT_FALSE(photo->property("histogramOpen").toBool());
    // The window must go before the application under it is started again; the null keeps show()
    // from deleting it a second time.
    delete gallery;
    gallery = nullptr;
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(show("PreviewCard { objectName: \"again\"; width: 280 }"));
    EXPECT_FALSE(must("again")->property("histogramOpen").toBool());
}

TEST_F(Components, TheHistogramStripOfARealPhoto) {
    ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0003.JPG"}));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos") == "1"; }));
    const std::string uuid = sql("SELECT uuid FROM photos");
    ASSERT_TRUE(show("Column { x: 20; y: 20; spacing: 12; width: 300\n"
                     "  HistogramStrip { objectName: \"strip\"; width: 300; uuid: \"" + QByteArray::fromStdString(uuid) + "\" }\n"
                     "  HistogramStrip { objectName: \"empty\"; width: 300 }\n"
                     "}",
                     340, 160));
    QQuickItem* plot = must("strip")->findChild<QQuickItem*>("HistogramPlot");
    // The notice needs a photo whose histogram is lacking; a strip with no photo stays blank.
    EXPECT_TRUE(ViewHarness::seen(must("strip")->findChild<QQuickItem*>("NoHistogram")));
    EXPECT_FALSE(ViewHarness::seen(must("empty")->findChild<QQuickItem*>("NoHistogram")));
    EXPECT_FALSE(must("empty")->findChild<QQuickItem*>("HistogramPlot")->property("available").toBool());

    // The histogram of an all-white picture arrives (as the core writes one): every channel in the
    // top bin. The strip shows it at the next refresh, with the near-white mark on the right.
    std::string bins;
    // Four lists of 256 bins at 4 bytes make a blob of 4,096 bytes. 120,000 is 0x0001D4C0, written
    // lowest byte first as C0 D4 01 00, and it equals the total stored beside it.
    for (int list = 0; list < 4; ++list)
        for (int level = 0; level < 256; ++level)
            bins += level == 255 ? "C0D40100" : "00000000";  // 120,000 little-endian
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(harness.model().session().databasePath().c_str(), &db), SQLITE_OK);
    // The application has the same database open, so a lock is waited out for up to five seconds
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // The delete comes first so that the inserted row is the only histogram, even if one had
    // already been stored for the photo.
    const std::string insert = "DELETE FROM photo_histograms; INSERT INTO photo_histograms (photo_uuid, total, bins) "
                               "VALUES ('" + uuid + "', 120000, x'" + bins + "')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before the refresh, so this connection holds nothing while the application reads.
    sqlite3_close(db);
    harness.model().refresh(false);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return plot->property("available").toBool(); }));
    EXPECT_FALSE(ViewHarness::seen(must("strip")->findChild<QQuickItem*>("NoHistogram")));
    EXPECT_EQ(plot->property("help").toString(), "Shadows on the left, highlights on the right. Highlights clipped.");
    harness.settle(gallery);
    const QImage shot = gallery->grabWindow();
    // A point 8 in from the plot's right edge and 9 below its top, where the near-white mark is
    // expected.
    const QPointF mark = plot->mapToScene(QPointF(plot->width() - 8, 9));
    // The grabbed image is in device pixels while the mark is in window units; at a ratio of 2 a
    // mark at 300 is read at pixel 600.
    const QColor seen = shot.pixelColor((mark * shot.devicePixelRatio()).toPoint());
    EXPECT_NEAR(seen.red(), 245, 10);
    EXPECT_NEAR(seen.green(), 245, 10);
    EXPECT_NEAR(seen.blue(), 247, 10);
    harness.grab("histogram-clipped", gallery);
}

}  // namespace
}  // namespace tambri
