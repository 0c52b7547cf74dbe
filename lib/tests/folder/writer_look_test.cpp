// A writer that looks at the photo folder itself (a camera whose photos wait) and finds it takes
// files while the folder watch still holds it unusable: the watch looks again at once and tells
// the host before the writer answers, so that the host never hears of photos landing in a folder
// the watch still calls unusable; the folder's listeners are called, from the watch's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class WriterLook : public test::DmTest {
protected:
    void TearDown() override {
        folderWatchSetTestHooks(nullptr, nullptr);
        if (m_listener != 0)
            folderWatchUnlisten(m_listener);
        folderWatchClose();
        test::DmTest::TearDown();
    }
    // What the watch told of the photo folder among the events, in order.
    static std::vector<FolderProblem> photoFolderTold(const std::vector<test::RecordedEvent>& events) {
        std::vector<FolderProblem> told;
        for (const test::RecordedEvent& event : events)
            if (event.kind == EventKind::PhotoFolder && event.device == 0)
                told.push_back(event.problem);
        return told;
    }

    test::TempDir folders;
    uint64_t m_listener = 0;
};

TEST_F(WriterLook, AWritersLookThatFindsTheFolderTakesFilesHasTheWatchSaySoAtOnce) {
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    std::atomic<std::thread::id> calledOn;
    std::atomic<int> calls = 0;
    m_listener = folderWatchListen([&](WatchedFolder folder) {
        if (folder == WatchedFolder::Photo) {
            calledOn = std::this_thread::get_id();
            ++calls;
        }
    });
    // The folder's disk away: held missing until it is back (a hold for room on a disk that has
    // room would be let go by the watch, woken by it, perhaps before the host heard it).
    fs::rename(photos, folders.path() / "Photos (away)");
    ASSERT_EQ(folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0), FolderProblem::Missing);
    ASSERT_TRUE(recorder.waitFor([](const auto& events) { return photoFolderTold(events) == std::vector{FolderProblem::Missing}; }));

    // Back. (The watch's own look, every second, would find it too. The writer's comes first here.)
    // A look that finds the folder takes the writer's file: the watch has looked by the time it
    // answers, and tells the host, once.
    fs::rename(folders.path() / "Photos (away)", photos);
    EXPECT_EQ(folderCheckPhotoSubfolder(photos / "cam", 1000).problem, FolderProblem::None);
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::None);
    EXPECT_EQ(folderCheckPhotoSubfolder(photos / "cam", 1000).problem, FolderProblem::None);
    EXPECT_TRUE(recorder.waitFor([](const auto& events) {
        return photoFolderTold(events) == std::vector{FolderProblem::Missing, FolderProblem::None};
    })) << photoFolderTold(recorder.events()).size();
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    EXPECT_NE(calledOn.load(), std::this_thread::get_id()) << "listeners are called from the watch's thread";
}

// Two threads changing the folder's state at once (a writer that finds no room, another whose look
// finds it takes files) tell the host in the order the states were set: the state told last is
// the one the watch holds, never an older one that overtook it.
TEST_F(WriterLook, StatesSetByTwoThreadsAtOnceAreToldInTheOrderTheyWereSet) {
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    // A bounded number of turns each: the states told stay well within the events the core keeps
    // unread, so that none is dropped.
    constexpr int kTurns = 1500;
    std::thread full([] {
        for (int turn = 0; turn < kTurns; ++turn)
            folderWatchWriteFailed(WatchedFolder::Photo, ENOSPC, 0);
    });
    std::thread back([&] {
        for (int turn = 0; turn < kTurns; ++turn)
            folderCheckPhotoSubfolder(photos / "cam", 1000);
    });
    full.join();
    back.join();
    // The folder has room all along: the state told last is the one the watch holds (once the last
    // look took it up, it takes files).
    EXPECT_TRUE(recorder.waitFor([](const auto& events) {
        const std::vector<FolderProblem> told = photoFolderTold(events);
        return !told.empty() && told.back() == folderWatchProblem(WatchedFolder::Photo);
    })) << testing::PrintToString(photoFolderTold(recorder.events()).size());
    // Each state is told as it is set, so each told differs from the one told before it: a state
    // told after one set later shows as the same state told twice in a row.
    const std::vector<FolderProblem> told = photoFolderTold(recorder.events());
    EXPECT_EQ(std::ranges::adjacent_find(told), told.end())
        << "told twice in a row at " << std::ranges::adjacent_find(told) - told.begin() << " of " << told.size();
}

// The same overlap made to happen every time: while one writer's state is being told, another
// thread that can get in (the watch's lock not held across the telling) sets a newer state and
// tells it first. Told where it is set, the newer state waits and is told after.
TEST_F(WriterLook, AStateBeingToldIsNeverOvertakenByANewerOne) {
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    std::atomic<bool> first = true;
    std::atomic<bool> overtaken = false;
    folderWatchSetTestHooks(
        [&](WatchedFolder folder, FolderProblem problem) {
            if (folder != WatchedFolder::Photo || problem != FolderProblem::Full || !first.exchange(false))
                return;
            // Another thread's look, finding the folder takes files, goes in only where it can
            // without waiting: this thread stays here until it is done.
            std::thread([&] {
                if (!folderWatchLockHeldForTests()) {
                    overtaken = true;
                    folderCheckPhotoSubfolder(photos / "cam", 1000);
                }
            }).join();
        },
        nullptr);
    ASSERT_EQ(folderWatchWriteFailed(WatchedFolder::Photo, ENOSPC, 0), FolderProblem::Full);
    // The other look, once the writer is done, where it could not get in before.
    EXPECT_EQ(folderCheckPhotoSubfolder(photos / "cam", 1000).problem, FolderProblem::None);
    folderWatchSetTestHooks(nullptr, nullptr);
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::None);
    EXPECT_TRUE(recorder.waitFor([](const auto& events) {
        return photoFolderTold(events) == std::vector{FolderProblem::Full, FolderProblem::None};
    })) << testing::PrintToString(photoFolderTold(recorder.events())) << (overtaken ? "; told after the lock" : "");
    EXPECT_FALSE(overtaken) << "a newer state was set while the older one was being told";
}

// A folder held unusable for one reason that then goes (a read-only or full disk unplugged) is
// said missing once the watch looks again: not said read-only until its disk is back.
TEST_F(WriterLook, AFolderHeldUnusableThatThenGoesIsSaidMissing) {
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    fs::rename(photos, folders.path() / "Photos (old)");
    ASSERT_EQ(folderWatchWriteFailed(WatchedFolder::Photo, EROFS, 0), FolderProblem::ReadOnly);
    // The watch's own look, every second, may find the folder gone between the rename and the hold
    // and say so first: what is told from the hold on is what counts.
    const auto toldSinceTheHold = [](const std::vector<test::RecordedEvent>& events) {
        std::vector<FolderProblem> told = photoFolderTold(events);
        if (told.size() > 1 && told[0] == FolderProblem::Missing && told[1] == FolderProblem::ReadOnly)
            told.erase(told.begin());
        return told;
    };
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return toldSinceTheHold(events) == std::vector{FolderProblem::ReadOnly, FolderProblem::Missing};
    })) << testing::PrintToString(photoFolderTold(recorder.events()));
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::Missing);
    // Back, it takes files again.
    fs::rename(folders.path() / "Photos (old)", photos);
    EXPECT_TRUE(recorder.waitFor([&](const auto& events) {
        return toldSinceTheHold(events) ==
               std::vector{FolderProblem::ReadOnly, FolderProblem::Missing, FolderProblem::None};
    })) << testing::PrintToString(photoFolderTold(recorder.events()));
}

// A camera's word on the photo folder (what its look found, with its frames waiting) is told in
// order with the watch's own: a look that found the folder in trouble, begun before the watch took
// the folder up again, is not told while the watch holds it taking files (a frame whose write
// failed while the disk was away, kept out late, would have the host hear the folder in trouble
// after it was said back, and keep thinking so). A look begun since, or a folder held in trouble
// again, is told as found.
struct LookCase {
    const char* name;
    FolderProblem found;
    bool begunBeforeTheFolderWasBack;
    bool heldInTroubleAgain;
    FolderProblem told;
};

constexpr LookCase kLookCases[] = {
    {"MissingFoundBeforeTheFolderWasBack", FolderProblem::Missing, true, false, FolderProblem::None},
    {"ReadOnlyFoundBeforeTheFolderWasBack", FolderProblem::ReadOnly, true, false, FolderProblem::None},
    {"FullFoundBeforeTheFolderWasBack", FolderProblem::Full, true, false, FolderProblem::None},
    {"MissingFoundSince", FolderProblem::Missing, false, false, FolderProblem::Missing},
    {"NoRoomForALargerFileFoundSince", FolderProblem::Full, false, false, FolderProblem::Full},
    {"ReadOnlyFoundBeforeTheFolderWasBackAndMissingAgain", FolderProblem::ReadOnly, true, true,
     FolderProblem::ReadOnly},
    {"TakingFilesFoundBeforeTheFolderWasBack", FolderProblem::None, true, false, FolderProblem::None},
};

class CameraWord : public WriterLook, public testing::WithParamInterface<LookCase> {};

INSTANTIATE_TEST_SUITE_P(Each, CameraWord, testing::ValuesIn(kLookCases),
                         [](const testing::TestParamInfo<LookCase>& param) { return std::string(param.param.name); });

TEST_P(CameraWord, FoundBeforeTheWatchSawTheFolderBackIsNotToldAsItsStateNow) {
    const LookCase& c = GetParam();
    const fs::path photos = folders.path() / "Photos";
    const fs::path away = folders.path() / "Photos (away)";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    // The folder's disk away, the watch holds it missing: it cannot let it go before the folder is
    // back, so the count read now is the one of before (a hold for room on a disk that has room
    // would be let go at once by the watch, woken by it).
    fs::rename(photos, away);
    ASSERT_EQ(folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0), FolderProblem::Missing);
    const uint64_t before = folderWatchPhotoTakenUp();
    // Back, a writer's look finds the folder takes files: the watch has taken it up (its own look
    // may have come first) and said so by the time the look answers.
    fs::rename(away, photos);
    ASSERT_EQ(folderCheckPhotoSubfolder(photos / "cam", 1000).problem, FolderProblem::None);
    const uint64_t since = folderWatchPhotoTakenUp();
    ASSERT_NE(since, before);
    if (c.heldInTroubleAgain) {
        // Away again: held missing until the test ends.
        fs::rename(photos, away);
        ASSERT_EQ(folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0), FolderProblem::Missing);
    }

    std::optional<FolderProblem> told;
    bool tellingHeldTheLock = false;
    const FolderState answered = folderWatchTellLook(
        FolderState{c.found, 1000}, c.begunBeforeTheFolderWasBack ? before : since, [&](const FolderState& folder) {
            told = folder.problem;
            std::thread([&] { tellingHeldTheLock = folderWatchLockHeldForTests(); }).join();
        });
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(answered.problem, c.told);
    EXPECT_TRUE(tellingHeldTheLock) << "a camera's word is told in order with the watch's";
}

}  // namespace
}  // namespace qz
