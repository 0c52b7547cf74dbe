// The Live page over a real tethered shoot with the virtual camera: the stage, the filmstrip, the
// state line and the panel; holding an older frame and coming back; the note while a viewing copy
// is awaited; the clocks; a strip of 500 frames.
#include <gtest/gtest.h>

#include <QImageWriter>
#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "qzlib.h"
#include "support/virtual_cameras.h"
#include "support/library_reads.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


class LivePage : public testing::Test {
protected:
    void SetUp() override { harness.defaults().setInteger("sessionAtStart", 0); }
    // A 640 x 480 JPEG of one colour.
    std::string shot(const std::string& name, QColor colour) {
        const fs::path path = harness.home() / "shots" / name;
        fs::create_directories(path.parent_path());
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(QImageWriter(QString::fromStdString(path.string()), "jpeg").write(image));
        return path.string();
    }
    void startShoot() {
        ASSERT_TRUE(harness.start({"tambri", "--virtual-camera", shot("A_0001.JPG", Qt::red), shot("A_0002.JPG", Qt::green),
                                   shot("A_0003.JPG", Qt::blue)}));
        harness.model().setMode(Mode::live);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 3; }));
        harness.settle();
    }
    void inject(const std::string& path) {
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
        ASSERT_NE(tambriInjectPhoto(test::attachedDevice(harness.model().session()), path.c_str()), 0u);
    }
    LiveModel& live() { return harness.model().live(); }
    // A frame with no picture, numbered as the camera numbers its files.
    static LiveFrame numberedFrame(int number) {
        LiveFrame frame;
        frame.uuid = "frame-" + std::to_string(number);
        frame.storedName = "F_" + std::to_string(number) + ".JPG";
        return frame;
    }
    // Frames `count` down to 1: newest first, as the model holds them.
    static std::vector<LiveFrame> numberedFrames(int count) {
        std::vector<LiveFrame> frames;
        for (int number = count; number > 0; --number)
            frames.push_back(numberedFrame(number));
        return frames;
    }
    // The strip's cells as made, in no order; a frame's cell is named "cell-<uuid>".
    std::vector<QQuickItem*> stripCells() {
        std::vector<QQuickItem*> made;
        for (QQuickItem* item : harness.item("Filmstrip")->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->objectName().startsWith("cell-"))
                made.push_back(item);
        return made;
    }
    // The cells of the strip, left to right, by their frame's stored name.
    std::vector<std::string> cells() {
        std::vector<std::pair<double, std::string>> found;
        for (QQuickItem* cell : stripCells())
            found.emplace_back(cell->x(), textOf(ViewHarness::within(cell, "CellName")).toStdString());
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (const auto& [x, name] : found)
            names.push_back(name);
        return names;
    }
    QQuickItem* cell(const std::string& uuid) { return harness.item(QString::fromStdString("cell-" + uuid)); }
    // The frames of the cells that show the pointer's wash.
    std::vector<std::string> washed() {
        std::vector<std::string> found;
        for (QQuickItem* shown : stripCells())
            if (shown->property("pointed").toBool())
                found.push_back(shown->objectName().mid(5).toStdString());
        return found;
    }
    // The frame of the cell under this point of the window; "" for none.
    std::string under(QPoint at) {
        for (QQuickItem* shown : stripCells())
            if (ViewHarness::seen(shown) && shown->contains(shown->mapFromScene(QPointF(at))))
                return shown->objectName().mid(5).toStdString();
        return "";
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }

    ViewHarness harness;
};

TEST_F(LivePage, ATetheredShootLandsOnTheStage) {
    harness.defaults().setInteger("sessionAtStart", 0);
    ASSERT_TRUE(harness.start());
    harness.model().setMode(Mode::live);
    harness.settle();
    EXPECT_EQ(textOf(harness.item("LiveMode")->findChild<QObject*>("EmptyStateTitle")), "Waiting for the first capture\u2026");
    harness.grab("live-waiting");

    inject(shot("A_0001.JPG", Qt::red));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 1; }));
    inject(shot("A_0002.JPG", Qt::green));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 2; }));
    inject(shot("A_0003.JPG", Qt::blue));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 3; }));
    harness.settle();
    const std::string third = live().frames()[0].storedName;
    EXPECT_EQ(textOf(harness.item("StageName")).toStdString(), third);
    EXPECT_EQ(cells(), (std::vector<std::string>{live().frames()[2].storedName, live().frames()[1].storedName, third}));
    EXPECT_TRUE(textOf(harness.item("StageFacts")).startsWith("Virtual Camera \u00b7 640 \u00d7 480"))
        << textOf(harness.item("StageFacts")).toStdString();
    QQuickItem* panel = harness.item("LivePanel");
    EXPECT_EQ(textOf(panel->findChild<QQuickItem*>("FactFile")->findChild<QObject*>("FactValue")).toStdString(), third);
    EXPECT_EQ(textOf(harness.item("LiveWho")), "This computer is not paired \u2014 only photos taken here appear");
    EXPECT_FALSE(harness.item("ShowLatest")->isVisible());
    {
        // A window too narrow for the line cuts it (seen at 860 by 560 with a wider font; the headless
        // platform's is narrower), and its tooltip reads it whole.
        const auto tooltipShown = [&] {
            for (QQuickItem* layer : harness.window()->contentItem()->childItems())
                for (QQuickItem* shown : layer->inherits("QQuickOverlay") ? layer->childItems() : QList<QQuickItem*>())
                    if (shown->parent()->inherits("QQuickToolTip") && shown->isVisible())
                        return shown->parent()->property("text").toString();
            return QString();
        };
        const QSize size = harness.window()->size();
        harness.window()->resize(640, 560);
        harness.settle();
        QQuickItem* who = harness.item("LiveWho");
        ASSERT_TRUE(ViewHarness::waitFor([&] { return who->property("truncated").toBool(); }));
        QTest::mouseMove(harness.window(), who->mapToScene(QPointF(20, who->height() / 2)).toPoint());
        EXPECT_TRUE(ViewHarness::waitFor([&] { return tooltipShown() == textOf(who); })) << tooltipShown().toStdString();
        harness.grab("live-narrow-who");
        QTest::mouseMove(harness.window(), QPoint(1, 1));
        EXPECT_TRUE(ViewHarness::waitFor([&] { return tooltipShown().isEmpty(); }));
        harness.window()->resize(size);
        harness.settle();
    }
    // The newest frame shows itself, sharp: its display copy, made from the original unasked.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames()[0].displayHere(); }));
    QQuickItem* picture = ViewHarness::within(harness.item("LiveMode"), "StagePicture");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(ViewHarness::waitFor(
        [&] { return picture->property("path").toString().toStdString() == live().frames()[0].displayPath; }));
    harness.settle();
    EXPECT_NEAR(picture->property("paintedHeight").toDouble() / picture->property("paintedWidth").toDouble(), 0.75, 0.01);
    EXPECT_TRUE(ViewHarness::near(ViewHarness::paintedColour(picture), Qt::blue));
    EXPECT_FALSE(ViewHarness::seen(harness.item("StandInText")));
    harness.grab("live-shoot");
    harness.grab("live-panel");
    // Without its viewing copy on disk, the original here stands in for it, and nothing is awaited.
    fs::remove(live().frames()[0].displayPath);
    harness.model().refresh(true);
    harness.settle();
    QQuickItem* original = ViewHarness::within(harness.item("LiveMode"), "StageOriginal");
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(original->property("path").toString().toStdString(), live().frames()[0].originalPath);
    EXPECT_EQ(picture->property("path").toString(), "");
    ASSERT_TRUE(ViewHarness::waitFor([&] { return original->property("status").toInt() == 1; }));  // Image.Ready
    harness.settle();
    EXPECT_TRUE(ViewHarness::near(ViewHarness::paintedColour(original), Qt::blue));
    EXPECT_FALSE(ViewHarness::seen(harness.item("StandInText")));

    // A fourth takes the stage, its cell at the trailing edge.
    inject(shot("A_0004.JPG", Qt::yellow));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 4; }));
    harness.settle();
    const LiveFrame fourth = live().frames()[0];
    EXPECT_EQ(textOf(harness.item("StageName")).toStdString(), fourth.storedName);
    QQuickItem* strip = harness.item("Filmstrip");
    QQuickItem* last = cell(fourth.uuid);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(cells().back(), fourth.storedName);  // the last cell of the strip, and in view
    const QPointF right = last->mapToItem(strip, QPointF(last->width(), 0));
    EXPECT_LE(right.x(), strip->width() + 1);
    EXPECT_GE(right.x(), last->width());
}

TEST_F(LivePage, HoldingAnOlderFrameAndComingBack) {
    startShoot();
    const std::string first = live().frames()[2].uuid;
    harness.click(cell(first));
    EXPECT_EQ(live().presented(), first);
    harness.settle();
    EXPECT_TRUE(harness.item("ShowLatest")->isVisible());
    QQuickItem* strip = harness.item("Filmstrip");
    const double before = strip->property("contentX").toDouble();
    inject(shot("A_0005.JPG", Qt::magenta));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames().size() == 4; }));
    harness.settle();
    EXPECT_EQ(strip->property("contentX").toDouble(), before);
    EXPECT_EQ(textOf(harness.item("LiveActivity")), "1 new capture");
    harness.grab("live-held");
    harness.click(harness.item("ShowLatest"));
    harness.settle();
    EXPECT_EQ(live().presented(), live().frames()[0].uuid);
    EXPECT_FALSE(harness.item("ShowLatest")->isVisible());
}

TEST_F(LivePage, TheStageOpensItsPhotoAndJudgesIt) {
    startShoot();
    const LiveFrame newest = live().frames()[0];
    QQuickItem* picture = harness.item("StagePicture");
    const QPoint middle = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    QTest::mouseClick(harness.window(), Qt::LeftButton, {}, middle);
    harness.settle();
    EXPECT_EQ(harness.model().photoOpen(), std::nullopt);  // a single click does nothing
    QTest::mouseDClick(harness.window(), Qt::LeftButton, {}, middle);
    harness.settle();
    ASSERT_EQ(harness.model().photoOpen(), newest.uuid);
    EXPECT_EQ(harness.model().photoPage().walk(), live().stripOrder());
    EXPECT_FALSE(harness.item("LiveMode")->property("active").toBool());  // a photo is open
    harness.model().closePhoto();
    harness.settle();
    EXPECT_TRUE(harness.item("LiveMode")->property("active").toBool());
    harness.click(harness.item("StageName"));
    EXPECT_EQ(harness.model().photoOpen(), newest.uuid);
    harness.model().closePhoto();
    harness.settle();

    // The stage's stars and cross, and a cell's, change the library and redraw.
    harness.click(ViewHarness::within(harness.item("StageStars"), "star4"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames()[0].rating == 4; }));
    harness.settle();
    EXPECT_EQ(harness.item("StageStars")->property("rating").toInt(), 4);
    harness.click(harness.item("StageMark"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames()[0].culled; }));
    const std::string second = live().frames()[1].uuid;
    harness.click(ViewHarness::within(cell(second), "star2"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return live().frames()[1].rating == 2; }));
    harness.settle();
    EXPECT_EQ(ViewHarness::within(cell(second), "CellStars")->property("rating").toInt(), 2);
    EXPECT_EQ(sql("SELECT rating FROM ratings WHERE photo_uuid = '" + second + "'"), "2");
    EXPECT_EQ(live().presented(), newest.uuid);  // a click on the stars does not present the cell

    // The arrow keys step the stage.
    QTest::keyClick(harness.window(), Qt::Key_Left);
    EXPECT_EQ(live().presented(), second);
}

TEST_F(LivePage, StageNotesFactsAndNames) {
    ASSERT_TRUE(harness.start());
    auto* window = harness.gallery("live", R"(
          property var frame: ({ uuid: "f1", storedName: "DSC_0042.JPG", cameraModel: "X", width: 6000, height: 4000,
                                 capturedAt: 0, displayPath: "/no/such/display.jpg", thumbnailPath: "", rating: 2, culled: false })
          Column { anchors.fill: parent
            Stage { objectName: "plain"; width: parent.width; height: 300; frame: win.frame
              note: Component { StandInNote { objectName: "note"; wait: 5; patience: 120 } } }
            StandInNote { objectName: "late"; wait: 120; patience: 120 }
            StandInNote { objectName: "none"; wait: -1 }
          })", 700, 460);
    ASSERT_NE(window, nullptr);
    QQuickItem* stage = harness.item("plain", window);
    QVariant facts;
    QMetaObject::invokeMethod(stage, "facts", Q_RETURN_ARG(QVariant, facts), Q_ARG(QVariant, 1.0));
    EXPECT_EQ(facts.toString(), "X \u00b7 6000 \u00d7 4000");
    QQuickItem* note = harness.item("note", window);
    EXPECT_EQ(textOf(note->findChild<QObject*>("StandInText")), "Getting the viewing copy\u2026");
    EXPECT_TRUE(note->findChild<QQuickItem*>("StandInSpinner")->isVisible());
    QQuickItem* late = harness.item("late", window);
    EXPECT_EQ(textOf(late->findChild<QObject*>("StandInText")),
              "Showing the thumbnail - no device has served the viewing copy yet.");
    EXPECT_FALSE(late->findChild<QQuickItem*>("StandInSpinner")->isVisible());
    EXPECT_FALSE(harness.item("none", window)->isVisible());
    // Without an open action the name is plain text.
    QQuickItem* name = stage->findChild<QQuickItem*>("StageName");
    EXPECT_FALSE(name->inherits("QQuickText") && name->property("font").value<QFont>().underline());
    EXPECT_EQ(textOf(name), "DSC_0042.JPG");
    QVariantMap narrow = window->property("frame").toMap();
    narrow["width"] = 0;
    window->setProperty("frame", narrow);
    QMetaObject::invokeMethod(stage, "facts", Q_RETURN_ARG(QVariant, facts), Q_ARG(QVariant, 1.0));
    EXPECT_EQ(facts.toString(), "X");
    harness.grab("live-standin", window);
    delete window;
}

TEST_F(LivePage, WhoFeedsTheLiveView) {
    ASSERT_TRUE(harness.start());
    harness.model().setMode(Mode::live);
    harness.settle();
    harness.stopReading();  // no refresh replaces the devices loaded below
    struct Case {
        std::vector<LiveDevice> devices;
        bool paired;
        QString who;
        bool green;
        QString where;
    };
    const std::vector<Case> cases = {
        {{{"S", true, "C"}}, true, "Tethered to C", true, "C \u2014 on S"},
        {{{"A", true, ""}, {"B", false, ""}}, true, "Tethered to B", true, ""},
        {{{"A", true, ""}, {"B", true, ""}}, true, "No camera connected \u2014 plug one into A, B", false, ""},
        {{}, true, "No device connected \u2014 start the app on the computer your camera is plugged into", false, ""},
        {{}, false, "This computer is not paired \u2014 only photos taken here appear", false, ""},
        {{{"<b>S</b>", false, ""}}, true, "Tethered to <b>S</b>", true, ""},
    };
    QQuickItem* line = harness.item("LiveStateLine");
    for (const Case& c : cases) {
        live().load({}, c.devices, c.paired, 100);
        harness.settle();
        EXPECT_EQ(textOf(harness.item("LiveWho")), c.who);
        EXPECT_EQ(harness.item("LiveWho")->property("textFormat").toInt(), 0);  // plain
        EXPECT_EQ(harness.item("LiveDot")->property("color").value<QColor>(),
                  c.green ? harness.app().theme().green() : harness.app().theme().orange());
        EXPECT_EQ(line->property("whereEach").toString(), c.where);
    }
}

TEST_F(LivePage, ClocksSlowDownWhileThePageIsNotActive) {
    startShoot();
    QQuickItem* stage = harness.item("Stage");
    QObject* clock = nullptr;
    for (QObject* child : stage->children())
        if (child->inherits("QQmlTimer"))
            clock = child;
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->property("interval").toInt(), 1000);
    harness.model().setMode(Mode::photos);
    harness.settle();
    EXPECT_EQ(clock->property("interval").toInt(), 3600000);
    harness.model().setMode(Mode::live);
    harness.model().openPhoto(live().frames()[0].uuid, {live().frames()[0].uuid});
    harness.settle();
    EXPECT_EQ(clock->property("interval").toInt(), 3600000);
}

TEST_F(LivePage, FiveHundredFramesMakeOnlyTheCellsInView) {
    ASSERT_TRUE(harness.start());
    harness.model().setMode(Mode::live);
    harness.settle();
    harness.stopReading();  // no refresh replaces the frames loaded below
    std::vector<LiveFrame> frames = numberedFrames(500);
    live().load(frames, {}, false, 500);
    harness.settle();
    const size_t made = stripCells().size();
    EXPECT_GT(made, 0u);
    EXPECT_LT(made, 40u);

    // The pointer on a cell keeps its wash while a new frame arrives.
    QQuickItem* held = cell("frame-499");
    ASSERT_NE(held, nullptr);
    const QPoint at = held->mapToScene(QPointF(held->width() / 2, 20)).toPoint();
    QTest::mouseMove(harness.window(), at);
    harness.settle();
    ASSERT_TRUE(held->property("pointed").toBool());
    live().present("frame-499");  // held, so the strip stays put
    frames.insert(frames.begin(), numberedFrame(501));
    live().load(frames, {}, false, 500);
    harness.settle();
    EXPECT_EQ(cell("frame-499"), held);  // the same cell
    EXPECT_TRUE(held->property("pointed").toBool());
}

// A clicked cell lets its wash go once the pointer leaves it; a wheel turn under the resting pointer
// hands the wash to the cell that came under it.
TEST_F(LivePage, TheStripWashFollowsThePointer) {
    ASSERT_TRUE(harness.start());
    harness.click(harness.item("mode-Live"));
    harness.settle();
    harness.stopReading();  // no refresh replaces the frames loaded below
    live().load(numberedFrames(40), {}, false, 40);
    harness.settle();
    QQuickItem* held = cell("frame-39");
    ASSERT_NE(held, nullptr);
    const QPoint at = held->mapToScene(QPointF(held->width() / 2, 40)).toPoint();  // on its picture
    QTest::mouseMove(harness.window(), at);
    EXPECT_TRUE(ViewHarness::waitFor([&] { return washed() == std::vector<std::string>{"frame-39"}; }));
    QTest::mouseClick(harness.window(), Qt::LeftButton, {}, at);
    EXPECT_EQ(live().presented(), "frame-39");
    QQuickItem* stage = harness.item("Stage");
    QTest::mouseMove(harness.window(), stage->mapToScene(QPointF(stage->width() / 2, stage->height() / 2)).toPoint());
    EXPECT_TRUE(ViewHarness::waitFor([&] { return washed().empty(); }));

    QTest::mouseMove(harness.window(), at);
    EXPECT_TRUE(ViewHarness::waitFor([&] { return washed() == std::vector<std::string>{"frame-39"}; }));
    QQuickItem* strip = harness.item("Filmstrip");
    // Turns to the left, back towards older frames, until another cell is under the pointer; a turn
    // that comes while the strip still settles may move nothing, so a few more are allowed.
    for (int turns = 0; under(at) == "frame-39" && turns < 20; ++turns) {
        harness.wheel(at, QPoint(120, 0));
        ViewHarness::waitFor([&] { return !strip->property("moving").toBool(); }, std::chrono::seconds(2));
        harness.settle();
    }
    const std::string now = under(at);
    ASSERT_NE(now, "frame-39") << "the wheel did not turn the strip";
    ASSERT_NE(now, "");
    EXPECT_TRUE(ViewHarness::waitFor([&] { return washed() == std::vector<std::string>{now}; }));
    harness.grab("live-strip-scrolled");
}

}  // namespace
}  // namespace tambri
