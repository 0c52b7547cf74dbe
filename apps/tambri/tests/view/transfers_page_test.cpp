// The Transfers page and panel over the real window, application model and core, the library paired
// with the loopback account server through the development server letter.
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlProperty>
#include <QWheelEvent>

#include <QColor>
#include <QFont>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/formats.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/virtual_cameras.h"
#include "support/account_server.h"
#include "support/dev_server.h"
#include "support/library_reads.h"
#include "support/remote_photos.h"
#include "support/transfer_requests.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::devServer;
using test::ViewHarness;

constexpr const char* kDevice = "0190f3a2-0000-7000-8000-00000000e001";

// Counts the resync requests on their way to the core.
int resyncs = 0;
uint64_t countResyncs(const void* bytes, size_t size) {
    if (flatbuffers::GetRoot<qz::Request>(bytes)->op_type() == qz::RequestOp::ResyncAll)
        ++resyncs;
    return qzSendRequest(bytes, size);
}

class TransfersPage : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        static int accounts = 0;
        account = "acc-" + std::to_string(++accounts);
        ASSERT_TRUE(devServer().running());
    }

    // Pairs the library with the server's account and starts on the transfers page.
    void start() {
        token = harness.startPaired(account, kDevice);
        ASSERT_FALSE(token.empty());
        model().setMode(Mode::transfers);
        harness.window()->resize(1280, 1180);  // the whole Status card in view
        ASSERT_TRUE(ViewHarness::waitFor([&] { return (camera = sql("SELECT uuid FROM cameras LIMIT 1")) != ""; }));
        harness.settle();
    }
    AppModel& model() { return harness.model(); }
    QQuickItem* row(const std::string& uuid) { return harness.item(QString::fromStdString("transfer-" + uuid)); }
    QQuickItem* inRow(const std::string& uuid, const char* name) { return ViewHarness::within(row(uuid), name); }
    std::optional<ActivityState> stateOf(const std::string& uuid) {
        for (const Activity& activity : model().transfers().shown())
            if (activity.uuid == uuid)
                return activity.state;
        return std::nullopt;
    }
    // The failure the core gave, as the library holds it.
    std::string reasonOf(const std::string& uuid) {
        return sql("SELECT reason FROM transfers WHERE outcome = 'failed' AND photo_uuid = '" + uuid + "'");
    }
    bool waitForState(const std::string& uuid, ActivityState state) {
        return ViewHarness::waitFor([&] { return stateOf(uuid) == state; });
    }
    // The buttons under the side panel's cards are shown, each wholly inside the window.
    void expectActionsInWindow(const std::string& when) {
        harness.settle();
        QQuickItem* content = harness.window()->contentItem();
        const QRectF window = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
        for (const char* name : {"ClearHistory", "ResyncButton", "RetryAllButton", "StopAllButton"}) {
            QQuickItem* button = harness.present(harness.item(name), name);
            EXPECT_TRUE(ViewHarness::seen(button)) << when << ": " << name << " is not shown";
            const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            EXPECT_TRUE(window.contains(box)) << when << ": " << name << " lies at y " << box.top() << " to "
                                              << box.bottom() << ", out of the window's " << window.bottom();
        }
    }

    // Photos of another device in every state a download takes: one the server lacks (waiting),
    // one whose file cannot be written here (failed), one trickled (holding the rest behind it),
    // one queued, one stopped and one only listed (at rest). Sync asks the originals just asked for
    // newest first, so each is asked once the ones before it showed their state: the two asked
    // behind the trickled one wait whatever the order.
    struct Listed {
        std::string waiting, failed, trickled, queued, stopped, resting;
    };
    Listed listMany() {
        Listed l;
        l.waiting = listPhoto(1, false, 1);
        l.failed = listPhoto(2, true, 2);
        l.trickled = listPhoto(3, true, 3);
        l.queued = listPhoto(4, true, 4);
        l.stopped = listPhoto(5, true, 5);
        l.resting = listPhoto(6, true, 6);
        notify();
        EXPECT_TRUE(ViewHarness::waitFor([&] { return model().transfers().listed() == 6; }));
        // A folder where the original would be written.
        const fs::path folder =
            fs::path(sql("SELECT path FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + l.failed + "'"))
                .parent_path();
        fs::create_directories(folder / ("TB_009002-" + l.failed.substr(l.failed.size() - 12) + ".jpg"));
        for (const std::string& uuid : {l.waiting, l.failed})
            tambriRequestOriginal(uuid.c_str());
        EXPECT_TRUE(waitForState(l.waiting, ActivityState::waiting));
        EXPECT_TRUE(waitForState(l.failed, ActivityState::failed));
        const std::string trickledRoute = "/photos/" + l.trickled + "/download";
        const size_t trickledBefore = devServer().requestsTo(trickledRoute).size();
        devServer().addFault({.method = "GET", .path = trickledRoute, .trickleInterval = 5ms});
        tambriRequestOriginal(l.trickled.c_str());
        // Its download holds the puller once the server has its request.
        EXPECT_TRUE(ViewHarness::waitFor(
            [&] { return devServer().requestsTo(trickledRoute).size() > trickledBefore; }, 60s));
        for (const std::string& uuid : {l.queued, l.stopped})
            tambriRequestOriginal(uuid.c_str());
        // The library shows that all five were taken.
        EXPECT_TRUE(ViewHarness::waitFor(
            [&] { return sql("SELECT COUNT(*) FROM pull_wanted WHERE requested = 1") == "5"; }));
        tambriStopTransfer(l.stopped.c_str());
        EXPECT_TRUE(waitForState(l.stopped, ActivityState::stopped));
        EXPECT_TRUE(waitForState(l.queued, ActivityState::queued));
        // The state figures are read by a query of their own, which may come a refresh later.
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            const std::map<ActivityState, int64_t>& counts = model().transfers().inState();
            return counts.count(ActivityState::waiting) && counts.count(ActivityState::failed) &&
                   counts.count(ActivityState::stopped);
        }));
        harness.settle();
        return l;
    }
    // A photo of another device on the server, with its thumbnail and, when asked, its original.
    std::string listPhoto(int number, bool original = true, int minute = 0) {
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "0190f3a2-1111-7000-8000-%012d", number);
        EXPECT_TRUE(test::putRemotePhoto(devServer(), account, camera, uuid, number, minute, original));
        return uuid;
    }
    // The virtual camera takes a sample photo; its uuid once its thumbnail is written.
    std::string shoot(const std::string& name) {
        const fs::path file = harness.home() / "shots" / name;
        fs::create_directories(file.parent_path());
        fs::copy_file(fs::path(TAMBRI_SAMPLES_DIR) / "SAMPLE_0001.JPG", file, fs::copy_options::overwrite_existing);
        tambriInjectPhoto(test::attachedDevice(model().session()), file.c_str());
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            return sql("SELECT COUNT(*) FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE p.camera_filename = '" +
                       name + "' AND r.kind = 'original-thumbnail'") == "1";
        }));
        return sql("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'");
    }
    // The server asks this device for a photo's original over the relay.
    void fetch(const std::string& uuid, const std::string& request) {
        EXPECT_TRUE(devServer().sendText(token, R"({"type":"fetch","request_id":")" + request + R"(","photo_uuid":")" +
                                                 uuid + R"(","kind":"original"})"));
    }
    // Tells the library that the account changed, as another device's upload would.
    void notify() { EXPECT_TRUE(devServer().sendText(token, R"({"type":"changed"})")); }
    std::string sql(const std::string& query) { return test::firstText(model().session().databasePath(), query); }

    ViewHarness harness;
    std::string account;
    std::string token;
    std::string camera;  // the virtual camera's, which the listed photos name
};

// The empty page tells how long a finished transfer stays, as the history setting says.
TEST_F(TransfersPage, TheEmptyPageSaysHowLongTransfersStay) {
    start();
    QQuickItem* empty = harness.item("TransfersEmpty");
    ASSERT_TRUE(ViewHarness::seen(empty));
    const QString lead = "A photo appears here when one of its files arrives on this computer or is sent from it. ";
    EXPECT_EQ(empty->property("title").toString(), "Nothing has moved lately");
    const std::vector<std::pair<uint32_t, QString>> cases = {
        {1, "It stays for 1 day afterwards; Settings changes that."},
        {0, "It stays until the history is cleared."},
        {7, "It stays for 7 days afterwards; Settings changes that."},
    };
    for (const auto& [days, sentence] : cases) {
        tambriSetTransferHistoryDays(days);
        EXPECT_TRUE(ViewHarness::waitFor([&] { return empty->property("text").toString() == lead + sentence; }))
            << days << ": " << empty->property("text").toString().toStdString();
    }
    harness.grab("transfers-empty");
}

// Every state in its row, made by the library and the server: what it shows and which button it
// offers; the buttons send their requests and the rows change with the library.
TEST_F(TransfersPage, EachStateInItsRow) {
    start();
    const Listed listed = listMany();
    // The upload: the server asks for a local photo and reads its answer slowly.
    const std::string sent = shoot("IMG_0001.JPG");
    devServer().addFault({.method = "POST", .path = "/api/device/fetch-result", .slowReadInterval = 100ms, .slowReadBytes = 128});
    fetch(sent, "r1");
    ASSERT_TRUE(waitForState(sent, ActivityState::uploading));
    harness.settle();

    // Queued, waiting and stopped: the word, its meaning as help, and Stop or Retry; a waiting and
    // a failed one say on the row what the server said or why it failed.
    const struct {
        std::string uuid;
        QString word, help;
        const char* button;
        bool reasonShown;
    } words[] = {
        {listed.queued, "Queued", "Wanted here, behind the downloads ahead of it", "StateStop", false},
        {listed.waiting, "Waiting", "The server does not have this original yet", "StateStop", true},
        {listed.stopped, "Stopped", "Stopped on this computer. Retry asks for it again.", "StateRetry", false},
        {listed.failed, "Failed", QString::fromStdString(reasonOf(listed.failed)), "StateRetry", true},
    };
    EXPECT_FALSE(reasonOf(listed.failed).empty());
    for (const auto& w : words) {
        SCOPED_TRACE(w.word.toStdString());
        QQuickItem* word = inRow(w.uuid, "StateWord");
        ASSERT_TRUE(ViewHarness::seen(word));
        EXPECT_EQ(word->property("text").toString(), w.word);
        EXPECT_EQ(word->property("help").toString(), w.help);
        EXPECT_EQ(word->property("color").value<QColor>() == harness.app().theme().red(), w.word == "Failed");
        QQuickItem* reason = inRow(w.uuid, "StateReason");
        EXPECT_EQ(ViewHarness::seen(reason), w.reasonShown);
        if (w.reasonShown) {
            EXPECT_EQ(reason->property("text").toString(), w.help);
        }
        EXPECT_TRUE(ViewHarness::seen(inRow(w.uuid, w.button)));
        EXPECT_FALSE(ViewHarness::seen(inRow(w.uuid, std::string(w.button) == "StateStop" ? "StateRetry" : "StateStop")));
    }
    // The upload: its arrow, a bar and a percentage, and no button.
    EXPECT_EQ(inRow(sent, "StateArrow")->property("text").toString(), "\u2191");
    EXPECT_TRUE(ViewHarness::seen(inRow(sent, "StateBar")));
    EXPECT_TRUE(inRow(sent, "StatePercent")->property("text").toString().endsWith("%"));
    EXPECT_FALSE(ViewHarness::seen(inRow(sent, "StateRetry")));
    EXPECT_FALSE(ViewHarness::seen(inRow(sent, "StateStop")));
    // At rest: nothing in the state column.
    for (const char* part : {"StateWord", "StateArrow", "StateBar", "StateBusy", "StateRetry", "StateStop"})
        EXPECT_FALSE(ViewHarness::seen(inRow(listed.resting, part))) << part;
    // The other cells: size unknown is a dash; dimensions and the files moved.
    EXPECT_EQ(inRow(listed.resting, "TransferDimensions")->property("text").toString(), "6000\u00d74000");
    EXPECT_EQ(inRow(listed.resting, "TransferSize")->property("text").toString(), "\u2014");
    // At the default window size the stored name of a photo taken here shows whole.
    EXPECT_EQ(harness.window()->width(), 1280);
    QQuickItem* file = inRow(sent, "TransferFile");
    EXPECT_FALSE(file->property("truncated").toBool()) << file->property("text").toString().toStdString();
    harness.grab("transfers-states");
    // And at the default window size.
    harness.window()->resize(1280, 820);
    harness.settle();
    EXPECT_FALSE(file->property("truncated").toBool()) << file->property("text").toString().toStdString();
    harness.grab("transfers-default-size");
    // Both batches under way at the default size: the buttons under the cards are whole in view.
    expectActionsInWindow("busy at 1280x820");
    // The cards below are in reach: the side panel scrolls to them with the wheel, its scroll bar
    // showing that there is more, and the buttons stay inside the window.
    QQuickItem* panel = harness.item("PanelScroll");
    ASSERT_NE(panel, nullptr);
    const QPointF inPanel = panel->mapToScene(QPointF(panel->width() / 2, panel->height() - 40));
    QObject* flick = panel->property("contentItem").value<QObject*>();
    ASSERT_NE(flick, nullptr);
    QObject* bar = QQmlProperty::read(panel, "ScrollBar.vertical", qmlContext(panel)).value<QObject*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->property("policy").toInt(), 2) << "the scroll bar does not show that there is more";
    // A spin of the wheel: notches a few milliseconds apart, as a hand turns it.
    quint64 stamp = 1'000'000;
    for (int notch = 0; notch < 20; ++notch) {
        QWheelEvent turn(inPanel, harness.window()->mapToGlobal(inPanel), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        turn.setTimestamp(stamp += 16);
        QCoreApplication::sendEvent(harness.window(), &turn);
    }
    // The panel moves as a flick does, for a while.
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return flick->property("contentY").toReal() > 0 && !flick->property("moving").toBool();
    }));
    harness.settle();
    QQuickItem* status = harness.present(harness.item("TransfersStatusCard"), "TransfersStatusCard");
    const QRectF shown = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    EXPECT_LE(status->mapRectToScene(QRectF(0, 0, status->width(), status->height())).bottom(), shown.bottom())
        << "the Status card is not scrolled into view above the buttons";
    expectActionsInWindow("scrolled at 1280x820");
    harness.grab("transfers-default-size-scrolled");
    // From the least width up, every row's cells stay apart and whole.
    for (const int width : {harness.window()->minimumWidth(), 1000, 1150, 1280}) {
        harness.window()->resize(width, 820);
        harness.settle();
        for (const std::string& uuid : {sent, listed.resting})
            ViewHarness::expectCellsApart(row(uuid), std::to_string(width) + " px, " + uuid);
    }
    harness.window()->resize(1280, 820);
    harness.settle();
    // At the least size the names still show whole, and the table scrolls sideways to the rest.
    harness.window()->resize(860, 560);
    harness.settle();
    EXPECT_FALSE(file->property("truncated").toBool()) << file->property("text").toString().toStdString();
    QQuickItem* list = harness.item("TransferList");
    EXPECT_GT(list->property("contentWidth").toDouble(), list->width());
    expectActionsInWindow("busy at the least size");
    harness.grab("transfers-least-size");
    harness.window()->resize(1280, 1180);
    harness.settle();

    // Stop on the queued row stops it; Retry on the stopped one asks again.
    harness.click(inRow(listed.queued, "StateStop"));
    ASSERT_TRUE(waitForState(listed.queued, ActivityState::stopped));
    harness.settle();
    harness.click(inRow(listed.stopped, "StateRetry"));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        const std::optional<ActivityState> state = stateOf(listed.stopped);
        return state && state != ActivityState::stopped;
    }));
    devServer().clearFaults();
}

// Photos deleted with their files, as the user deletes them, leave nothing on the page: no row and
// no figure counts them. A stopped download that can be done arrives on Retry; one that can no
// longer be (its files deleted on every device since the list was read) is refused, and the notice
// says why.
TEST_F(TransfersPage, DeletedPhotosLeaveNothingAndARetryIsDoneOrRefusedWithItsReason) {
    start();
    std::vector<std::string> taken;
    for (int n = 1; n <= 3; ++n)
        taken.push_back(shoot("IMG_000" + std::to_string(n) + ".JPG"));
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return std::all_of(taken.begin(), taken.end(),
                           [&](const std::string& uuid) { return stateOf(uuid).has_value(); });
    }));

    // Marked, then "Delete all 3 and their files", confirmed.
    harness.click(harness.item("mode-Photos"));
    for (const std::string& uuid : taken)
        Commands::setCulled(uuid, true);
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        model().photos().reread();
        return model().photos().marked().size() == taken.size();
    }));
    harness.settle();
    harness.click(harness.item("DeleteAll"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("ConfirmDeleteContent")); }));
    harness.settle();
    harness.click(ViewHarness::within(harness.item("ConfirmDeleteContent"), "ConfirmButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0") == "0"; }));

    harness.click(harness.item("mode-Transfers"));
    const auto figure = [&](const char* name) {
        return ViewHarness::within(harness.item(name), "FigureValue")->property("text").toString();
    };
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        harness.settle();
        return model().transfers().listed() == 0 && ViewHarness::seen(harness.item("TransfersEmpty"));
    })) << model().transfers().listed() << " listed";
    for (const std::string& uuid : taken)
        EXPECT_EQ(row(uuid), nullptr) << uuid;
    EXPECT_EQ(figure("figure-Stopped"), "0");
    EXPECT_EQ(figure("figure-Waiting"), "0");
    EXPECT_EQ(figure("figure-Not uploaded"), "0");
    EXPECT_FALSE(harness.item("RetryAllButton")->isEnabled());
    EXPECT_FALSE(model().notice().has_value());
    harness.grab("transfers-photos-deleted");

    // Two photos of another device whose originals the server lacks: asked for, waiting, stopped.
    const std::string arriving = listPhoto(1, false, 1), gone = listPhoto(2, false, 2);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return stateOf(arriving) && stateOf(gone); }));
    for (const std::string& uuid : {arriving, gone})
        tambriRequestOriginal(uuid.c_str());
    ASSERT_TRUE(waitForState(arriving, ActivityState::waiting));
    ASSERT_TRUE(waitForState(gone, ActivityState::waiting));
    harness.settle();
    for (const std::string& uuid : {arriving, gone}) {
        harness.click(inRow(uuid, "StateStop"));
        ASSERT_TRUE(waitForState(uuid, ActivityState::stopped)) << uuid;
    }
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        harness.settle();
        return figure("figure-Stopped") == "2";
    })) << figure("figure-Stopped").toStdString();
    harness.grab("transfers-two-stopped");

    // The server has one of them now: Retry brings it.
    devServer().putFile(account, arriving, "original", test::samplePhoto(1));
    harness.click(inRow(arriving, "StateRetry"));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + arriving + "'") ==
               "1";
    }));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return stateOf(arriving) != ActivityState::stopped; }));
    EXPECT_FALSE(model().notice().has_value());

    // The other's files are deleted on every device while its row still offers Retry: refused.
    harness.settle();
    QQuickItem* retry = inRow(gone, "StateRetry");
    ASSERT_TRUE(ViewHarness::seen(retry));
    ASSERT_NE(tambriDeletePhotoFilesEverywhere(gone.c_str()), 0u);
    harness.click(retry);  // before the list is read again
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return ViewHarness::seen(harness.item("KeepingSheet")) &&
               test::textOf(harness.item("KeepingTitle")) == "The original was not asked for again";
    })) << test::textOf(harness.item("KeepingTitle")).toStdString();
    EXPECT_EQ(test::textOf(harness.item("KeepingText")),
              "The photo was deleted, or its files were deleted on every device: no original is left to ask for.");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM pull_wanted WHERE photo_uuid = '" + gone + "'"), "0");
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        harness.settle();
        return stateOf(gone) != ActivityState::stopped && figure("figure-Stopped") == "0";
    }));
    harness.grab("transfers-retry-refused");
    harness.click(harness.item("KeepingOK"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !model().notice().has_value(); }));
    EXPECT_FALSE(ViewHarness::seen(inRow(gone, "StateRetry")));
}

// The headings choose the order: "Last activity" flips and comes back to newest first.
TEST_F(TransfersPage, HeadingsChooseTheOrder) {
    start();
    listPhoto(1, true, 1);
    listPhoto(2, true, 2);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().listed() == 2; }));
    harness.settle();
    const auto order = [&] { return model().transfers().order(); };
    const auto arrow = [&](const char* heading) {
        return ViewHarness::within(harness.item(heading), "HeadingText")->property("text").toString();
    };
    using Order = TransfersModel::Order;
    EXPECT_EQ(arrow("transferHead-LastActivity"), "Last activity \u25bc");
    // Each click: the heading, the order after it and the heading's text after it.
    const struct {
        const char* heading;
        Order after;
        const char* text;
    } clicks[] = {
        {"transferHead-LastActivity", Order::oldest, "Last activity \u25b2"},
        {"transferHead-LastActivity", Order::latest, "Last activity \u25bc"},
        {"transferHead-Size", Order::largest, "Size \u25bc"},
        {"transferHead-Size", Order::largest, "Size \u25bc"},
        {"transferHead-LastActivity", Order::latest, "Last activity \u25bc"},
        {"transferHead-State", Order::state, "State \u25b2"},
        {"transferHead-State", Order::state, "State \u25b2"},
        {"transferHead-Thumb", Order::state, "Thumb"},
    };
    for (const auto& c : clicks) {
        harness.click(ViewHarness::within(harness.item(c.heading), "HeadingText"));
        harness.settle();
        EXPECT_EQ(order(), c.after) << c.heading;
        EXPECT_EQ(arrow(c.heading), QString(c.text)) << c.heading;
    }
    EXPECT_EQ(arrow("transferHead-State"), "State \u25b2");
    EXPECT_EQ(arrow("transferHead-LastActivity"), "Last activity");
}

// A filter that matches nothing keeps the table line with its pills and says so, without headings.
TEST_F(TransfersPage, AFilterMatchingNothingKeepsTheTableLine) {
    start();
    listPhoto(1, true, 1);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().listed() == 1; }));
    model().transfers().setNeedle("zebra");
    model().transfers().keepTyped();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().shown().empty(); }));
    harness.settle();
    EXPECT_TRUE(ViewHarness::seen(harness.item("TransfersTableLine")));
    QQuickItem* nothing = harness.item("TransfersNothingMatches");
    ASSERT_TRUE(ViewHarness::seen(nothing));
    EXPECT_EQ(nothing->property("text").toString().toStdString(), model().transfers().nothingMatches());
    EXPECT_FALSE(ViewHarness::seen(harness.item("TransferHeadings")));
    EXPECT_FALSE(ViewHarness::seen(harness.item("TransfersEmpty")));
}

// The Photo card follows the row under the pointer, then the selected one; a hovered photo that is
// not listed previews nothing.
TEST_F(TransfersPage, ThePreviewFollowsHoverThenSelection) {
    start();
    const std::string first = listPhoto(1, true, 1), second = listPhoto(2, true, 2);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().listed() == 2; }));
    harness.settle();
    QQuickItem* preview = harness.item("TransfersPreview");
    const auto previewed = [&] {
        const QVariant photo = preview->property("photo");
        return photo.isNull() ? std::string() : photo.toMap().value("uuid").toString().toStdString();
    };
    EXPECT_EQ(previewed(), "");
    harness.click(ViewHarness::within(row(first), "TransferDimensions"));
    harness.settle();
    EXPECT_EQ(previewed(), first);
    QQuickItem* other = ViewHarness::within(row(second), "TransferDimensions");
    QTest::mouseMove(harness.window(), other->mapToScene(QPointF(4, 4)).toPoint());
    harness.settle();
    EXPECT_EQ(previewed(), second);
    QTest::mouseMove(harness.window(), QPoint(700, 700));
    harness.settle();
    EXPECT_EQ(previewed(), first);
    model().transfers().focus().hover("0190f3a2-1111-7000-8000-00000000ffff", true);
    harness.settle();
    EXPECT_EQ(previewed(), "");
}

// The Status card: the idle line and Today, the state figures that filter, the buttons by the
// model's flags, Resync only after the confirmation, and the sync sentences.
TEST_F(TransfersPage, TheStatusCard) {
    start();
    // At the default size the buttons under the cards are whole in view.
    harness.window()->resize(1280, 820);
    expectActionsInWindow("idle at 1280x820");
    harness.grab("transfers-panel-default-size");
    harness.window()->resize(1280, 1180);
    harness.settle();
    const auto textOf = [&](const char* name) { return harness.item(name)->property("text").toString(); };
    // Nothing yet: up to date, no last transfer, Today a dash.
    EXPECT_EQ(textOf("IdleWords"), "Up to date");
    EXPECT_FALSE(ViewHarness::seen(harness.item("LastTransfer")));
    EXPECT_EQ(ViewHarness::within(harness.item("TodayFigure"), "FigureValue")->property("text").toString(), "\u2014");
    // Connected to the relay: no sync sentence.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf("SyncSentence").isEmpty(); }))
        << textOf("SyncSentence").toStdString();
    EXPECT_FALSE(harness.item("ClearHistory")->isEnabled());
    EXPECT_FALSE(harness.item("RetryAllButton")->isEnabled());
    EXPECT_EQ(harness.item("RetryAllButton")->property("help").toString(), "Nothing is outstanding");
    EXPECT_EQ(harness.item("StopAllButton")->property("help").toString(), "Nothing is outstanding");

    const Listed listed = listMany();
    harness.settle();
    // Thumbnails came: Today counts them, with their bytes.
    const QString today = ViewHarness::within(harness.item("TodayFigure"), "FigureValue")->property("text").toString();
    EXPECT_TRUE(today.startsWith("6 \u00b7 ")) << today.toStdString();
    EXPECT_TRUE(harness.item("ClearHistory")->isEnabled());
    EXPECT_EQ(harness.item("ClearHistory")->property("help").toString(),
              "Take the finished transfers off this list. Nothing is deleted from this computer.");
    EXPECT_TRUE(harness.item("RetryAllButton")->isEnabled());
    EXPECT_EQ(harness.item("RetryAllButton")->property("help").toString(), "Ask again for every photo still outstanding");
    EXPECT_TRUE(harness.item("StopAllButton")->isEnabled());
    EXPECT_EQ(harness.item("StopAllButton")->property("help").toString(),
              "Stop trying to get the photos still outstanding");
    EXPECT_TRUE(ViewHarness::seen(harness.item("DownloadBlock")));

    // The state figures: Failed lights in the selection colour and filters; Waiting replaces it;
    // Waiting again shows all; Not uploaded at 0 ignores clicks and has no help.
    QQuickItem* failed = harness.item("figure-Failed");
    QQuickItem* waiting = harness.item("figure-Waiting");
    QQuickItem* notUploaded = harness.item("figure-Not uploaded");
    EXPECT_EQ(failed->property("help").toString(), "Show only these photos");
    EXPECT_EQ(notUploaded->property("help").toString(), "");
    harness.click(notUploaded);
    harness.settle();
    EXPECT_TRUE(model().transfers().pills().empty());
    harness.click(failed);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().shown().size() == 1; }));
    harness.settle();
    EXPECT_EQ(model().transfers().shown().front().uuid, listed.failed);
    EXPECT_TRUE(failed->property("chosen").toBool());
    EXPECT_EQ(failed->property("help").toString(), "Showing only these photos. Choose it again to show them all.");
    harness.grab("transfers-filtered-failed");
    harness.click(waiting);
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return model().transfers().shown().size() == 1 && model().transfers().shown().front().uuid == listed.waiting;
    }));
    harness.settle();
    EXPECT_FALSE(failed->property("chosen").toBool());
    EXPECT_TRUE(waiting->property("chosen").toBool());
    EXPECT_EQ(model().transfers().pills().size(), 1u);
    harness.click(waiting);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().shown().size() == 6; }));

    // Stop all: nothing is outstanding any more, so up to date.
    harness.click(harness.item("StopAllButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !model().transfers().hasStoppable(); }));
    harness.settle();
    EXPECT_FALSE(ViewHarness::seen(harness.item("DownloadBlock")));
    EXPECT_EQ(textOf("IdleWords"), "Up to date");
    QQuickItem* last = harness.item("LastTransfer");
    EXPECT_TRUE(ViewHarness::seen(last));
    EXPECT_TRUE(last->property("text").toString().startsWith("Last transfer "));
    EXPECT_EQ(last->property("help").toString().toStdString(),
              Formats::exact(model().transfers().status().lastFinishedAt));
    harness.grab("transfers-panel-idle");

    // Resync asks first; only the confirmation sends it.
    resyncs = 0;
    const RequestSender previous = setRequestSender(countResyncs);
    harness.click(harness.item("ResyncButton"));
    harness.settle();
    EXPECT_TRUE(model().confirmingResync());
    EXPECT_EQ(resyncs, 0);
    devServer().addFault({.method = "POST", .path = "/photos", .holdAnswer = true});  // nothing reaches it yet
    model().resyncConfirmed();
    EXPECT_EQ(resyncs, 1);
    setRequestSender(previous);
    model().setConfirmingResync(false);
    // Everything is to go up again, and nothing moves.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf("IdleWords") == "Nothing is moving"; }));
    devServer().clearFaults();
    devServer().releaseHeldAnswers();

    // The relay dropped and refused from then on: the server cannot be reached.
    devServer().setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(devServer().dropRelay(token));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return textOf("SyncSentence") == "The server cannot be reached. Transfers carry on when it can.";
    })) << textOf("SyncSentence").toStdString();
    devServer().clearRelayFault();

    // The token revoked: the server no longer accepts this computer.
    devServer().revokeToken(token);
    shoot("IMG_0002.JPG");  // its upload is refused
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return textOf("SyncSentence") == "The server no longer accepts this computer. Pair it again to carry on.";
    })) << textOf("SyncSentence").toStdString();
}

// A server that sends no file while it answers everything else: said once, in the sync sentence,
// with no photo failed for it; once it sends files again the sentence goes and the files come.
TEST_F(TransfersPage, AServerSendingNoFileIsSaidOnceAndNothingFails) {
    start();
    const std::string first = listPhoto(1);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + first +
                   "'") == "1";
    }));
    for (const char* route : {"/thumbnails/*", "/photos/*"})
        devServer().addFault({.method = "GET", .path = route, .status = 503, .body = "file store down"});
    std::vector<std::string> later;
    for (int number = 2; number <= 4; ++number)
        later.push_back(listPhoto(number));
    notify();
    const QString sentence =
        "The server is not sending files just now. Everything waiting is asked for again as soon as it does.";
    const auto textOf = [&](const char* name) { return harness.item(name)->property("text").toString(); };
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf("SyncSentence") == sentence; }))
        << textOf("SyncSentence").toStdString();
    EXPECT_TRUE(ViewHarness::seen(harness.item("SyncSentence")));
    EXPECT_EQ(textOf("IdleWords"), "Nothing is moving") << "files wait, so nothing is up to date";
    EXPECT_EQ(sql("SELECT COUNT(*) FROM transfers WHERE outcome = 'failed'"), "0");
    harness.settle();
    harness.grab("transfers-server-trouble");

    devServer().clearFaults();
    notify();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf("SyncSentence").isEmpty(); }))
        << textOf("SyncSentence").toStdString();
    EXPECT_TRUE(ViewHarness::waitFor([&] { return textOf("IdleWords") == "Up to date"; }));
    // A copy missed before the server was found in trouble lies past the cursor: the backfill of a
    // later pass brings it.
    for (const std::string& uuid : later)
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            notify();
            return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + uuid +
                       "'") == "1";
        })) << uuid;
}

// Unpaired: sync is off.
TEST_F(TransfersPage, UnpairedSyncIsOff) {
    ASSERT_TRUE(harness.start());
    model().setMode(Mode::transfers);
    harness.settle();
    EXPECT_EQ(harness.item("SyncSentence")->property("text").toString(), "Sync is off: this computer is not paired.");
    // The sentence over the card: at the default size the buttons under the cards are still whole.
    ASSERT_EQ(harness.window()->size(), QSize(1280, 820));
    expectActionsInWindow("unpaired at 1280x820");
    harness.grab("transfers-unpaired");
}

// A library bound to one account, found in another's folder: nothing is synced.
TEST_F(TransfersPage, AnotherAccountsLibrarySyncsNothing) {
    start();
    harness.stop();
    const std::string other = account + "-other";
    const fs::path folders = harness.home() / ".local/share/Tambri" / "D";
    fs::copy(folders / account, folders / other, fs::copy_options::recursive);
    const std::string otherToken = devServer().addDevice(other, "Desk", kDevice);
    harness.pair("D/" + other, Pairing::Stored{otherToken, "bo@example.com", other, kDevice});
    ASSERT_TRUE(harness.start());
    model().setMode(Mode::transfers);
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return harness.item("SyncSentence")->property("text").toString() ==
               "This library belongs to another account, so nothing is synced.";
    })) << harness.item("SyncSentence")->property("text").toString().toStdString();
}

// Both batch blocks at once, the download block first.
TEST_F(TransfersPage, BothBatchBlocks) {
    start();
    const std::string trickled = listPhoto(1, true, 1);
    notify();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().transfers().listed() == 1; }));
    devServer().addFault({.method = "GET", .path = "/photos/" + trickled + "/download", .trickleInterval = 20ms});
    tambriRequestOriginal(trickled.c_str());
    notify();
    const std::string sent = shoot("IMG_0001.JPG");
    devServer().addFault({.method = "POST", .path = "/api/device/fetch-result", .slowReadInterval = 100ms, .slowReadBytes = 128});
    fetch(sent, "r1");
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        const ActivityStatus& s = model().transfers().status();
        return s.upActive >= 1 && s.downActive + s.downQueued >= 1;
    }));
    harness.settle();
    QQuickItem* down = harness.item("DownloadBlock");
    QQuickItem* up = harness.item("UploadBlock");
    ASSERT_TRUE(ViewHarness::seen(down));
    ASSERT_TRUE(ViewHarness::seen(up));
    EXPECT_LT(down->y(), up->y());
    EXPECT_EQ(ViewHarness::within(down, "BatchTitle")->property("text").toString(), "\u2193 Downloading");
    EXPECT_EQ(ViewHarness::within(up, "BatchTitle")->property("text").toString(), "\u2191 Uploading");
    EXPECT_FALSE(ViewHarness::seen(harness.item("IdleLine")));
    harness.grab("transfers-panel-busy");
    devServer().clearFaults();
}

// The state column over rows made up in place: the download of unknown size, one past its total,
// a failed upload, and rows whose uuid is empty, whose buttons send nothing (the empty uuid would
// stop every transfer). A batch of one draws against 1; a long figure shrinks before it is cut.
TEST_F(TransfersPage, StateCellsBatchesAndFiguresOverStandIns) {
    ASSERT_TRUE(harness.start());
    std::unique_ptr<QQuickWindow> window(harness.gallery("transfers", R"(
          Column { width: parent.width; spacing: 6
            StateCell { objectName: "unknown"; row: ({ uuid: "d1", state: "downloading", upward: false, progress: -1,
                word: "Downloading", retriable: false, stoppable: true, reason: "" }) }
            StateCell { objectName: "past"; row: ({ uuid: "d2", state: "downloading", upward: false, progress: 1,
                word: "Downloading", retriable: false, stoppable: true, reason: "" }) }
            StateCell { objectName: "failedUp"; row: ({ uuid: "u1", state: "failed", upward: true, progress: -1,
                word: "Failed", retriable: false, stoppable: false, reason: "The server could not be reached" }) }
            StateCell { objectName: "noUuidRetry"; row: ({ uuid: "", state: "stopped", upward: false, progress: -1,
                word: "Stopped", retriable: true, stoppable: false, reason: "" }) }
            StateCell { objectName: "noUuidStop"; row: ({ uuid: "", state: "queued", upward: false, progress: -1,
                word: "Queued", retriable: false, stoppable: true, reason: "" }) }
            BatchBlock { objectName: "one"; width: 240; title: "\u2193 Downloading"; done: 0; filesLeft: 1 }
          })", 420, 420));
    ASSERT_NE(window, nullptr);
    const auto in = [&](const char* cell, const char* part) {
        return ViewHarness::within(harness.item(cell, window.get()), part);
    };
    EXPECT_TRUE(ViewHarness::seen(in("unknown", "StateBusy")));
    EXPECT_FALSE(ViewHarness::seen(in("unknown", "StateBar")));
    EXPECT_EQ(in("unknown", "StateArrow")->property("text").toString(), "\u2193");
    EXPECT_TRUE(ViewHarness::seen(in("unknown", "StateStop")));
    EXPECT_TRUE(ViewHarness::seen(in("past", "StateBar")));
    EXPECT_EQ(in("past", "StatePercent")->property("text").toString(), "100%");
    EXPECT_FALSE(ViewHarness::seen(in("past", "StateBusy")));
    EXPECT_EQ(in("failedUp", "StateWord")->property("help").toString(), "The server could not be reached");
    EXPECT_FALSE(ViewHarness::seen(in("failedUp", "StateRetry")));
    EXPECT_FALSE(ViewHarness::seen(in("failedUp", "StateStop")));

    std::vector<test::TransferRequest>& rowRequests = test::transferRequests();
    rowRequests.clear();
    const RequestSender previous = setRequestSender(test::keepTransferRequest);
    harness.click(in("noUuidRetry", "StateRetry"));
    harness.click(in("noUuidStop", "StateStop"));
    harness.settle(window.get());
    EXPECT_TRUE(rowRequests.empty());
    harness.click(in("past", "StateStop"));
    harness.settle(window.get());
    setRequestSender(previous);
    EXPECT_EQ(rowRequests, (std::vector<test::TransferRequest>{{qz::RequestOp::StopTransfer, "d2"}}));

    EXPECT_EQ(in("one", "BatchBar")->property("to").toDouble(), 1);
    EXPECT_EQ(in("one", "BatchBar")->property("value").toDouble(), 0);
    EXPECT_EQ(in("one", "BatchTally")->property("text").toString(), "0 of 1");
    EXPECT_FALSE(ViewHarness::seen(in("one", "BatchFacts")));
    std::unique_ptr<QQuickWindow> figures(harness.gallery("components", R"(
          StatusFigure { objectName: "narrow"; width: 60; caption: "Today"; value: "1,234 \u00b7 56.7 MB" })", 100, 60));
    ASSERT_NE(figures, nullptr);
    QQuickItem* value = ViewHarness::within(harness.item("narrow", figures.get()), "FigureValue");
    EXPECT_EQ(value->property("fontSizeMode").toInt(), 1);  // Text.HorizontalFit
    const int pixels = value->property("font").value<QFont>().pixelSize();
    EXPECT_GE(pixels, 10);
    EXPECT_EQ(value->property("minimumPixelSize").toInt(), qRound(pixels * 0.6));
}

}  // namespace
}  // namespace tambri
