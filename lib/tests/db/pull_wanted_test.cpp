// Wanted pulls: recording wants and attempts, requests that restart stopped wants, stopping, and
// the lists server sync works through.
#include <gtest/gtest.h>

#include "core/qzcore_format.h"
#include "db/qzdm_pull_wanted.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

PullWantedT want(const char* uuid, int64_t capturedAt = 100) {
    PullWantedT w;
    w.photo_uuid = uuid;
    w.camera_uuid = "cam";
    w.stored_filename = "TB_000001-abc.jpg";
    w.camera_filename = "IMG_1.JPG";
    w.captured_at = capturedAt;
    return w;
}

class PullWanted : public test::DmTest {
protected:
    // "outcome attempts last_attempt_at requested thumbnail_path bytes_done", or "".
    static std::string row(const char* uuid) {
        return queryText(qz::format("SELECT outcome || ' ' || attempts || ' ' || last_attempt_at || ' ' ||"
                                    " requested || ' ' ||"
                                    " thumbnail_path || ' ' || bytes_done FROM pull_wanted WHERE photo_uuid = '{}'",
                                    uuid)
                             .str());
    }
    // A library photo of camera "cam" with the given deletion times.
    static void addPhoto(const char* uuid, int64_t deletedAt = 0, int64_t filesDeletedAt = 0) {
        ASSERT_TRUE(execute("INSERT OR IGNORE INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"));
        ASSERT_TRUE(execute(qz::format("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at,"
                                       " width, height, deleted_at, files_deleted_at)"
                                       " VALUES ('{}', 1, 1, 'IMG_9.CR3', 555, 1, 1, {}, {});",
                                       uuid, deletedAt, filesDeletedAt)
                                .str()));
    }
};

TEST_F(PullWanted, BeginRefreshesOnlyTheDescriptionOfAnExistingWant) {
    ASSERT_TRUE(dmBeginPullWanted(want("p")));
    EXPECT_EQ(row("p"), "waiting 0 0 0  0");
    auto attempt = want("p");
    attempt.outcome = PullOutcome::Failed;
    attempt.last_attempt_at = 50;
    attempt.thumbnail_path = "/t.jpg";
    ASSERT_TRUE(dmSetPullWanted(attempt));
    ASSERT_TRUE(dmSetPullProgress(String("p"), 5, 10));
    auto again = want("p", 200);
    again.camera_filename = "IMG_2.JPG";
    again.outcome = PullOutcome::Stopped;  // not written by begin
    ASSERT_TRUE(dmBeginPullWanted(again));
    EXPECT_EQ(row("p"), "failed 1 50 0 /t.jpg 0");
    const auto stored = dmGetPullWantedFor(String("p"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->camera_filename, "IMG_2.JPG");
    EXPECT_EQ(stored->captured_at, 200);
    EXPECT_EQ(stored->outcome, PullOutcome::Failed);
    EXPECT_EQ(stored->thumbnail_path, "/t.jpg");
}

TEST_F(PullWanted, AttemptsCountAndAStoppedWantStaysStopped) {
    auto attempt = want("p");
    attempt.outcome = PullOutcome::Failed;
    attempt.last_attempt_at = 10;
    attempt.thumbnail_path = "/a.jpg";
    ASSERT_TRUE(dmSetPullWanted(attempt));
    EXPECT_EQ(row("p"), "failed 1 10 0 /a.jpg 0");
    attempt.outcome = PullOutcome::Waiting;
    attempt.last_attempt_at = 20;
    attempt.thumbnail_path = "";
    ASSERT_TRUE(dmSetPullWanted(attempt));
    EXPECT_EQ(row("p"), "waiting 2 20 0 /a.jpg 0");  // an empty path keeps the stored one
    ASSERT_TRUE(dmStopPullWanted(String("p"), 30));
    attempt.last_attempt_at = 40;
    attempt.thumbnail_path = "/b.jpg";
    ASSERT_TRUE(dmSetPullWanted(attempt));
    EXPECT_EQ(row("p"), "stopped 3 40 0 /b.jpg 0");
    // Any other stored outcome text reads as waiting.
    ASSERT_TRUE(execute("UPDATE pull_wanted SET outcome = 'odd'"));
    EXPECT_EQ(dmGetPullWantedFor(String("p"))->outcome, PullOutcome::Waiting);
}

// Wants come due by their tries: none yet, or a next try due (one waiting for the server to send
// files is due); the least recently asked first, stopped ones never. The requested list leaves out those not due;
// and wants whose original is held are cleared in one sweep.
TEST_F(PullWanted, DueWantsAndTheSweepOfHeldOnes) {
    for (const char* uuid : {"a", "b", "c", "d", "e", "f"})
        ASSERT_TRUE(dmBeginPullWanted(want(uuid)));
    ASSERT_TRUE(execute("UPDATE pull_wanted SET outcome = 'failed', attempts = 3 WHERE photo_uuid IN ('a', 'b')"));
    ASSERT_TRUE(execute("UPDATE pull_wanted SET outcome = 'stopped' WHERE photo_uuid = 'e'"));
    ASSERT_TRUE(execute("INSERT INTO pull_misses (photo_uuid, kind, next_try_at, held) VALUES "
                        "('a', 'original', 30, 0), ('b', 'original', 10, 0), ('c', 'original', 100, 0), "
                        "('f', 'original', 0, 1), ('d', 'original-thumbnail', 500, 0)"));
    ASSERT_TRUE(execute("UPDATE pull_wanted SET requested = 1 WHERE photo_uuid IN ('b', 'c', 'd', 'f')"));
    const auto uuids = [](const std::vector<PullWantedT>& wants) {
        std::string listed;
        for (const PullWantedT& w : wants)
            listed += w.photo_uuid.str();
        return listed;
    };
    EXPECT_EQ(uuids(dmGetPullDue(50, 10)), "dfba") << "c is not due; e is stopped";
    EXPECT_EQ(uuids(dmGetPullDue(50, 1)), "d");
    EXPECT_EQ(uuids(dmGetPullRequested(10, 50)), "dfb") << "c is not due; the least recently asked first";
    ASSERT_TRUE(dmFailPullWanted(String("e")));
    ASSERT_TRUE(dmFailPullWanted(String("d")));
    EXPECT_EQ(dmGetPullWantedFor(String("e"))->outcome, PullOutcome::Stopped);
    EXPECT_EQ(dmGetPullWantedFor(String("d"))->outcome, PullOutcome::Failed);

    addPhoto("d");
    ASSERT_TRUE(execute("INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('d', 'original', 1, '/d'),"
                        " ('d', 'thumbnail', 1, '/t')"));
    ASSERT_TRUE(dmClearPullWantedHeld());
    EXPECT_EQ(row("d"), "");
    EXPECT_NE(row("a"), "");
    EXPECT_EQ(dmGetPullWanted().size(), 5u);
}

TEST_F(PullWanted, RequestingAnOriginal) {
    addPhoto("live");
    ASSERT_TRUE(dmRequestOriginal(String("live")));  // a new requested want from the photo
    EXPECT_EQ(row("live"), "waiting 0 0 1  0");
    const auto created = dmGetPullWantedFor(String("live"));
    EXPECT_EQ(created->camera_uuid, "cam");
    EXPECT_EQ(created->camera_filename, "IMG_9.CR3");
    EXPECT_EQ(created->captured_at, 555);
    EXPECT_EQ(created->stored_filename, "");

    // A stopped want restarts; a failed one is marked requested, keeps its attempts and is due at
    // once (its last attempt forgotten, so that no pause holds it back).
    ASSERT_TRUE(dmStopPullWanted(String("live"), 70));
    ASSERT_TRUE(execute("UPDATE pull_wanted SET attempts = 4"));
    ASSERT_TRUE(dmRequestOriginal(String("live")));
    EXPECT_EQ(row("live"), "waiting 0 0 1  0");
    ASSERT_TRUE(execute("UPDATE pull_wanted SET outcome = 'failed', attempts = 2, last_attempt_at = 9, requested = 0"));
    ASSERT_TRUE(dmRequestOriginal(String("live")));
    EXPECT_EQ(row("live"), "failed 2 0 1  0");

    // Deleted photos, or photos whose files are gone everywhere, get no want.
    addPhoto("deleted", 5);
    addPhoto("filesGone", 0, 5);
    for (const char* uuid : {"deleted", "filesGone", "unknown"}) {
        EXPECT_FALSE(dmRequestOriginal(String(uuid))) << uuid;
        EXPECT_EQ(row(uuid), "") << uuid;
    }
    // A deleted photo keeps no want, not even a stopped one; that of a photo known only from the
    // server restarts.
    for (const char* uuid : {"deleted", "remote"}) {
        ASSERT_TRUE(dmBeginPullWanted(want(uuid)));
        ASSERT_TRUE(dmStopPullWanted(String(uuid), 80));
    }
    EXPECT_EQ(row("deleted"), "");
    EXPECT_FALSE(dmRequestOriginal(String("deleted")));
    EXPECT_EQ(row("deleted"), "");
    EXPECT_TRUE(dmRequestOriginal(String("remote")));
    EXPECT_EQ(row("remote"), "waiting 0 0 0  0");
}

TEST_F(PullWanted, StopAllLeavesAlreadyStoppedWantsAlone) {
    for (const char* uuid : {"a", "b", "c"})
        ASSERT_TRUE(dmBeginPullWanted(want(uuid)));
    ASSERT_TRUE(dmStopPullWanted(String("a"), 10));
    EXPECT_TRUE(dmStopPullWanted(String("none"), 10));
    ASSERT_TRUE(dmStopAllPullWanted(20));
    EXPECT_EQ(row("a"), "stopped 0 10 0  0");
    EXPECT_EQ(row("b"), "stopped 0 20 0  0");
    EXPECT_EQ(row("c"), "stopped 0 20 0  0");
}

TEST_F(PullWanted, ListsAndClearing) {
    for (const auto& [uuid, capturedAt] : {std::pair{"d", 30}, {"c", 10}, {"b", 10}, {"a", 40}, {"e", 5}})
        ASSERT_TRUE(dmBeginPullWanted(want(uuid, capturedAt)));
    ASSERT_TRUE(execute("UPDATE pull_wanted SET requested = 1 WHERE photo_uuid != 'e'"));
    std::string order;
    for (const auto& w : dmGetPullWanted())
        order += w.photo_uuid.str();
    EXPECT_EQ(order, "ebcda");
    order.clear();
    for (const auto& w : dmGetPullRequested(4, 0))
        order += w.photo_uuid.str();
    EXPECT_EQ(order, "bcda");
    EXPECT_EQ(dmGetPullRequested(2, 0).size(), 2u);

    ASSERT_TRUE(dmClearPullUnrequested(String("a")));
    EXPECT_NE(row("a"), "");  // requested: kept
    ASSERT_TRUE(dmClearPullUnrequested(String("e")));
    EXPECT_EQ(row("e"), "");
    ASSERT_TRUE(dmClearPullWanted(String("a")));
    EXPECT_EQ(row("a"), "");
    EXPECT_FALSE(dmGetPullWantedFor(String("a")));
}

}  // namespace
}  // namespace qz
