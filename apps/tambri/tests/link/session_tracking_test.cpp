// The session's picture of cameras and requests, driven by event messages as the core posts them
// (no core is opened): attached cameras and their rows, connecting devices, tracked captures and
// focus with their 1.5 s after the answer, awaited requests, the 32 early answers, how listings
// ended, a resync that lets nothing wait forever, and the event thread against the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "link/session.h"
#include "support/event_messages.h"

namespace tambri {
namespace {

using namespace std::chrono_literals;
using test::Message;

class SessionTracking : public testing::Test {
protected:
    SessionTracking() : session(Session::Places{}, defaults, credentials) {
        session.setClock([this] { return now; });
    }
    void deliver(const Message& message) { Session::eventCallback(&session, message.data(), message.size()); }
    void deliver(const std::vector<Message>& messages) {
        for (const Message& message : messages)
            deliver(message);
    }

    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    Session session;
    Session::Clock::time_point now = Session::Clock::time_point() + 1h;
};

TEST_F(SessionTracking, ThePhotoFolderIsAsTheNewestReportSaysWithTheFramesWaitingOnEveryCamera) {
    using Problem = PhotoFolderState::Problem;
    using qz::FolderProblem;
    EXPECT_EQ(session.photoFolder(), std::nullopt);
    struct Step {
        const char* name;
        Message event;
        PhotoFolderState state;
    };
    const std::vector<Step> steps = {
        {"the core's own report at open", test::photoFolder(0, "/p", FolderProblem::ReadOnly, 9, 0),
         {"/p", Problem::readOnly, 9, 0}},
        {"a camera waits", test::photoFolder(3, "/p", FolderProblem::ReadOnly, 9, 2), {"/p", Problem::readOnly, 9, 2}},
        {"another camera waits", test::photoFolder(4, "/p", FolderProblem::Full, 5, 1), {"/p", Problem::full, 5, 3}},
        {"another folder chosen", test::photoFolder(0, "/q", FolderProblem::None, 80, 0), {"/q", Problem::none, 80, 3}},
        {"the first camera kept its frames", test::photoFolder(3, "/q", FolderProblem::None, 70, 0),
         {"/q", Problem::none, 70, 1}},
        {"the second camera is gone", test::detach(4), {"/q", Problem::none, 70, 0}},
        {"a cause this version does not know", test::photoFolder(3, "/q", static_cast<FolderProblem>(77), 1, 1),
         {"/q", Problem::other, 1, 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        deliver(step.event);
        EXPECT_EQ(session.photoFolder(), step.state);
    }
}

// The folder watch (device 0) and a camera each meet the photo folder: one saying that it takes
// files again ends no cause the other still meets there, the watch's until it says otherwise, a
// camera's while frames wait on it; a cause in a folder no longer chosen counts for nothing.
TEST_F(SessionTracking, ACauseAnotherPathStillMeetsOutlastsAReportThatTheFolderTakesFiles) {
    using Problem = PhotoFolderState::Problem;
    using qz::FolderProblem;
    struct Step {
        const char* name;
        Message event;
        PhotoFolderState state;
    };
    const std::vector<Step> steps = {
        {"an import met it full", test::photoFolder(0, "/p", FolderProblem::Full, 5, 0), {"/p", Problem::full, 5, 0}},
        {"the camera met it full", test::photoFolder(3, "/p", FolderProblem::Full, 4, 2), {"/p", Problem::full, 4, 2}},
        {"room for the watch's file, not the camera's frames",
         test::photoFolder(0, "/p", FolderProblem::None, 90, 0),
         {"/p", Problem::full, 4, 2}},
        {"the camera keeps its frames",
         test::photoFolder(3, "/p", FolderProblem::None, 80, 0),
         {"/p", Problem::none, 80, 0}},
        {"an import met it read-only",
         test::photoFolder(0, "/p", FolderProblem::ReadOnly, 0, 0),
         {"/p", Problem::readOnly, 0, 0}},
        {"the camera kept a frame meanwhile",
         test::photoFolder(3, "/p", FolderProblem::None, 70, 0),
         {"/p", Problem::readOnly, 0, 0}},
        {"another folder chosen", test::photoFolder(0, "/q", FolderProblem::None, 60, 0), {"/q", Problem::none, 60, 0}},
        {"the camera met the new one full",
         test::photoFolder(3, "/q", FolderProblem::Full, 2, 1),
         {"/q", Problem::full, 2, 1}},
        {"the camera is gone, its frame lost", test::detach(3), {"/q", Problem::full, 2, 0}},
        {"the watch finds room", test::photoFolder(0, "/q", FolderProblem::None, 50, 0), {"/q", Problem::none, 50, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        deliver(step.event);
        EXPECT_EQ(session.photoFolder(), step.state);
    }
}

TEST_F(SessionTracking, TheDataFolderIsAsItsNewestReportSaysApartFromThePhotoFolder) {
    using Problem = PhotoFolderState::Problem;
    using qz::FolderProblem;
    EXPECT_EQ(session.dataFolder(), std::nullopt);
    struct Step {
        const char* name;
        Message event;
        std::optional<DataFolderState> data;
        std::optional<PhotoFolderState> photos;
    };
    const std::vector<Step> steps = {
        {"full", test::dataFolder("/d", FolderProblem::Full, 5), DataFolderState{"/d", Problem::full, 5}, std::nullopt},
        {"a photo folder report leaves it", test::photoFolder(0, "/p", FolderProblem::ReadOnly, 9, 0),
         DataFolderState{"/d", Problem::full, 5}, PhotoFolderState{"/p", Problem::readOnly, 9, 0}},
        {"it takes files", test::dataFolder("/d", FolderProblem::None, 80), DataFolderState{"/d", Problem::none, 80},
         PhotoFolderState{"/p", Problem::readOnly, 9, 0}},
        {"a cause this version does not know", test::dataFolder("/d", static_cast<FolderProblem>(77), 1),
         DataFolderState{"/d", Problem::other, 1}, PhotoFolderState{"/p", Problem::readOnly, 9, 0}},
        {"a completion is no report", test::completed(4, qz::Status::Failed), DataFolderState{"/d", Problem::other, 1},
         PhotoFolderState{"/p", Problem::readOnly, 9, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        deliver(step.event);
        EXPECT_EQ(session.dataFolder(), step.data);
        EXPECT_EQ(session.photoFolder(), step.photos);
    }
}

TEST_F(SessionTracking, LostFramesAreTakenOnceInOrderCountedBeyondTheHundredNamesKept) {
    deliver(test::frameLost(3, "DSC_0001.NEF"));
    deliver(test::frameLost(3, "DSC_0002.NEF"));
    const Session::LostFrames first = session.takeLostFrames();
    EXPECT_EQ(first.count, 2u);
    EXPECT_EQ(first.names, (std::vector<std::string>{"DSC_0001.NEF", "DSC_0002.NEF"}));
    EXPECT_EQ(session.takeLostFrames().count, 0u);
    for (int i = 0; i < 150; ++i)
        deliver(test::frameLost(3, "F" + std::to_string(i)));
    const Session::LostFrames taken = session.takeLostFrames();
    EXPECT_EQ(taken.count, 150u);
    ASSERT_EQ(taken.names.size(), 100u);
    EXPECT_EQ(taken.names.front(), "F0");
    EXPECT_EQ(taken.names.back(), "F99");
}

TEST_F(SessionTracking, CamerasAreOfferedOnceTheirRowIsKnownLowestDeviceFirst) {
    using Attached = std::optional<Session::AttachedCamera>;
    struct Step {
        const char* name;
        Message event;
        Attached attached;
        bool connecting;
    };
    const std::vector<Step> steps = {
        {"connecting", test::connecting(3), std::nullopt, true},
        {"attached without a row", test::attach(3), std::nullopt, false},
        {"its row", test::cameraRowid(3, 17), Session::AttachedCamera{3, 17}, false},
        {"a lower device without a row is not offered", test::attach(2), Session::AttachedCamera{3, 17}, false},
        {"its row makes it the one", test::cameraRowid(2, 9), Session::AttachedCamera{2, 9}, false},
        {"a row of a device not attached is dropped", test::cameraRowid(8, 5), Session::AttachedCamera{2, 9}, false},
        {"a second attach forgets the row", test::attach(2), Session::AttachedCamera{3, 17}, false},
        {"a connecting device", test::connecting(5), Session::AttachedCamera{3, 17}, true},
        {"detached while connecting", test::detach(5), Session::AttachedCamera{3, 17}, false},
        {"the last one with a row goes", test::detach(3), std::nullopt, false},
        {"an unreadable buffer changes nothing", Message(11, 0), std::nullopt, false},
    };
    int changes = 0;
    ASSERT_FALSE(session.open(false, [&] { ++changes; }));  // no folders: nothing opens, the callback stays
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        deliver(step.event);
        EXPECT_EQ(session.attachedCamera(), step.attached);
        EXPECT_EQ(session.anyConnecting(), step.connecting);
    }
    EXPECT_EQ(changes, static_cast<int>(steps.size()));  // every event, even one that changes nothing
    session.close();
    EXPECT_EQ(session.attachedCamera(), std::nullopt);
}

TEST_F(SessionTracking, ACaptureShowsUntilOneAndAHalfSecondsAfterItsAnswer) {
    struct Case {
        const char* name;
        std::function<void()> act;  // what happens, with the clock at `now`
        Session::Clock::duration later;
        std::optional<CameraDoing> doing;
    };
    const std::vector<Case> cases = {
        {"answered before it was tracked",
         [&] {
             deliver(test::completed(1));
             session.track(1, CameraDoing::takingPhoto);
         },
         1499ms, CameraDoing::takingPhoto},
        {"and gone 1.5 s after tracking", [] {}, 1ms, std::nullopt},
        {"unanswered stays however long", [&] { session.track(2, CameraDoing::focusing); }, 1h,
         CameraDoing::focusing},
        {"the newest of two unanswered",
         [&] {
             now += 200ms;
             session.track(3, CameraDoing::takingPhoto);
         },
         0ms, CameraDoing::takingPhoto},
        {"answered, then 1.5 s", [&] { deliver({test::completed(2), test::completed(3)}); }, 1500ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        now += c.later;
        EXPECT_EQ(session.cameraDoing(now), c.doing);
    }
}

TEST_F(SessionTracking, AwaitedRequestsEndWithTheirCompletionOrWereNeverAwaited) {
    session.waitFor(5);
    EXPECT_TRUE(session.isAwaited(5));
    deliver(test::completed(5, qz::Status::Failed));  // the status does not matter
    EXPECT_FALSE(session.isAwaited(5));

    deliver(test::completed(6));  // came first
    session.waitFor(6);
    EXPECT_FALSE(session.isAwaited(6));
    session.waitFor(6);  // the early answer was used up
    EXPECT_TRUE(session.isAwaited(6));
}

TEST_F(SessionTracking, OnlyTheLast32EarlyAnswersAreKept) {
    for (uint64_t id = 100; id < 133; ++id)
        deliver(test::completed(id));
    session.waitFor(100);  // the 33rd answer pushed it out
    EXPECT_TRUE(session.isAwaited(100));
    session.waitFor(101);
    EXPECT_FALSE(session.isAwaited(101));
}

// Request ids start again from 1 at every open: an answer from before a close must not answer
// the new request that gets its id.
TEST_F(SessionTracking, AnAnswerFromBeforeACloseAnswersNothingAfterIt) {
    deliver(test::completed(1));
    session.close();
    session.waitFor(1);
    EXPECT_TRUE(session.isAwaited(1));
    session.track(2, CameraDoing::takingPhoto);
    session.close();
    EXPECT_EQ(session.cameraDoing(now), std::nullopt);
    EXPECT_FALSE(session.isAwaited(1));
}

// Dropped events may have held completions: a resync answers every tracked request and releases
// every awaited one, so no capture shows forever and no import waits forever.
TEST_F(SessionTracking, AResyncEndsAStuckCaptureAndEveryWait) {
    session.track(1, CameraDoing::takingPhoto);
    session.waitFor(2);
    now += 10min;
    EXPECT_EQ(session.cameraDoing(now), CameraDoing::takingPhoto);
    deliver(test::resync());
    EXPECT_FALSE(session.isAwaited(2));
    EXPECT_EQ(session.cameraDoing(now), std::nullopt);
}

// A listing's end is kept for its source, also one that came before the listing was tracked, until
// the source is listed again: an earlier listing's end then counts for nothing. One whose end may
// have been among dropped events, and every end at a close, is forgotten.
TEST_F(SessionTracking, AListingsEndIsKeptForItsSourceUntilItIsListedAgain) {
    using Problem = PhotoFolderState::Problem;
    using Status = ListingEnd::Status;
    EXPECT_EQ(session.listingEnd("/a"), std::nullopt);
    session.trackListing(1, "/a", 100);
    EXPECT_EQ(session.listingEnd("/a"), std::nullopt);  // still listing
    deliver(test::completed(1, qz::Status::Failed, "/data", qz::FolderProblem::Full));
    EXPECT_EQ(session.listingEnd("/a"), (ListingEnd{Status::failed, "/data", Problem::full, 100}));

    deliver(test::completed(2, qz::Status::Cancelled));  // before it was tracked
    session.trackListing(2, "/b", 200);
    EXPECT_EQ(session.listingEnd("/b"), (ListingEnd{Status::cancelled, "", Problem::none, 200}));

    session.trackListing(3, "/a", 300);
    EXPECT_EQ(session.listingEnd("/a"), std::nullopt);
    session.trackListing(4, "/a", 400);
    deliver(test::completed(3, qz::Status::Failed));  // the earlier listing's
    EXPECT_EQ(session.listingEnd("/a"), std::nullopt);
    deliver(test::completed(4, static_cast<qz::Status>(9)));  // a status this version does not know
    EXPECT_EQ(session.listingEnd("/a"), (ListingEnd{Status::failed, "", Problem::none, 400}));
    session.trackListing(0, "/a", 500);  // not sent: nothing to follow
    EXPECT_EQ(session.listingEnd("/a"), std::nullopt);
    session.trackListing(5, "/a", 600);
    deliver(test::completed(5));
    EXPECT_EQ(session.listingEnd("/a"), (ListingEnd{Status::ok, "", Problem::none, 600}));

    session.trackListing(6, "/c", 700);
    deliver(test::resync());
    deliver(test::completed(6, qz::Status::Failed));
    EXPECT_EQ(session.listingEnd("/c"), std::nullopt);
    session.trackListing(7, "/d", 800);
    session.close();
    EXPECT_EQ(session.listingEnd("/b"), std::nullopt);
    deliver(test::completed(7, qz::Status::Failed));  // the next core's request 7
    EXPECT_EQ(session.listingEnd("/d"), std::nullopt);
}

// The core's event thread writes the picture while the main thread reads it.
TEST_F(SessionTracking, EventsOnTheirThreadWhileTheMainThreadReads) {
    std::atomic<int> changes{0};
    ASSERT_FALSE(session.open(false, [&] { ++changes; }));
    constexpr int kRounds = 2000;
    std::thread events([&] {
        for (int i = 1; i <= kRounds; ++i) {
            const uint32_t device = static_cast<uint32_t>(i % 4 + 1);
            deliver({test::connecting(device), test::attach(device), test::cameraRowid(device, i),
                     test::completed(static_cast<uint64_t>(i))});
            if (i % 3 == 0)
                deliver(test::detach(device));
            if (i % 500 == 0)
                deliver(test::resync());
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        session.track(static_cast<uint64_t>(i), i % 2 ? CameraDoing::takingPhoto : CameraDoing::focusing);
        session.waitFor(static_cast<uint64_t>(kRounds + i));
        (void)session.attachedCamera();
        (void)session.anyConnecting();
        (void)session.cameraDoing(now + std::chrono::milliseconds(i));
        (void)session.isAwaited(static_cast<uint64_t>(i));
    }
    events.join();
    EXPECT_GE(changes.load(), kRounds * 4);
}

}  // namespace
}  // namespace tambri
