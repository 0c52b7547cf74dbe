// Transfer rows: an activity with its state, moved files, progress and what can be done with it;
// the status over the Transfers page; the account page's and the update checker's counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/transfer_rows.h"

namespace tambri {
namespace {

// A "transfer_page" row of 36 positions, with the given state and outcome texts at 29 to 34.
Row activityRow(const std::string& state, const std::vector<std::string>& outcomes = {}) {
    // Positions not set below (9, 11 to 16, 18, 19, 22 and 35) keep "not read", so a field taken
    // from one of them by mistake holds a text that no expectation asks for.
    Row row(36, "not read");
    row[0] = "p1";
    row[1] = "/photos/CAM_1/TB_000001-0a1b.jpg";
    row[2] = "IMG_0001.JPG";
    row[3] = "1700000000000000";
    row[4] = state;
    row[5] = "1500";
    // The literal is in two parts because a hex escape takes every hex digit after it: written as
    // one, the b would become part of the escape. The byte 0x1F separates the tags, so this
    // position reads as "a" and "b".
    row[6] = "1000";
    row[7] = "8000000";
    row[8] = "/t.jpg";
    row[10] = "EOS R5";
    row[17] = "Studio";
    row[20] = "6000";
    row[21] = "4000";
    row[23] = "a\x1F" "b";
    row[24] = "0123";
    row[25] = "4";
    row[26] = "1700000002000000";
    row[27] = "down";
    row[28] = "";
    // Outcomes not given become empty texts, which stand for no moved file, and those past the
    // sixth are dropped. Without the padding, 29 to 34 would keep "not read".
    for (size_t i = 0; i < 6; ++i)
        row[29 + i] = i < outcomes.size() ? outcomes[i] : "";
    return row;
}

TEST(Activities, ReadTheirColumns) {
    const Activity activity = Activity::fromRow(activityRow("downloading"));
    // The stored name is the last part of the path at position 1.
    EXPECT_EQ(activity.storedName, "TB_000001-0a1b.jpg");
    EXPECT_EQ(activity.state, ActivityState::downloading);
    EXPECT_EQ(activity.cameraModel, "EOS R5");
    EXPECT_EQ(activity.sessionName, "Studio");
    EXPECT_EQ(activity.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(activity.sessionNumber, 4);
    EXPECT_FALSE(activity.upward);
    EXPECT_TRUE(activity.moved.empty());
    // With an empty path at position 1 the stored name falls back to the filename at 2.
    Row noStored = activityRow("downloading");
    noStored[1] = "";
    EXPECT_EQ(Activity::fromRow(noStored).storedName, "IMG_0001.JPG");
}

TEST(Activities, StatesAndWhatCanBeDoneWithThem) {
    struct Case {
        std::string text;
        bool upward;
        ActivityState state;
        bool retriable, stoppable;
        std::optional<std::string> word;
    };
    // The direction matters as well as the state: a failed download can be retried, a failed
    // upload cannot, and a download can be stopped while an upload cannot. An empty text is the
    // resting state, which has no word to show. A text that is not known, or known but in another
    // case such as "Downloading", reads as waiting and so stays stoppable.
    const std::vector<Case> cases = {
        {"downloading", false, ActivityState::downloading, false, true, "Downloading"},
        {"uploading", true, ActivityState::uploading, false, false, "Uploading"},
        {"queued", false, ActivityState::queued, false, true, "Queued"},
        {"waiting", false, ActivityState::waiting, false, true, "Waiting"},
        {"failed", false, ActivityState::failed, true, false, "Failed"},
        {"failed", true, ActivityState::failed, false, false, "Failed"},
        {"stopped", true, ActivityState::stopped, true, false, "Stopped"},
        {"not uploaded", true, ActivityState::notUploaded, false, false, "Not uploaded"},
        {"", false, ActivityState::rest, false, false, std::nullopt},
        {"resting", false, ActivityState::waiting, false, true, "Waiting"},
        {"Downloading", false, ActivityState::waiting, false, true, "Waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (c.upward ? " up" : " down"));
        Row row = activityRow(c.text);
        row[27] = c.upward ? "up" : "down";
        const Activity activity = Activity::fromRow(row);
        EXPECT_EQ(activity.state, c.state);
        EXPECT_EQ(activity.upward, c.upward);
        EXPECT_EQ(activity.retriable(), c.retriable);
        EXPECT_EQ(activity.stoppable(), c.stoppable);
        EXPECT_EQ(word(activity.state), c.word);
    }
    // This row ends at position 3, before the state at 4; the missing state reads like an empty
    // one and not as waiting.
    EXPECT_EQ(Activity::fromRow({"p1", "", "a.jpg", "0"}).state, ActivityState::rest);
    // The bare lookup answers none for an unknown text, where a whole row with an unknown text
    // such as "resting" reads as waiting.
    EXPECT_EQ(activityStateFromRaw("nothing"), std::nullopt);
}

TEST(Activities, ProgressWhileBytesMoveCappedAtWhole) {
    struct Case {
        std::string state;
        std::string done, total;
        std::optional<double> progress;
    };
    // Progress is done over total, capped only at the top: 1500 of 1000 gives 1.0, while -10 of
    // 1000 stays -0.01. A total of 0 gives none, so nothing is divided by it. Queued and failed
    // rows give none even with 500 of 1000, as no bytes are moving.
    const std::vector<Case> cases = {
        {"downloading", "1500", "1000", 1.0},
        {"downloading", "250", "1000", 0.25},
        {"uploading", "-10", "1000", -0.01},
        {"downloading", "10", "0", std::nullopt},
        {"queued", "500", "1000", std::nullopt},
        {"failed", "500", "1000", std::nullopt},
    };
    for (const Case& c : cases) {
        Row row = activityRow(c.state);
        row[5] = c.done;
        row[6] = c.total;
        // The doubles are compared exactly, without a tolerance, so a progress worked out in
        // another way, with other rounding, could fail here.
        EXPECT_EQ(Activity::fromRow(row).progress(), c.progress) << c.state << " " << c.done << "/" << c.total;
    }
}

TEST(Activities, MovedFilesInTheirOrder) {
    // Empty outcomes at 29 and 30 are left out of the list, so the original, from position 31,
    // comes first and the thumbnail, from 32, second.
    const Activity two = Activity::fromRow(activityRow("", {"", "", "done", "active"}));
    EXPECT_EQ(two.moved, (std::vector<MovedFile>{{"original", false, "done"}, {"thumbnail", true, "active"}}));
    // With all six outcomes given, the place in the list equals the place among the outcomes:
    // entry 1 comes from position 30 and entry 5 from 34. A failed outcome is listed too.
    const Activity all = Activity::fromRow(activityRow("", {"done", "done", "failed", "done", "done", "active"}));
    ASSERT_EQ(all.moved.size(), 6u);
    EXPECT_EQ(all.moved[1], (MovedFile{"display", false, "done"}));
    EXPECT_EQ(all.moved[5], (MovedFile{"original", true, "active"}));
}

TEST(ActivityStatuses, FromTheirRowOrNone) {
    EXPECT_EQ(ActivityStatus::fromRow(std::nullopt), ActivityStatus{});
    EXPECT_EQ(ActivityStatus::fromRow(std::nullopt).historyDays, 7);
    Row row;
    // Each of the first 18 positions holds its own number plus one, so a value names the column it
    // came from: 1 is position 0, 17 is position 16 and 18 is position 17.
    for (int i = 0; i < 18; ++i)
        row.push_back(std::to_string(i + 1));
    row.insert(row.end(), {"on", "0", "1"});
    const ActivityStatus status = ActivityStatus::fromRow(row);
    EXPECT_EQ(status.downActive, 1);
    EXPECT_EQ(status.todayBytes, 17);
    EXPECT_EQ(status.lastFinishedAt, 18);
    EXPECT_EQ(status.syncState, SyncState::on);
    // A stored 0 is a real answer and must not be taken for a missing one, which would read as 7.
    EXPECT_EQ(status.historyDays, 0);
    EXPECT_TRUE(status.connected);
    struct Case {
        std::string sync, days, connected;
        SyncState syncState;
        int64_t historyDays;
        bool isConnected;
    };
    // Days that are empty or no number read as 7, while "+3" is accepted as 3. Connected needs
    // exactly "1": "true", "2" and "01" all read as not connected. Sync states are matched by
    // case, so "On" is off.
    for (const Case& c : std::vector<Case>{{"off", "", "true", SyncState::off, 7, false},
                                           {"other_account", "30", "2", SyncState::otherAccount, 30, false},
                                           {"unauthorized", "x", "1", SyncState::unauthorized, 7, true},
                                           {"On", "+3", "01", SyncState::off, 3, false}}) {
        Row changed = row;
        changed[18] = c.sync;
        changed[19] = c.days;
        changed[20] = c.connected;
        const ActivityStatus read = ActivityStatus::fromRow(changed);
        EXPECT_EQ(read.syncState, c.syncState) << c.sync;
        EXPECT_EQ(read.historyDays, c.historyDays) << c.days;
        EXPECT_EQ(read.connected, c.isConnected) << c.connected;
    }
    // A row that ends before the days at position 19 reads them as 7, like an empty text.
    EXPECT_EQ(ActivityStatus::fromRow(Row{"4"}).historyDays, 7);
}

TEST(TransferCounts, TotalsAndDownloading) {
    EXPECT_EQ(TransferTotals::fromRow(std::nullopt), (TransferTotals{0, 0}));
    // The two totals come from positions 0 and 8. The row one position shorter, on the next line,
    // reads its missing second total as 0.
    EXPECT_EQ(TransferTotals::fromRow(Row{"120", "x", "x", "x", "x", "x", "x", "x", "15"}), (TransferTotals{120, 15}));
    EXPECT_EQ(TransferTotals::fromRow(Row{"120", "x", "x", "x", "x", "x", "x", "x"}), (TransferTotals{120, 0}));
    EXPECT_EQ(TransferCounts::fromRow(std::nullopt).downloading, 0);
    EXPECT_EQ(TransferCounts::fromRow(Row{"9", "9", "9", "4"}).downloading, 4);
    EXPECT_EQ(transferStateFromRaw("not wanted"), TransferState::notWanted);
    // The match is by exact case, and a text that does not match gives none instead of a default
    // state.
    EXPECT_EQ(transferStateFromRaw("Not wanted"), std::nullopt);
}

}  // namespace
}  // namespace tambri
