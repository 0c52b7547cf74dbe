// Every named query of the query file against a library built through the real core, read with the
// core still open and parsed by the row types: what each returns after what was done.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "link/account_rows.h"
#include "link/camera_rows.h"
#include "link/histogram.h"
#include "link/library_rows.h"
#include "link/photo_rows.h"
#include "link/transfer_rows.h"
#include "support/library_fixture.h"

namespace tambri {
namespace {

using test::LibraryFixture;

// Runs the named queries through the fixture's reading side and compares the answers with what the
// fixture did to its library: shots from a camera, one deleted photo, one folder import, a named
// and an unnamed session. Rows come back as text columns, parsed by the row types or read by
// position, so moving a column in a query breaks the tests that index it. Tests needing transfers
// or another connection state first write it with execute(), then read it back through the same
// queries. googletest makes a new fixture object for each test.
class NamedQueries : public LibraryFixture {
protected:
    // The camera file names of a library page, in its order.
    std::vector<std::string> page(const std::string& order, const std::string& tags = "[]",
                                  const std::string& words = "[]", const std::string& marked = "0",
                                  const std::string& notMarked = "0", const std::string& unrated = "0",
                                  const std::string& stars = "0") {
        // The seven query arguments are positional text. Tags and words are JSON arrays, where
        // "[]" filters nothing, and "0" leaves the marked, not marked, unrated and stars filters
        // off, so page("newest") lists the whole library.
        std::vector<std::string> names;
        for (const Row& row : rows("library_page", {order, tags, words, marked, notMarked, unrated, stars}))
            names.push_back(PhotoRow::fromRow(row).cameraFilename);
        return names;
    }
};

TEST_F(NamedQueries, TheLibraryBuilds) {
    // The map goes from camera file name to photo uuid and keeps the deleted IMG_0004.JPG, which
    // is why it holds five while the library pages below list four.
    EXPECT_EQ(photo.size(), 5u);
    // The count is exact, so adding or removing a named query means changing this number too.
    EXPECT_EQ(read.queries().size(), 33u);
}

// Captured in shooting order (the imported file was written after the shots, so it is newest).
TEST_F(NamedQueries, LibraryPageOrdersFiltersAndCounts) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(page("newest"), (Names{"DSC_0100.JPG", "IMG_0003.HEIC", "IMG_0002.JPG", "IMG_0001.JPG"}));
    EXPECT_EQ(page("oldest"), (Names{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.HEIC", "DSC_0100.JPG"}));
    EXPECT_EQ(page("imported-newest").front(), "DSC_0100.JPG");
    EXPECT_EQ(page("imported-oldest").front(), "IMG_0001.JPG");
    // IMG_0001 has five stars and IMG_0002 at least three but fewer than five. The other two are
    // unrated, and that tie falls newest first: DSC_0100 before IMG_0003.
    EXPECT_EQ(page("best"), (Names{"IMG_0001.JPG", "IMG_0002.JPG", "DSC_0100.JPG", "IMG_0003.HEIC"}));
    // By camera model, then serial and file name.
    std::vector<std::tuple<std::string, std::string, std::string>> byCamera;
    for (const Row& row : rows("library_page", {"camera", "[]", "[]", "0", "0", "0", "0"})) {
        const PhotoRow shown = PhotoRow::fromRow(row);
        byCamera.emplace_back(shown.cameraModel, shown.cameraSerial, shown.cameraFilename);
    }
    ASSERT_EQ(byCamera.size(), 4u);
    // Tuples compare member by member, so the serial matters only within one model, and the file
    // name only within one serial.
    EXPECT_TRUE(std::is_sorted(byCamera.begin(), byCamera.end()));
    // Different models at the two ends show that the sort went by model and did not merely order
    // file names within one camera.
    EXPECT_NE(std::get<0>(byCamera.front()), std::get<0>(byCamera.back()));

    // args holds the six arguments that follow the order; the loop below puts "newest" in front of
    // them.
    struct Case {
        const char* name;
        Names args;  // tags, words, marked, not marked, unrated, stars
        Names expected;
    };
    // Tags narrow together: "Family" finds two photos, and adding "sky" leaves one. Words narrow
    // too, but may match in different places, here "sky" in a tag and "wedding" in the session
    // name. Case is ignored, since "img_0002" finds IMG_0002.JPG.
    const std::vector<Case> cases = {
        {"one tag", {R"(["Family"])", "[]", "0", "0", "0", "0"}, {"IMG_0003.HEIC", "IMG_0001.JPG"}},
        {"every tag", {R"(["Family","sky"])", "[]", "0", "0", "0", "0"}, {"IMG_0001.JPG"}},
        {"a tag nobody has", {R"(["nope"])", "[]", "0", "0", "0", "0"}, {}},
        {"a word in the file name", {"[]", R"(["img_0002"])", "0", "0", "0", "0"}, {"IMG_0002.JPG"}},
        {"a word in a tag and the session", {"[]", R"(["sky","wedding"])", "0", "0", "0", "0"}, {"IMG_0001.JPG"}},
        {"marked", {"[]", "[]", "1", "0", "0", "0"}, {"IMG_0002.JPG"}},
        {"not marked", {"[]", "[]", "0", "1", "0", "0"}, {"DSC_0100.JPG", "IMG_0003.HEIC", "IMG_0001.JPG"}},
        {"unrated", {"[]", "[]", "0", "0", "1", "0"}, {"DSC_0100.JPG", "IMG_0003.HEIC"}},
        {"at least three stars", {"[]", "[]", "0", "0", "0", "3"}, {"IMG_0002.JPG", "IMG_0001.JPG"}},
        {"at least five stars", {"[]", "[]", "0", "0", "0", "5"}, {"IMG_0001.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With this fixed order, the expected lists in the table must be written newest first.
        std::vector<std::string> arguments{"newest"};
        arguments.insert(arguments.end(), c.args.begin(), c.args.end());
        const std::vector<Row> found = rows("library_page", arguments);
        Names names;
        for (const Row& row : found) {
            names.push_back(PhotoRow::fromRow(row).cameraFilename);
            ASSERT_GE(row.size(), 21u);
            // Column 20 repeats the number of matching photos on the rows of the page. A case that
            // expects nothing has no row to carry it, so there only the names are compared.
            EXPECT_EQ(row[20], std::to_string(c.expected.size()));
        }
        EXPECT_EQ(names, c.expected);
    }
    // A row as the photo browser shows it.
    const std::vector<Row> all = rows("library_page", {"best", "[]", "[]", "0", "0", "0", "0"});
    const PhotoRow best = PhotoRow::fromRow(all.at(0));
    EXPECT_EQ(best.uuid, photo["IMG_0001.JPG"]);
    EXPECT_EQ(best.rating, 5);
    // Its own tags and those its session gave it, in the order of their keys.
    EXPECT_EQ(best.tags, (std::vector<std::string>{"ana", "ben", "Family", "sky"}));
    EXPECT_EQ(best.sessionName, "Wedding");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with "TB_".
    EXPECT_EQ(best.storedName.rfind("TB_", 0), 0u);
    EXPECT_GT(best.recordedAt, 0);
    EXPECT_EQ(all.at(0).at(20), "4");
    // Second in the "best" order is IMG_0002, the same photo the marked filter found, so the
    // parsed flag and the filter must agree.
    EXPECT_TRUE(PhotoRow::fromRow(all.at(1)).culled);

    EXPECT_EQ(firstColumn("library_count"), (Names{"4"}));
    // This query answers with photo uuids, not file names, so the expected value goes through the
    // photo map.
    EXPECT_EQ(firstColumn("library_marked"), (Names{photo["IMG_0002.JPG"]}));
}

// Follows single photos through the queries that take a photo uuid, choosing ones that differ: a
// tagged session shot, a HEIF file with derived copies, a bare folder import and a deleted photo.
TEST_F(NamedQueries, APhotosDetailFilesTagsHistogramAndHolders) {
    const std::optional<Row> row = first("photo_detail", {photo["IMG_0001.JPG"]});
    ASSERT_TRUE(row.has_value());
    const PhotoDetail detail = PhotoDetail::fromRow(*row);
    EXPECT_EQ(detail.cameraFilename, "IMG_0001.JPG");
    EXPECT_EQ(detail.state, TransferState::here);
    EXPECT_EQ(detail.rating, 5);
    EXPECT_EQ(detail.session(), "#1 Wedding");
    EXPECT_EQ(detail.tags, (std::vector<std::string>{"ana", "ben", "Family", "sky"}));
    EXPECT_FALSE(detail.seqnum.empty());
    EXPECT_EQ(first("photo_detail", {photo["IMG_0004.JPG"]}), std::nullopt);  // deleted

    std::vector<std::string> kinds;
    for (const Row& file : rows("photo_files", {photo["IMG_0003.HEIC"]}))
        kinds.push_back(PhotoFile::fromRow(file).kind);
    // Sorted because this check is about which kinds exist, not the order the query lists them in.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"original", "original-display", "original-thumbnail"}));
    // This does rely on the query's order: the original has to be the first row, ahead of its
    // display copy and thumbnail.
    const PhotoFile original = PhotoFile::fromRow(rows("photo_files", {photo["IMG_0003.HEIC"]}).at(0));
    EXPECT_GT(original.byteSize, 0);
    EXPECT_EQ(original.cameraFilename, "IMG_0003.HEIC");

    // Tags to offer: the library's, less the photo's own ("family" is "Family": one spelling per key).
    std::vector<std::string> offered;
    for (const Row& tag : rows("photo_tags_addable", {photo["IMG_0003.HEIC"]}))
        offered.push_back(AddableTag::fromRow(tag).tag);
    // The library knows four tags. This photo has "Family" itself and "ana" and "ben" from its
    // session, which leaves only "sky".
    EXPECT_EQ(offered, (std::vector<std::string>{"sky"}));
    offered.clear();
    for (const Row& tag : rows("photo_tags_addable", {photo["DSC_0100.JPG"]}))
        offered.push_back(AddableTag::fromRow(tag).tag);
    // std::sort puts capitals before small letters, so "Family" leads here, while the key order
    // seen in the photo's detail places it between "ben" and "sky".
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"Family", "ana", "ben", "sky"}));

    const std::optional<std::vector<DataRow>> histogram = read.queryData("photo_histogram", {photo["IMG_0003.HEIC"]});
    // Both parts are needed before at(0): the query must give a result, and the result must have a
    // row.
    ASSERT_TRUE(histogram && !histogram->empty());
    const std::optional<Histogram> value = Histogram::fromRow(histogram->at(0));
    ASSERT_TRUE(value.has_value());
    EXPECT_GT(value->total, 0);
    // A folder import's JPEG gets its display copy, and so its histogram, only when a page asks.
    EXPECT_TRUE(read.queryData("photo_histogram", {photo["DSC_0100.JPG"]})->empty());

    EXPECT_EQ(first("photo_holder_check", {photo["IMG_0001.JPG"]}), (Row{"1-1000", "1", "0"}));
    // A photo without a match gives no row at all, not a row of zeros, so callers have to handle
    // the missing value.
    EXPECT_EQ(first("photo_holder_check", {photo["IMG_0002.JPG"]}), std::nullopt);
    const std::vector<Row> holders = rows("photo_holders", {photo["IMG_0001.JPG"]});
    // An assertion, not an expectation, because the lines below index into the list and must not
    // run when it is shorter.
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0][2], "Studio");  // the server's order
    EXPECT_EQ(holders[0][0], "original");
    EXPECT_EQ(holders[0][4], "0");
}

// Reads the sessions, the camera bodies and their properties, the stage and the stored settings,
// all from the library as the fixture left it.
TEST_F(NamedQueries, SessionsCamerasAndSettings) {
    const SessionRow current = SessionRow::fromRow(first("session_current").value_or(Row{}));
    EXPECT_EQ(current.uuid, wedding);
    EXPECT_EQ(current.title(), "#1 Wedding");
    // The three remaining camera shots. With the unnamed session at 0 below, the fourth photo in
    // the library, the imported one, belongs to neither session.
    EXPECT_EQ(current.photoCount, 3);
    EXPECT_EQ(current.tags, (std::vector<std::string>{"ana", "ben"}));
    const std::vector<Row> sessions = rows("library_sessions");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(SessionRow::fromRow(sessions[0]).uuid, unnamed);  // newest first
    EXPECT_EQ(SessionRow::fromRow(sessions[0]).photoCount, 0);  // its photo was deleted
    std::vector<std::string> offered;
    for (const Row& tag : rows("session_tags_addable", {wedding}))
        offered.push_back(AddableTag::fromRow(tag).tag);
    std::sort(offered.begin(), offered.end());
    // The session's own "ana" and "ben" are left out; the two offered are tags that photos carry
    // themselves.
    EXPECT_EQ(offered, (std::vector<std::string>{"Family", "sky"}));
    // An empty session uuid has no tags to subtract, so all four library tags are offered.
    EXPECT_EQ(rows("session_tags_addable", {""}).size(), 4u);

    // This query finds the camera by its rowid, while the property and stage queries below take
    // the camera's uuid.
    const CameraRow camera = CameraRow::fromRow(first("camera", {std::to_string(cameraRowid)}).value_or(Row{}));
    EXPECT_EQ(camera.uuid, cameraUuid);
    EXPECT_FALSE(camera.model.empty());
    EXPECT_EQ(first("camera", {"999999"}), std::nullopt);
    // The folder's unknown camera took the newest photo: it comes first.
    const std::vector<Row> bodies = rows("camera_list");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(CameraBody::fromRow(bodies[0]).photoCount, 1);
    const CameraBody body = CameraBody::fromRow(bodies[1]);
    EXPECT_EQ(body.uuid, cameraUuid);
    EXPECT_EQ(body.photoCount, 3);  // the deleted photo does not count
    EXPECT_LE(body.firstCapture, body.lastCapture);

    const std::optional<std::vector<DataRow>> properties = read.queryData("camera_properties", {cameraUuid});
    // The setting is a blob in column 1, so it is read with queryData and handed to fromBlob
    // instead of going through the text rows.
    ASSERT_TRUE(properties && properties->size() == 1);
    const std::optional<CameraSetting> iso = CameraSetting::fromBlob(properties->at(0).at(1));
    ASSERT_TRUE(iso.has_value());
    EXPECT_EQ(iso->currentLabel, "ISO 800");

    // The stage: the newest photo of the camera in the current session, and how many are in it.
    const std::optional<Row> stage = first("camera_stage", {cameraUuid, wedding, std::to_string(startedAt)});
    ASSERT_TRUE(stage.has_value());
    EXPECT_EQ(LiveFrame::fromRow(*stage).cameraFilename, "IMG_0003.HEIC");
    // Column 15 counts the photos the stage covers, while the row itself describes only the newest
    // of them.
    EXPECT_EQ(stage->at(15), "3");
    // With an empty session uuid the start time sets the range instead. Both ways reach the same
    // three shots here.
    const std::optional<Row> sinceStart = first("camera_stage", {cameraUuid, "", std::to_string(startedAt)});
    ASSERT_TRUE(sinceStart.has_value());
    EXPECT_EQ(sinceStart->at(15), "3");
    // The unnamed session lost its only photo, so there is no newest one to show and no row comes
    // back.
    EXPECT_EQ(first("camera_stage", {cameraUuid, unnamed, std::to_string(startedAt)}), std::nullopt);
    // The largest 64-bit signed value as the start time lies after every capture, so nothing
    // qualifies.
    EXPECT_EQ(first("camera_stage", {cameraUuid, "", "9223372036854775807"}), std::nullopt);

    // The fallback row has one empty column so that at(0) stays valid when the query finds
    // nothing; the comparison then decides.
    EXPECT_EQ(syncLevelFromSql(first("device_settings").value_or(Row{""}).at(0)), SyncLevel::display);
    // Here the fallback row is empty, so a missing library row makes at(3) throw, which googletest
    // reports as a failure.
    EXPECT_EQ(first("library").value_or(Row{}).at(3), "on");
    EXPECT_EQ(firstColumn("transfer_history_days"), (std::vector<std::string>{"30"}));
}

TEST_F(NamedQueries, TheLiveFeedAndTheAccount) {
    // The reach is a duration in microseconds: 12 times 3,600,000,000 is twelve hours, wide enough
    // for all four photos.
    const std::vector<Row> frames = rows("live_frames", {std::to_string(12LL * 3'600'000'000)});
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(LiveFrame::fromRow(frames[0]).cameraFilename, "DSC_0100.JPG");
    EXPECT_EQ(LiveFrame::fromRow(frames[1]).cameraUuid, cameraUuid);
    EXPECT_FALSE(LiveFrame::fromRow(frames[1]).displayPath.empty());  // the HEIF file's display copy
    EXPECT_EQ(rows("live_frames", {"0"}).size(), 1u);  // the reach counts back from the newest photo

    const std::vector<Row> devices = rows("live_devices");
    ASSERT_EQ(devices.size(), 1u);
    // Compares the whole struct, including the text that joins the names of the device's two
    // cameras.
    EXPECT_EQ(LiveDevice::fromRow(devices[0]), (LiveDevice{"Studio", true, "EOS R5, Z 6"}));
    const std::vector<Row> account = rows("account_device_list");
    ASSERT_EQ(account.size(), 2u);
    EXPECT_EQ(AccountDevice::fromRow(account[0]),
              (AccountDevice{"Studio", "linux", true, true, "EOS R5, Z 6", "dev-studio", 100, 200, 12, 4096, 3}));
    EXPECT_FALSE(AccountDevice::fromRow(account[1]).live);

    const Holdings holdings = Holdings::fromRows(rows("library_holdings"));
    EXPECT_EQ(holdings.kinds.at("original").files, 4);  // the deleted photo's file is not counted
    EXPECT_EQ(TransferTotals::fromRow(first("transfer_totals")), (TransferTotals{4, 0}));
}

// Writes transfer rows straight into the tables, then checks that the page, the state counts, the
// retry list and the status figures agree about them.
TEST_F(NamedQueries, TransfersPagesStatesAndFigures) {
    const std::string pulled = photo["IMG_0002.JPG"];
    const std::string failed = photo["IMG_0003.HEIC"];
    const int64_t now = startedAt;
    // One photo gets two downloads: an original still running at 500 of 2000 bytes, with
    // finished_at 0, and a finished thumbnail. The other gets a failed entry in pull_wanted with
    // three attempts and no row in transfers, so its state has to come from that table.
    execute("INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, started_at, "
            "  finished_at) VALUES ('" + pulled + "', 'original', 'down', 'active', 500, 2000, " +
            std::to_string(now) + ", 0), ('" + pulled + "', 'thumbnail', 'down', 'done', 10, 10, " +
            std::to_string(now) + ", " + std::to_string(now + 1) + ");"
            "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, "
            "  outcome, attempts, last_attempt_at) VALUES ('" + failed + "', '" + cameraUuid +
            "', 'x.heic', 'IMG_0003.HEIC', 1, 'failed', 3, " + std::to_string(now) + ");");
    std::map<std::string, Activity> byName;
    const std::vector<Row> latest = rows("transfer_page", {"latest", "[]", "[]"});
    for (const Row& row : latest)
        byName[Activity::fromRow(row).cameraFilename] = Activity::fromRow(row);
    // Checked before the lookup because operator[] would quietly add a default Activity for a
    // missing name.
    ASSERT_TRUE(byName.count("IMG_0002.JPG"));
    const Activity downloading = byName["IMG_0002.JPG"];
    EXPECT_EQ(downloading.state, ActivityState::downloading);
    // Only the running file counts: 500 / 2000 is 0.25. Adding the finished thumbnail would give
    // 510 / 2010, about 0.254. A quarter is exact in binary, so plain equality works.
    EXPECT_EQ(downloading.progress(), 0.25);
    // The thumbnail is listed before the original although it was inserted second, so this order
    // comes from the query or the parser, not from insertion.
    EXPECT_EQ(downloading.moved,
              (std::vector<MovedFile>{{"thumbnail", false, "done"}, {"original", false, "active"}}));
    ASSERT_TRUE(byName.count("IMG_0003.HEIC"));
    EXPECT_EQ(byName["IMG_0003.HEIC"].state, ActivityState::failed);
    EXPECT_TRUE(byName["IMG_0003.HEIC"].retriable());
    // Column 35 carries the total for the list, as column 20 does on the library page.
    EXPECT_EQ(latest.at(0).at(35), std::to_string(latest.size()));

    // Takes the order, a JSON list of states and a JSON list of words, and keeps the query's order
    // in the names it returns.
    const auto names = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> found;
        for (const Row& row : rows("transfer_page", arguments))
            found.push_back(Activity::fromRow(row).cameraFilename);
        return found;
    };
    EXPECT_EQ(names({"latest", R"(["failed"])", "[]"}), (std::vector<std::string>{"IMG_0003.HEIC"}));
    EXPECT_EQ(names({"latest", "[]", R"(["img_0002"])"}), (std::vector<std::string>{"IMG_0002.JPG"}));
    EXPECT_EQ(names({"latest", R"(["stopped"])", "[]"}), (std::vector<std::string>{}));
    // Only the number of rows is compared: changing the order must neither drop nor repeat a
    // photo.
    for (const char* order : {"oldest", "largest", "state"})
        EXPECT_EQ(names({order, "[]", "[]"}).size(), latest.size()) << order;

    // Keyed by state and direction, such as "failed/down". Adding up the counts keeps the total
    // right should a pair come back in more than one row.
    std::map<std::string, int64_t> states;
    for (const Row& row : rows("transfer_states"))
        states[row.at(0) + "/" + row.at(1)] += readNumber(row.at(2));
    EXPECT_EQ(states["downloading/down"], 1);
    EXPECT_EQ(states["failed/down"], 1);
    EXPECT_EQ(firstColumn("transfer_retriable"), (std::vector<std::string>{failed}));
    EXPECT_EQ(TransferCounts::fromRow(first("transfer_counts")).downloading, 1);

    const ActivityStatus status = ActivityStatus::fromRow(first("activity_status"));
    EXPECT_EQ(status.downActive, 1);
    EXPECT_EQ(status.downDone, 1);
    // The two flight figures cover the running transfer alone; the thumbnail's 10 finished bytes
    // appear in neither.
    EXPECT_EQ(status.downFlightDone, 500);
    EXPECT_EQ(status.downFlightTotal, 2000);
    EXPECT_EQ(status.failed, 1);
    EXPECT_EQ(status.syncState, SyncState::on);
    EXPECT_EQ(status.historyDays, 30);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(TransferTotals::fromRow(first("transfer_totals")).toArrive, 0);  // the wanted one is kept here
}

// A thumbnail or display copy from the server that failed, as sync records it, lists its photo as
// a failed download with the failure's reason, found by the "failed" filter, until that kind
// arrives.
TEST_F(NamedQueries, FailedCopyFromTheServerIsAFailedDownloadUntilItArrives) {
    const std::string pulled = photo["IMG_0001.JPG"];
    // Done once before the loop, so the cases differ only in the transfers row that each of them
    // writes.
    execute("UPDATE photos SET synced_at = 1 WHERE uuid = '" + pulled + "';"
            "UPDATE renditions SET synced_at = 1 WHERE photo_uuid = '" + pulled + "';");
    // One and two seconds after the start, in microseconds, so that an arrival is later than the
    // failure it replaces.
    const std::string at = std::to_string(startedAt + 1'000'000);
    const std::string later = std::to_string(startedAt + 2'000'000);
    // Each kind is tried twice, once left as failed and once failed and then done, with the state,
    // reason and outcome expected at the end.
    const struct {
        const char* kind;
        bool thenDone;
        ActivityState state;
        const char* reason;
        const char* outcome;
    } cases[] = {
        {"thumbnail", false, ActivityState::failed, "Not on the server", "failed"},
        {"thumbnail", true, ActivityState::rest, "", "done"},
        {"display", false, ActivityState::failed, "Not on the server", "failed"},
        {"display", true, ActivityState::rest, "", "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.thenDone ? " failed, then done" : " failed"));
        const std::string kind = c.kind;
        // Clearing the photo's transfers first leaves exactly one row per case, which the update
        // below and the single expected moved file depend on.
        execute("DELETE FROM transfers WHERE photo_uuid = '" + pulled + "';"
                "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, started_at, finished_at)"
                "  VALUES ('" + pulled + "', '" + kind + "', 'down', 'failed', 'Not on the server', " + at + ", " +
                at + ");");
        // The arrival overwrites the failed row instead of adding another, and clears the reason,
        // so no trace of the failure is left to list.
        if (c.thenDone)
            execute("UPDATE transfers SET outcome = 'done', reason = '', bytes_done = 10, bytes_total = 10,"
                    "  started_at = " + later + ", finished_at = " + later + " WHERE photo_uuid = '" + pulled + "';");

        // The page lists other photos as well, so the one under test is picked out by its uuid.
        std::optional<Activity> listed;
        for (const Row& row : rows("transfer_page", {"latest", "[]", "[]"}))
            if (Activity::fromRow(row).uuid == pulled)
                listed = Activity::fromRow(row);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->state, c.state);
        EXPECT_FALSE(listed->upward);
        EXPECT_EQ(listed->reason, c.reason);
        EXPECT_EQ(listed->moved, (std::vector<MovedFile>{{kind, false, c.outcome}}));

        std::vector<std::string> failed;
        for (const Row& row : rows("transfer_page", {"latest", R"(["failed"])", "[]"}))
            failed.push_back(Activity::fromRow(row).uuid);
        // Compares the whole list, so no other photo may appear under "failed", and after the
        // arrival the list must be empty.
        EXPECT_EQ(failed, c.state == ActivityState::failed ? std::vector<std::string>{pulled}
                                                           : std::vector<std::string>{});
        std::map<std::string, int64_t> states;
        for (const Row& row : rows("transfer_states"))
            states[row.at(0) + "/" + row.at(1)] += readNumber(row.at(2));
        // A state without a row is missing from the map, and operator[] then supplies 0, just what
        // the arrived cases expect.
        EXPECT_EQ(states["failed/down"], c.state == ActivityState::failed ? 1 : 0);
    }
}

TEST_F(NamedQueries, ActivityStatusReadsTheRelayConnection) {
    // The cases run in order on one library. The last deletes the library row, so a case added
    // after it would have nothing to update.
    const struct {
        const char* sql;
        const char* shown;
    } cases[] = {
        {"UPDATE library SET relay_connected = 1;", "1"},
        {"UPDATE library SET relay_connected = 0;", "0"},
        {"UPDATE library SET relay_connected = 1; DELETE FROM library;", "0"},  // no row: not connected
    };
    for (const auto& [sql, shown] : cases) {
        SCOPED_TRACE(sql);
        execute(sql);
        const std::optional<Row> row = first("activity_status");
        // The query must still answer with a row when the library table is empty; the missing
        // connection flag then reads as "0".
        ASSERT_TRUE(row);
        EXPECT_EQ(row->at(20), shown);
        // Wrapping the text in std::string compares its characters; comparing two char pointers
        // would compare addresses.
        EXPECT_EQ(ActivityStatus::fromRow(row).connected, std::string(shown) == "1");
    }
}

// Follows one imported folder from its summary row to its single object, using values of the first
// as arguments for the later queries.
TEST_F(NamedQueries, ImportSourcesObjectsAndThumbnails) {
    const std::vector<Row> sources = rows("import_sources");
    ASSERT_EQ(sources.size(), 1u);
    const Row& source = sources[0];
    EXPECT_EQ(source.at(0), folder.string());
    EXPECT_EQ(source.at(1), "folder");
    EXPECT_EQ(source.at(4), "done");
    EXPECT_EQ(source.at(6), "1");
    EXPECT_EQ(source.at(7), "1");  // kept
    EXPECT_EQ(source.at(8), "0");  // nothing new: it was imported
    EXPECT_EQ(source.at(9), "1");
    // Kept as the marker for import_objects_since below: asking from this value finds nothing
    // newer, while asking from "0" finds the one object.
    const std::string listing = source.at(10);

    const std::vector<Row> objects = rows("import_objects", {folder.string()});
    ASSERT_EQ(objects.size(), 1u);
    // The path is relative to the imported folder; columns 2 and 3 hold its directory and its file
    // name.
    EXPECT_EQ(objects[0].at(0), "DCIM/DSC_0100.JPG");
    EXPECT_EQ(objects[0].at(2), "DCIM");
    EXPECT_EQ(objects[0].at(3), "DSC_0100.JPG");
    EXPECT_EQ(objects[0].at(9), "imported");
    EXPECT_EQ(objects[0].at(11), "");
    // Asserted before column 13 is read, since at(13) needs all 14 columns.
    ASSERT_EQ(objects[0].size(), 14u);
    EXPECT_EQ(objects[0].at(13), "");  // why it failed: it did not
    EXPECT_GT(readNumber(objects[0].at(5)), 0);
    EXPECT_TRUE(rows("import_objects_since", {folder.string(), listing}).empty());
    ASSERT_EQ(rows("import_objects_since", {folder.string(), "0"}).size(), 1u);
    // Both object queries return 14 columns, so a column added to one has to be added to the
    // other.
    EXPECT_EQ(rows("import_objects_since", {folder.string(), "0"})[0].size(), 14u);
    // Checks only that the query gives a result; that result may still hold no rows.
    EXPECT_TRUE(read.queryData("import_thumbnail", {folder.string(), "DCIM/DSC_0100.JPG"}).has_value());
    // A folder that was never imported gives an empty list, not a failure.
    EXPECT_TRUE(rows("import_objects", {"/nowhere"}).empty());
}

}  // namespace
}  // namespace tambri
