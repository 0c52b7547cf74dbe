// Transfers: one row per photo, kind and direction through begin, progress, finish and failure;
// batches; the history window; and the transfer activity rows that the triggers keep from them.
#include <gtest/gtest.h>

#include "core/qzcore_format.h"
#include "core/qzcore_time.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_transfers.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// Microseconds in a day: 24 * 3600 * 1,000,000, the unit that the history tests subtract from
// nowMicros().
constexpr int64_t kDay = 86'400'000'000;
using Kind = TransferKind;
using Dir = TransferDirection;

// Seeds one photo 'p' with a thumbnail rendition. The tests also use ids such as "w", "edge" and
// "running" without a photos row, so a transfer or wanted pull must be accepted for a photo that
// the library does not hold.
class Transfers : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-seeded library.
        ASSERT_TRUE(
            execute("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height,"
                    " synced_at) VALUES ('p', 1, 1, 'a.jpg', 1000, 1, 1, 5);"
                    "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at)"
                    " VALUES ('p', 'original-thumbnail', 10, 't', 5);"));
    }
    // "outcome reason bytes_done/bytes_total started_at finished_at" of the photo's row, or "".
    static std::string row(const char* kind, const char* direction, const char* uuid = "p") {
        // An empty reason still keeps both spaces around it, hence the double space in expected
        // text such as "done  64/64 500 500". In SQL, || with a NULL operand gives NULL, so the
        // columns must be non-null for the text to appear.
        return queryText(qz::format("SELECT outcome || ' ' || reason || ' ' || bytes_done || '/' || bytes_total ||"
                                    " ' ' ||"
                                    " started_at || ' ' || finished_at FROM transfers WHERE photo_uuid = '{}' AND"
                                    " kind = '{}' AND direction = '{}'",
                                    uuid, kind, direction)
                             .str());
    }
    // "settled_state/settled_direction active_done/active_total moved_at" of the photo, or "".
    static std::string activity(const char* uuid = "p") {
        return queryText(qz::format("SELECT settled_state || '/' || settled_direction || ' ' || active_done || '/' ||"
                                    " active_total || ' ' || moved_at FROM transfer_activity WHERE photo_uuid = '{}'",
                                    uuid)
                             .str());
    }
    // "state/direction" of transfer_facts, or "" when the photo is not listed.
    static std::string facts(const char* uuid = "p") {
        // "/" and "" differ: "/" is a listed photo whose state and direction are both empty, while
        // "" means that no row came back.
        return queryText(
            qz::format("SELECT state || '/' || direction FROM transfer_facts WHERE photo_uuid = '{}'", uuid).str());
    }
};

// Two rendition kinds share Display. The "original-" prefix matters: a bare "display" gives an
// empty result, not a fallback kind.
TEST_F(Transfers, KindsOfRenditions) {
    EXPECT_EQ(dmTransferKindFor("original-thumbnail"), Kind::Thumbnail);
    EXPECT_EQ(dmTransferKindFor("original-display"), Kind::Display);
    EXPECT_EQ(dmTransferKindFor("original-preview"), Kind::Display);
    EXPECT_EQ(dmTransferKindFor("original"), Kind::Original);
    EXPECT_FALSE(dmTransferKindFor("display"));
    EXPECT_FALSE(dmTransferKindFor(""));
}

TEST_F(Transfers, UploadFromBeginToFinishKeepsTheActivityRight) {
    // facts() passes no time to its query, so the transfer uses the current time to fall within
    // the history window once it is finished.
    const int64_t now = nowMicros();
    EXPECT_EQ(activity(), "");
    ASSERT_TRUE(dmBeginTransfer(String("p"), Kind::Original, Dir::Up, 900, now));
    EXPECT_EQ(row("original", "up"), qz::format("active  0/900 {} 0", now).str());
    // moved_at stays -1 while the photo's only transfer is still running; finishing it below sets
    // the real time.
    EXPECT_EQ(activity(), "uploading/up 0/900 -1");
    EXPECT_EQ(facts(), "uploading/up");

    ASSERT_TRUE(dmSetTransferProgress(String("p"), Kind::Original, Dir::Up, 300, 900));
    EXPECT_EQ(activity(), "uploading/up 300/900 -1");

    // The final size (950) differs from the announced 900. Finish overwrites both the done and the
    // total count with it, and keeps the start time because the row is still active.
    ASSERT_TRUE(dmFinishTransfer(String("p"), Kind::Original, Dir::Up, 950, now + 10));
    EXPECT_EQ(row("original", "up"), qz::format("done  950/950 {} {}", now, now + 10).str());
    // With nothing active left, the state, direction and byte counts empty out and only the time
    // of the move remains.
    EXPECT_EQ(activity(), qz::format("/ 0/0 {}", now + 10).str());
    EXPECT_EQ(facts(), "/");  // listed as moved within the window

    // Progress after the end changes nothing.
    ASSERT_TRUE(dmSetTransferProgress(String("p"), Kind::Original, Dir::Up, 1, 2));
    // The late call still returns true, so a progress report that arrives after the finish is
    // ignored and is not an error for the caller.
    EXPECT_EQ(row("original", "up"), qz::format("done  950/950 {} {}", now, now + 10).str());
}

TEST_F(Transfers, FinishWithoutBeginStartsWhenItFinished) {
    // No row exists yet, so finish creates it: 500 serves as both start and finish, and 64 as both
    // done and total.
    ASSERT_TRUE(dmFinishTransfer(String("p"), Kind::Thumbnail, Dir::Down, 64, 500));
    EXPECT_EQ(row("thumbnail", "down"), "done  64/64 500 500");
    // A later finish of a row that is not active takes the new time for both.
    ASSERT_TRUE(dmFinishTransfer(String("p"), Kind::Thumbnail, Dir::Down, 70, 600));
    EXPECT_EQ(row("thumbnail", "down"), "done  70/70 600 600");
}

TEST_F(Transfers, RepeatedFailureKeepsTheTimesOfTheFirst) {
    const int64_t now = nowMicros();
    ASSERT_TRUE(dmFailTransfer(String("p"), Kind::Display, Dir::Down, "No network", now));
    EXPECT_EQ(row("display", "down"), qz::format("failed No network 0/0 {0} {0}", now).str());
    // The same reason again, 5 µs later, succeeds but leaves the row alone. Only a different
    // reason, as with "Disk full" below, replaces both times.
    ASSERT_TRUE(dmFailTransfer(String("p"), Kind::Display, Dir::Down, "No network", now + 5));
    EXPECT_EQ(row("display", "down"), qz::format("failed No network 0/0 {0} {0}", now).str());
    ASSERT_TRUE(dmFailTransfer(String("p"), Kind::Display, Dir::Down, "Disk full", now + 9));
    EXPECT_EQ(row("display", "down"), qz::format("failed Disk full 0/0 {0} {0}", now + 9).str());

    // An active transfer that fails keeps its real start and its bytes.
    ASSERT_TRUE(dmBeginTransfer(String("p"), Kind::Original, Dir::Up, 100, now + 20));
    ASSERT_TRUE(dmSetTransferProgress(String("p"), Kind::Original, Dir::Up, 40, 100));
    ASSERT_TRUE(dmFailTransfer(String("p"), Kind::Original, Dir::Up, "Refused", now + 30));
    EXPECT_EQ(row("original", "up"), qz::format("failed Refused 40/100 {} {}", now + 20, now + 30).str());
    // The photo now has two failed rows: display down at now + 9 and original up at now + 30. The
    // facts give one state for the photo, here that of the later failure.
    EXPECT_EQ(facts(), "failed/up");
}

TEST_F(Transfers, InterruptedTransfersFailAndWantedProgressResets) {
    ASSERT_TRUE(dmBeginTransfer(String("p"), Kind::Original, Dir::Down, 100, 10));
    ASSERT_TRUE(dmFinishTransfer(String("p"), Kind::Thumbnail, Dir::Down, 5, 20));
    PullWantedT want;
    want.photo_uuid = "w";
    ASSERT_TRUE(dmBeginPullWanted(want));
    ASSERT_TRUE(dmSetPullProgress(String("w"), 5, 9));
    // Only the active row is failed: it keeps its start of 10 and its 0/100 bytes, and takes 30 as
    // its finish. The finished thumbnail is untouched. The wanted pull keeps its row, but its 5/9
    // progress goes back to 0/0.
    ASSERT_TRUE(dmEndInterruptedTransfers(30));
    EXPECT_EQ(row("original", "down"), "failed Interrupted 0/100 10 30");
    EXPECT_EQ(row("thumbnail", "down"), "done  5/5 20 20");
    EXPECT_EQ(queryText("SELECT bytes_done || '/' || bytes_total FROM pull_wanted"), "0/0");
}

TEST_F(Transfers, BatchStartMovesOnlyWhileTheDirectionIsIdle) {
    // Reads -1 for a direction whose batch has not started yet, as the "down" check below shows.
    const auto batch = [](const char* direction) {
        return queryInt(qz::format("SELECT started_at FROM transfer_batches WHERE direction = '{}'", direction).str());
    };
    ASSERT_TRUE(dmBeginTransferBatch(Dir::Up, 10));
    EXPECT_EQ(batch("up"), 10);
    ASSERT_TRUE(dmBeginTransfer(String("p"), Kind::Original, Dir::Up, 1, 11));
    // A refused batch start is not a failure: the call returns true and the old start of 10 stays.
    ASSERT_TRUE(dmBeginTransferBatch(Dir::Up, 20));
    EXPECT_EQ(batch("up"), 10);  // an upload is active

    PullWantedT want;
    want.photo_uuid = "w";
    ASSERT_TRUE(dmBeginPullWanted(want));  // waiting, not yet attempted
    // A pull that is merely waiting already makes the direction busy, so 30 is not recorded.
    // Stopping that pull frees it, and 40 is.
    ASSERT_TRUE(dmBeginTransferBatch(Dir::Down, 30));
    EXPECT_EQ(batch("down"), -1);
    ASSERT_TRUE(dmStopPullWanted(String("w"), 31));
    ASSERT_TRUE(dmBeginTransferBatch(Dir::Down, 40));
    // The upload begun above is still active here, so each direction is judged idle or busy by
    // itself.
    EXPECT_EQ(batch("down"), 40);
}

TEST_F(Transfers, HistoryDaysAndPruning) {
    const int64_t now = nowMicros();
    EXPECT_EQ(dmGetTransferHistoryDays(), 7);  // no settings row
    // A negative count is refused before anything is written, so no settings row appears.
    EXPECT_FALSE(dmSetTransferHistoryDays(-1));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM device_settings"), 0);

    // ASSERT_TRUE returns from the enclosing function, which is this lambda: a failure here is
    // recorded, but the test body goes on.
    const auto finishAt = [](const char* uuid, int64_t at) {
        ASSERT_TRUE(dmFinishTransfer(String(uuid), Kind::Display, Dir::Down, 1, at));
    };
    finishAt("edge", now - 7 * kDay);  // exactly at the window's start: kept
    finishAt("old", now - 7 * kDay - 1);
    ASSERT_TRUE(dmBeginTransfer(String("running"), Kind::Display, Dir::Down, 1, 1));  // never pruned
    ASSERT_TRUE(dmPruneTransfers(now));
    // The inner ORDER BY fixes the order that group_concat receives. "old" is gone because it
    // finished one microsecond before the window's start.
    EXPECT_EQ(queryText("SELECT group_concat(photo_uuid) FROM (SELECT photo_uuid FROM transfers ORDER BY photo_uuid)"),
              "edge,running");

    ASSERT_TRUE(dmSetTransferHistoryDays(0));  // for ever
    // The brackets tell a settings row with an empty sync_level ("[]") from no row at all, which
    // would read as "".
    EXPECT_EQ(queryText("SELECT '[' || sync_level || ']' FROM device_settings"), "[]");
    finishAt("ancient", 1);
    ASSERT_TRUE(dmPruneTransfers(now));
    // "edge", "running" and "ancient": with 0 days even a finish at time 1 survives pruning.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfers"), 3);

    // A window longer than the time since the epoch keeps everything, without overflowing.
    ASSERT_TRUE(dmSetTransferHistoryDays(UINT32_MAX));
    EXPECT_EQ(dmGetTransferHistoryDays(), UINT32_MAX);
    ASSERT_TRUE(dmPruneTransfers(now));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfers"), 3);

    ASSERT_TRUE(dmSetTransferHistoryDays(1));
    ASSERT_TRUE(dmPruneTransfers(now));
    // "edge" and "ancient" are both older than one day; "running" stays because it is active.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfers"), 1);
}

TEST_F(Transfers, ClearingTheHistoryKeepsActiveTransfersAndForgetsStops) {
    const int64_t now = nowMicros();
    ASSERT_TRUE(dmFinishTransfer(String("p"), Kind::Display, Dir::Down, 1, now));
    ASSERT_TRUE(dmBeginTransfer(String("running"), Kind::Original, Dir::Up, 1, now));
    PullWantedT want;
    want.photo_uuid = "w";
    ASSERT_TRUE(dmBeginPullWanted(want));
    ASSERT_TRUE(dmStopPullWanted(String("w"), now));
    EXPECT_EQ(facts("w"), "stopped/down");
    EXPECT_EQ(facts("p"), "/");

    ASSERT_TRUE(dmClearTransferHistory());
    EXPECT_EQ(queryText("SELECT group_concat(photo_uuid) FROM transfers"), "running");
    // The wanted row itself survives the clearing. Only its attempt time is reset, which is what
    // takes "w" out of the facts.
    EXPECT_EQ(queryInt("SELECT last_attempt_at FROM pull_wanted"), 0);
    // The finished display was p's only transfer, so its activity row goes with it.
    EXPECT_EQ(activity("p"), "");
    EXPECT_EQ(facts("p"), "");
    EXPECT_EQ(facts("w"), "");  // no longer stopped recently
}

TEST_F(Transfers, ListOrdersByStartThenPhotoKindAndDirection) {
    // Finishing without a begin sets the start to the same time, so five rows tie at 5 and only
    // the later sort keys separate them.
    ASSERT_TRUE(dmFinishTransfer(String("b"), Kind::Original, Dir::Up, 1, 5));
    ASSERT_TRUE(dmFinishTransfer(String("a"), Kind::Thumbnail, Dir::Down, 1, 5));
    ASSERT_TRUE(dmFinishTransfer(String("a"), Kind::Original, Dir::Up, 1, 5));
    ASSERT_TRUE(dmFinishTransfer(String("a"), Kind::Original, Dir::Down, 1, 5));
    ASSERT_TRUE(dmFinishTransfer(String("a"), Kind::Display, Dir::Down, 1, 5));
    ASSERT_TRUE(dmFailTransfer(String("z"), Kind::Display, Dir::Up, "x", 9));
    std::string order;
    for (const TransferT& t : dmGetTransfers())
        order += qz::format("{}{}{}{} ", t.photo_uuid, static_cast<int>(t.kind), static_cast<int>(t.direction),
                            static_cast<int>(t.outcome))
                     .str();
    // Each entry is photo, kind, direction and outcome. The newest start comes first, so z (9)
    // leads. Kinds follow their stored text, display, original, thumbnail, and not their enum
    // values 1, 2, 0; that is why a001 comes after a211.
    EXPECT_EQ(order, "z112 a101 a201 a211 a001 b211 ");
    // Text that no enum value matches must still load, with the fallbacks below. The start time is
    // unchanged, so z is still the front row.
    ASSERT_TRUE(execute("UPDATE transfers SET kind = '?', direction = '?', outcome = '?' WHERE photo_uuid = 'z'"));
    const TransferT odd = dmGetTransfers().front();
    EXPECT_EQ(odd.kind, Kind::Original);
    EXPECT_EQ(odd.direction, Dir::Down);
    EXPECT_EQ(odd.outcome, TransferOutcome::Failed);
}

}  // namespace
}  // namespace qz
