// The live page model and the display asks with a hand-driven clock: which frame is on the stage,
// the captures counted while an older one is held, stepping, the activity line, and asks with their
// patience and expiry.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>

#include <fstream>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/formats.h"
#include "model/live_model.h"
#include "model/row_items.h"
#include "support/fake_scheduler.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

using namespace std::chrono_literals;

// The display requests the asks send, caught before the core.
std::vector<std::string> requested;
// Counts the call and drops its bytes. The id it returns is the new count, so the first request
// after a clear gets 1 and none gets 0.
uint64_t catchRequest(const void*, size_t) {
    requested.emplace_back("request");
    return requested.size();
}

LiveFrame frame(const std::string& uuid, int64_t capturedAt = 0, const std::string& displayPath = "") {
    LiveFrame f;
    f.uuid = uuid;
    f.capturedAt = capturedAt;
    f.displayPath = displayPath;
    return f;
}

// Builds frames in the order given, which the model reads as newest first. None has a viewing
// copy, so in a paired load the one on the stage is asked for.
std::vector<LiveFrame> frames(const std::vector<std::string>& uuids) {
    std::vector<LiveFrame> out;
    for (const std::string& uuid : uuids)
        out.push_back(frame(uuid));
    return out;
}

class LiveModelTest : public testing::Test {
protected:
    // The model and its asks share one clock, so a single advance ages both. Members are built in
    // declaration order: clock, then asks, then live, each needing the ones before it.
    LiveModelTest() : asks(clock), live(asks, clock) {
        // The list outlives a test, so it is emptied here for the counts to start from zero.
        requested.clear();
        previous = setRequestSender(catchRequest);
    }
    // The sender is set outside the fixture, so the earlier one is put back for whatever runs
    // next.
    ~LiveModelTest() override { setRequestSender(previous); }

    test::FakeScheduler clock;
    DisplayAsks asks;
    LiveModel live;
    RequestSender previous = nullptr;
};

TEST_F(LiveModelTest, TheStageFollowsTheNewestUntilAnOlderFrameIsHeld) {
    struct Step {
        const char* name;
        std::function<void(LiveModel&)> act;
        std::string presented;  // "" = none
        bool following;
        int newCaptures;
    };
    // One model goes through all the steps, so each starts from the state the last one left and
    // their order matters. With X held and A the newest, D, C and B count 3; then D is missing
    // from F, E, X, so that list adds 3 more and makes 6.
    const std::vector<Step> steps = {
        {"first load: nothing counted", [](LiveModel& m) { m.load(frames({"A", "X", "Y"}), {}, false, 100); }, "A",
         true, 0},
        {"hold X", [](LiveModel& m) { m.present("X"); }, "X", false, 0},
        {"three arrive ahead of A", [](LiveModel& m) { m.load(frames({"D", "C", "B", "A", "X", "Y"}), {}, false, 100); },
         "X", false, 3},
        {"the old newest dropped out: the whole kept list counts",
         [](LiveModel& m) { m.load(frames({"F", "E", "X"}), {}, false, 3); }, "X", false, 6},
        {"the held frame pushed out: back to following",
         [](LiveModel& m) { m.load(frames({"H", "G", "F"}), {}, false, 3); }, "H", true, 0},
        {"step older", [](LiveModel& m) { m.step(false); }, "G", false, 0},
        {"step older", [](LiveModel& m) { m.step(false); }, "F", false, 0},
        {"past the oldest: nothing", [](LiveModel& m) { m.step(false); }, "F", false, 0},
        {"step newer twice reaches the newest",
         [](LiveModel& m) {
             // From F, the first step reaches G and the second H; arriving at the newest frame
             // turns following on again without showLatest.
             m.step(true);
             m.step(true);
         },
         "H", true, 0},
        {"past the newest: nothing", [](LiveModel& m) { m.step(true); }, "H", true, 0},
        {"a uuid not in the frames still holds", [](LiveModel& m) { m.present("gone"); }, "gone", false, 0},
        {"the next load follows again", [](LiveModel& m) { m.load(frames({"H", "G", "F"}), {}, false, 3); }, "H", true,
         0},
        {"an empty load while following", [](LiveModel& m) { m.load({}, {}, false, 3); }, "", true, 0},
        {"show latest with no frames", [](LiveModel& m) { m.showLatest(); }, "", true, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(live);
        EXPECT_EQ(live.presented().value_or(""), step.presented);
        EXPECT_EQ(live.following(), step.following);
        EXPECT_EQ(live.newCaptures(), step.newCaptures);
    }
    EXPECT_EQ(live.activity(clock.now(), 0), "waiting for a capture");
}

TEST_F(LiveModelTest, StepWithNothingPresentedPutsTheNewestOnTheStage) {
    live.load(frames({"C", "B", "A"}), {}, false, 100);
    // The strip runs oldest first, the reverse of the loaded order.
    EXPECT_EQ(live.stripOrder(), (std::vector<std::string>{"A", "B", "C"}));
    // A held uuid that is not among the frames leaves no position to step from, so the step goes
    // to the newest, C, and following resumes.
    live.present("missing");
    live.step(true);
    EXPECT_EQ(live.presented(), "C");
    EXPECT_TRUE(live.following());
}

TEST_F(LiveModelTest, TheActivityLine) {
    // Wall time in microseconds, used for a capture's age. The wait for a viewing copy is measured
    // on the scheduler's clock instead, so the cases below move one and leave the other: the age
    // stays 30 s.
    constexpr int64_t nowMicros = 1'700'000'000'000'000;
    live.load({frame("A", nowMicros - 30'000'000), frame("B")}, {}, true, 100);
    // Paired, the newest's viewing copy asked just now.
    struct Case {
        std::chrono::duration<double> since;
        std::string text;
    };
    // The bounds are tested from both sides where the text changes: 14.9 s is still loading, 15 s
    // is already slow, and by 21 s the line has gone back to the capture's age.
    for (const Case& c : std::vector<Case>{{14.9s, "loading full size…"},
                                           {15s, "full size is slow — still trying"},
                                           {21s, "last capture 30s ago"}})
        EXPECT_EQ(live.activity(clock.now() + std::chrono::duration_cast<Scheduler::Clock::duration>(c.since),
                                nowMicros),
                  c.text);
    // Holding B makes later arrivals count: C ahead of A gives 1, then E and D ahead of C bring it
    // to 3.
    live.present("B");
    live.load({frame("C", nowMicros), frame("A", nowMicros - 30'000'000), frame("B")}, {}, true, 100);
    EXPECT_EQ(live.activity(clock.now(), nowMicros), "1 new capture");
    live.load(frames({"E", "D", "C", "A", "B"}), {}, true, 100);
    EXPECT_EQ(live.activity(clock.now(), nowMicros), "3 new captures");
    live.showLatest();
    live.load({frame("E", nowMicros - 5'000'000)}, {}, false, 100);  // not paired: no waiting text
    EXPECT_EQ(live.activity(clock.now(), nowMicros), "last capture 5s ago");
}

TEST_F(LiveModelTest, AViewingCopyHereIsNotAskedForAndAnAskIsSentOnce) {
    test::TempFolder temp;
    const std::string display = (temp / "display.jpg").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // load.
    std::ofstream(display) << "x";
    live.load({frame("A", 1, display)}, {}, true, 100);
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(live.displayWait(live.presentedFrame(), clock.now()), std::nullopt);

    // B becomes the newest and has no viewing copy, so following it sends the first request.
    live.load({frame("B", 2), frame("A", 1, display)}, {}, true, 100);
    EXPECT_EQ(requested.size(), 1u);
    live.present("A");
    live.present("B");
    EXPECT_EQ(requested.size(), 1u);  // still on record
    // An ask exactly 120 s old counts as expired. Once it is forgotten, putting B on the stage
    // again sends a second request.
    clock.advance(120s);
    asks.forgetExpired();
    EXPECT_FALSE(asks.asked("B"));
    live.present("A");
    live.present("B");
    EXPECT_EQ(requested.size(), 2u);
}

TEST_F(LiveModelTest, AsksExpireAfterThePatienceAndASecond) {
    // Connected before the load, so the single signal expected below covers both the load and the
    // timer's run.
    QSignalSpy changed(&live, &LiveModel::changed);
    live.load(frames({"A"}), {}, true, 100);
    ASSERT_EQ(clock.timerCount(), 1u);
    EXPECT_NEAR(clock.onlyTimerIn(), 121, 1e-6);
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(changed.count(), 1);

    // A separate register on the same clock, with its patience set here so the boundary does not
    // rest on the default. The trailing underscore is needed because register is a C++ keyword.
    DisplayAsks register_(clock);
    register_.patience = 120;
    register_.ask("old", [] {});
    clock.advance(1s);
    register_.ask("new", [] {});
    clock.advance(119s);  // old: 120 s, new: 119 s
    register_.forgetExpired();
    EXPECT_FALSE(register_.asked("old"));
    EXPECT_TRUE(register_.asked("new"));
    // The wait is the time since the ask. The fallback of -1 makes a missing ask fail the
    // comparison.
    EXPECT_NEAR(register_.wait("new", clock.now()).value_or(-1), 119, 1e-6);
    EXPECT_EQ(register_.wait("old", clock.now()), std::nullopt);
}

// What the view binds to: the frames as gadgets with their fields as properties.
TEST_F(LiveModelTest, TheViewReadsFramesAsGadgets) {
    live.load({frame("A", 5), frame("B", 3)}, {}, false, 100);
    const QVariantList items = live.property("frames").toList();
    ASSERT_EQ(items.size(), 2);
    const LiveFrameItem first = qvariant_cast<LiveFrameItem>(items[0]);
    const QMetaObject& meta = LiveFrameItem::staticMetaObject;
    // Reads by property name through the meta-object, as a binding would. A missing property would
    // read as an empty string here and as 0 below, so both expected values differ from those.
    EXPECT_EQ(meta.property(meta.indexOfProperty("uuid")).readOnGadget(&first).toString(), "A");
    EXPECT_EQ(meta.property(meta.indexOfProperty("capturedAt")).readOnGadget(&first).toLongLong(), 5);
    EXPECT_EQ(live.property("presented").toString(), "A");
    // activityNow reads the real clock, not the fake one, so the expected text is worked out from
    // the current time too, with milliseconds multiplied by 1000 to match capturedAt.
    EXPECT_EQ(live.activityNow(), "last capture " + QString::fromStdString(Formats::ago(5, QDateTime::currentMSecsSinceEpoch() * 1000)));
}

}  // namespace
}  // namespace tambri
