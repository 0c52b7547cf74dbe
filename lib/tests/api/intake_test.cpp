// Request intake through qzlib.h: each library request is built with the schema's builders, sent,
// completed exactly once with device 0, and its effect read back from the library file together
// with the row events it raised.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/qzcore_format.h"
#include "support/core_fixture.h"
#include "support/requests.h"

namespace qz {
namespace {

using Events = std::vector<std::string>;

// Runs the core from the base fixture and keeps a second SQLite connection to the same library
// file, so that a test can plant rows and read results without going through a request. Every
// accepted request id is kept until teardown, which checks the completion counts. The usual round
// is write, complete, then text and rowEventsOfLast.
class Intake : public test::CoreTest {
protected:
    void SetUp() override {
        // The base goes first: the library file is opened below without SQLITE_OPEN_CREATE, so it
        // must exist by then. A missing file fails the setup here instead of leaving the tests
        // with a new, empty database.
        test::CoreTest::SetUp();
        ASSERT_EQ(sqlite3_open_v2((dir / "tambri_db.sqlite").c_str(), &m_library, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // The core uses the same file, so a lock may be held when a test reads or writes. SQLite
        // then retries for up to 5000 ms before it reports SQLITE_BUSY.
        sqlite3_busy_timeout(m_library, 5000);
    }
    void TearDown() override {
        // A last request proves that no late second completion of any earlier one is on its way.
        const uint64_t marker = send(test::requestMessage(ClearTransferHistoryT{}));
        // The marker went through send as well, so its own id is in m_sent and the loop below
        // counts its completions too.
        EXPECT_TRUE(recorder.waitForCompletion(marker));
        for (uint64_t id : m_sent)
            EXPECT_EQ(recorder.completionsOf(id).size(), 1u) << "request " << id;
        EXPECT_EQ(recorder.invalidCount(), 0);
        // The test's own connection is closed before the base takes the core down. A null handle,
        // left when setup could not open the file, is a no-op for SQLite.
        sqlite3_close_v2(m_library);
        test::CoreTest::TearDown();
    }

    // Sends the request and remembers its id for the check that it completed once.
    uint64_t send(const std::vector<uint8_t>& message) {
        // Hides the base's send, so requests sent from a test body are recorded without further
        // care. The base has to be named here, or the call would recurse.
        const uint64_t id = test::CoreTest::send(message);
        // Id 0 means that the request was not accepted. It is not remembered, since teardown would
        // then wait for a completion count of one on an id that was never given out.
        if (id != 0)
            m_sent.push_back(id);
        return id;
    }

    // Sends the request and waits for its completion; its status, which must come with device 0.
    template <typename OpT>
    Status complete(OpT op) {
        // The message is sent for device 3 on purpose. A completion that comes back with device 0
        // then shows that the device was set by the answer and not copied from the request.
        const uint64_t id = send(test::requestMessage(std::move(op), 3));
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(recorder.waitForCompletion(id));
        const auto done = recorder.completionsOf(id);
        if (done.empty())
            return Status::Cancelled;  // not a status intake gives: the check above has failed
        EXPECT_EQ(done[0].device, 0u);
        // Only this helper moves m_last, so rowEventsOfLast speaks of the last request sent
        // through complete, not of one sent through expectCompletion or send. It is set for
        // refused requests too, which lets a test check that a failure raised no row events.
        m_last = id;
        return done[0].status;
    }

    // One message with the completion expected for it. Unlike complete, which insists on device 0,
    // a case names its device, because routed requests come back with the device they were sent
    // for.
    struct Case {
        std::vector<uint8_t> message;
        Status status;
        uint32_t device;  // of the completion
        const char* name;
    };
    // Sends the case's request and checks its completion.
    void expectCompletion(const Case& c) {
        const uint64_t id = send(c.message);
        // A failed ASSERT leaves only this helper, not the calling test, so a loop over cases goes
        // on and reports the others. The name in each message tells which case it was.
        ASSERT_NE(id, 0u) << c.name;
        ASSERT_TRUE(recorder.waitForCompletion(id)) << c.name;
        // Indexing the first entry is allowed because the wait above has already seen a completion
        // for this id. That there is no second one is left to teardown.
        const auto done = recorder.completionsOf(id);
        EXPECT_EQ(done[0].status, c.status) << c.name;
        EXPECT_EQ(done[0].device, c.device) << c.name;
    }

    // The row events of the last completed request, as "kind table", in order: those delivered
    // between the previous completion and its own.
    Events rowEventsOfLast() const {
        // Collects rows since the latest completion and throws them away whenever another
        // request's completion is met. With the events RowInserted Ratings, completion 1,
        // completion 2, the answer is one row when m_last is 1 and an empty list when it is 2.
        Events rows;
        for (const test::RecordedEvent& e : recorder.events()) {
            if (e.kind == EventKind::CompletedRequest) {
                if (e.request == m_last)
                    return rows;
                rows.clear();
            } else {
                // Whatever is not a completion is taken as a row event and named by its kind and
                // table. A table without an id of its own shows as None, so a change to
                // device_settings reads "RowUpdated None".
                rows.push_back(qz::format("{} {}", EnumNameEventKind(e.kind), EnumNameTableId(e.table)).str());
            }
        }
        // Reached only when no recorded completion carries m_last; the rows after the last
        // completion are returned then.
        return rows;
    }

    // Writes the library file the way another program would.
    void write(const std::string& sql) {
        char* error = nullptr;
        // The SQL may hold several statements. Without a BEGIN each one commits on its own, so
        // those before a failing one stay in the file. The error text is streamed only on failure,
        // when SQLite has set it.
        ASSERT_EQ(sqlite3_exec(m_library, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << sql;
    }
    // Column 0 of the first row as text; "-" when there is no row.
    std::string text(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        // The "-" also stays when the statement cannot be prepared, so a misspelt column shows as
        // "-" in the failed comparison. It differs from the empty string, which stands for an
        // empty or NULL column; group_concat over no rows, for example, gives one NULL row and so
        // "".
        std::string value = "-";
        if (sqlite3_prepare_v2(m_library, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* column = sqlite3_column_text(statement, 0);
            // The text belongs to the statement and is gone after sqlite3_finalize, so it is
            // copied into value first.
            value = column ? reinterpret_cast<const char*>(column) : "";
        }
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* m_library = nullptr;
    // Ids of all accepted requests of the test, the marker of teardown included; each must have
    // exactly one completion at the end.
    std::vector<uint64_t> m_sent;
    // Id of the last request that complete saw finished; it marks where rowEventsOfLast stops.
    uint64_t m_last = 0;
};

// The request messages of one table with the op's table left out.
template <typename OpT>
std::vector<uint8_t> withoutTable() {
    flatbuffers::FlatBufferBuilder builder;
    // Names the op's type but passes no offset for its table. The offset defaults to 0, which
    // FlatBuffers does not write, so a reader finds the type set and the table null.
    builder.Finish(CreateRequest(builder, 0, RequestOpTraits<typename OpT::TableType>::enum_value));
    // The buffer belongs to the builder and dies with it, so the bytes are copied into the
    // returned vector.
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

// A camera "cam" and a live photo "p" of it, written as another program would.
constexpr const char* kPhoto =
    "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
    "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
    " VALUES ('p', 1, 1, 'IMG_1.CR3', 1000, 1, 1);";

// The steps build on one ratings row: the first rating inserts it, and later ratings and culling
// change that same row.
TEST_F(Intake, RatingAndCulling) {
    write(kPhoto);
    SetRatingT rating;
    rating.uuid = "p";
    rating.rating = 5;
    EXPECT_EQ(complete(rating), Status::Ok);
    EXPECT_EQ(text("SELECT rating FROM ratings WHERE photo_uuid = 'p'"), "5");
    // The camera and photo planted by write are not in the list: only the request's own change is
    // expected here.
    EXPECT_EQ(rowEventsOfLast(), Events{"RowInserted Ratings"});
    // 6 is above the range. The stored 5 must survive the refusal, and no row event may come from
    // it.
    rating.rating = 6;
    EXPECT_EQ(complete(rating), Status::Failed);
    EXPECT_EQ(text("SELECT rating FROM ratings WHERE photo_uuid = 'p'"), "5");
    EXPECT_EQ(rowEventsOfLast(), Events{});
    // The rating goes back to a valid 1 here, so the empty uuid alone is left to explain the
    // failure.
    rating.uuid = "";
    rating.rating = 1;
    EXPECT_EQ(complete(rating), Status::Failed);
    rating.uuid = "p";
    // 0 is a rating like the others: it is stored in the row, and the row is not deleted.
    rating.rating = 0;
    EXPECT_EQ(complete(rating), Status::Ok);
    EXPECT_EQ(text("SELECT rating FROM ratings WHERE photo_uuid = 'p'"), "0");

    SetPhotoCulledT cull;
    cull.uuid = "p";
    cull.culled = true;
    EXPECT_EQ(complete(cull), Status::Ok);
    // Culling writes one time to both columns. The row is there from the rating, so the event
    // below is an update and not an insert.
    EXPECT_EQ(text("SELECT culled_at > 0 AND culled_at = culled_updated_at FROM ratings"), "1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated Ratings"});
    cull.culled = false;
    EXPECT_EQ(complete(cull), Status::Ok);
    // Taking a photo back sets culled_at to 0 but keeps a time in culled_updated_at, so the change
    // back is itself dated.
    EXPECT_EQ(text("SELECT culled_at || ' ' || (culled_updated_at > 0) FROM ratings"), "0 1");
}

TEST_F(Intake, TagsAreCleanedAddedAndRemoved) {
    write(kPhoto);
    AddTagT add;
    add.target = TagOn::Photo;
    add.target_uuid = "p";
    add.tag = "  Beach \t";
    EXPECT_EQ(complete(add), Status::Ok);
    // The blanks and the tab at both ends are gone, while the case is kept. The target is stored
    // as a number, 0 for a photo, and a deleted_at of 0 marks a live tag.
    EXPECT_EQ(text("SELECT tag || ' ' || target || ' ' || deleted_at FROM tags WHERE target_uuid = 'p'"), "Beach 0 0");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowInserted Tags"});
    // Nothing is left of the first two once trimmed. The third has its tab inside the text, where
    // trimming does not reach, and is refused instead of being repaired.
    for (const char* refused : {"", "   ", "a\tb"}) {
        add.tag = refused;
        EXPECT_EQ(complete(add), Status::Failed) << refused;
    }
    add.tag = "Sea";
    // The tag is a valid one by now, so only the target can cause the failure. Targets seen in
    // this document are 0 for photos and 2 for sessions.
    add.target = static_cast<TagOn>(1);  // no such target
    EXPECT_EQ(complete(add), Status::Failed);
    EXPECT_EQ(text("SELECT COUNT(*) FROM tags"), "1");

    RemoveTagT remove;
    remove.target = TagOn::Photo;
    remove.target_uuid = "p";
    remove.tag = "BEACH";  // matched by key, in any case
    EXPECT_EQ(complete(remove), Status::Ok);
    // Removal keeps the row and dates it, which is why the event is an update and why a count of
    // tags would not fall.
    EXPECT_EQ(text("SELECT deleted_at > created_at FROM tags"), "1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated Tags"});
    remove.tag = "";
    EXPECT_EQ(complete(remove), Status::Failed);
}

TEST_F(Intake, SessionsAreOpenedWithTheirTagsAndMadeCurrent) {
    OpenSessionT open;
    open.name = "Wedding";
    open.photographer = "Ana";
    // The empty tag and the one with a control character are dropped one by one: the session still
    // opens with "a" and "b". AddTag, in contrast, fails on such a tag.
    open.tags = {"a", "", "b", "bad\x01tag"};
    EXPECT_EQ(complete(open), Status::Ok);
    // Read while there is only one session, since the query has no condition; later steps need
    // this uuid to tell the two apart.
    const std::string first = text("SELECT uuid FROM capture_sessions");
    EXPECT_EQ(text("SELECT number || ' ' || name || ' ' || photographer || ' ' || (started_at > 0)"
                   " FROM capture_sessions"),
              "1 Wedding Ana 1");
    EXPECT_EQ(text("SELECT session_uuid FROM device_settings"), first);
    EXPECT_EQ(text("SELECT group_concat(tag) FROM (SELECT tag FROM tags WHERE target = 2 AND target_uuid = '" + first +
                   "' ORDER BY tag)"),
              "a,b");
    // The order matters in this comparison: the session row, then device_settings, which shows as
    // None, then one insert for each tag that was kept.
    EXPECT_EQ(rowEventsOfLast(),
              (Events{"RowInserted CaptureSessions", "RowInserted None", "RowInserted Tags", "RowInserted Tags"}));

    OpenSessionT numbered;
    // An explicit number is taken as given, while the first session, which named none, got 1.
    numbered.number = 7;
    numbered.photographer = "Jo\xFF";  // not UTF-8: stored repaired
    EXPECT_EQ(complete(numbered), Status::Ok);
    // There are two sessions now, so the new one is found through device_settings. This also
    // proves that opening it made it current.
    EXPECT_EQ(text("SELECT number || ' ' || photographer FROM capture_sessions"
                   " WHERE uuid = (SELECT session_uuid FROM device_settings)"),
              "7 Jo\uFFFD");

    SetCurrentSessionT current;
    current.uuid = first;
    EXPECT_EQ(complete(current), Status::Ok);
    EXPECT_EQ(text("SELECT session_uuid FROM device_settings"), first);
    EXPECT_EQ(complete(SetCurrentSessionT{}), Status::Ok);  // no uuid: no current session
    EXPECT_EQ(text("SELECT session_uuid FROM device_settings"), "");
    // An unknown uuid is an error, unlike an absent one, which clears the current session.
    current.uuid = "no-such-session";
    EXPECT_EQ(complete(current), Status::Failed);

    DeleteSessionT remove;
    remove.uuid = first;
    EXPECT_EQ(complete(remove), Status::Ok);
    EXPECT_EQ(text("SELECT deleted_at > 0 FROM capture_sessions WHERE uuid = '" + first + "'"), "1");
    // The session was no longer current, so its own row is the only one to change.
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated CaptureSessions"});
}

TEST_F(Intake, DeletionsAndForgetting) {
    write(kPhoto);
    write(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, path)"
        " VALUES ('p', 'original', 9, '/x/TB_000001-p.cr3');");
    // The original's file is already gone: its row goes, a release is queued, and the original is
    // listed as a stopped download that can be asked for again.
    DeletePhotoFilesT files;
    files.uuid = "p";
    EXPECT_EQ(complete(files), Status::Ok);
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions"), "0");
    // The release is queued although the file at the planted path was never there; the rendition
    // row is enough.
    EXPECT_EQ(text("SELECT kind FROM rendition_releases WHERE photo_uuid = 'p'"), "original");
    // The name comes from the last part of the rendition's path: '/x/TB_000001-p.cr3' gives
    // TB_000001-p.cr3.
    EXPECT_EQ(text("SELECT stored_filename || ' ' || outcome FROM pull_wanted"), "TB_000001-p.cr3 stopped");

    // Its files deleted on every device: no original is left to ask for, and its download goes.
    DeletePhotoFilesEverywhereT everywhere;
    everywhere.uuid = "p";
    EXPECT_EQ(complete(everywhere), Status::Ok);
    // The two dates are separate: the photo itself stays live with its files gone, until
    // DeletePhoto below sets deleted_at.
    EXPECT_EQ(text("SELECT files_deleted_at > 0 AND deleted_at = 0 FROM photos"), "1");
    EXPECT_EQ(rowEventsOfLast(), (Events{"RowUpdated Photos", "RowDeleted PullWanted"}));
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted"), "0");

    DeletePhotoT photo;
    photo.uuid = "p";
    EXPECT_EQ(complete(photo), Status::Ok);
    EXPECT_EQ(text("SELECT deleted_at > 0 FROM photos"), "1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated Photos"});

    // Deleted, it takes no download, not even a stopped one.
    EXPECT_EQ(complete(files), Status::Ok);
    // The request is still answered Ok; only the stopped want that the first call left behind is
    // missing this time.
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted"), "0");

    ForgetCameraT camera;
    camera.uuid = "cam";
    EXPECT_EQ(complete(camera), Status::Ok);
    EXPECT_EQ(text("SELECT forgotten_at > 0 AND forgotten_at = forgotten_updated_at FROM cameras"), "1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated Cameras"});
}

TEST_F(Intake, SyncLevelIsStoredByName) {
    SetSyncLevelT level;
    level.level = SyncLevel::Thumbnails;
    EXPECT_EQ(complete(level), Status::Ok);
    EXPECT_EQ(text("SELECT sync_level FROM device_settings"), "thumbnails");
    EXPECT_EQ(complete(SetSyncLevelT{}), Status::Ok);  // level absent: 0
    EXPECT_EQ(text("SELECT sync_level FROM device_settings"), "ingest");
    // The first request already made the settings row, so this one updates it.
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated None"});  // device_settings has no table id of its own
}

TEST_F(Intake, TransferHistoryIsSetAndCleared) {
    SetTransferHistoryDaysT days;
    days.days = 30;
    EXPECT_EQ(complete(days), Status::Ok);
    EXPECT_EQ(text("SELECT transfer_history_days FROM device_settings"), "30");
    write(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at, finished_at) VALUES"
        " ('a', 'original', 'down', 'done', 1, 2), ('b', 'display', 'up', 'failed', 1, 2),"
        " ('c', 'original', 'up', 'active', 1, 0);"
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
        " attempts, last_attempt_at) VALUES ('w', 'c', '', 'x.jpg', 1, 'stopped', 1, 99);");
    EXPECT_EQ(complete(ClearTransferHistoryT{}), Status::Ok);
    // Finished transfers go whether they were done or failed; the active one stays.
    EXPECT_EQ(text("SELECT group_concat(photo_uuid) FROM transfers"), "c");
    // The want itself is kept and only its last attempt is reset, from 99 to 0. That is the third
    // event below, after the two deletions.
    EXPECT_EQ(text("SELECT last_attempt_at FROM pull_wanted"), "0");
    EXPECT_EQ(rowEventsOfLast(), (Events{"RowDeleted Transfers", "RowDeleted Transfers", "RowUpdated PullWanted"}));
}

TEST_F(Intake, StoppingTransfers) {
    write(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
        " attempts, last_attempt_at) VALUES ('a', 'c', '', 'a.jpg', 1, 'waiting', 0, 0),"
        " ('b', 'c', '', 'b.jpg', 1, 'failed', 2, 5), ('c', 'c', '', 'c.jpg', 1, 'stopped', 1, 7);");
    StopTransferT one;
    one.uuid = "a";
    EXPECT_EQ(complete(one), Status::Ok);
    EXPECT_EQ(text("SELECT group_concat(photo_uuid) FROM pull_wanted WHERE outcome = 'stopped'"), "a,c");
    EXPECT_EQ(complete(StopTransferT{}), Status::Ok);  // no uuid: every want not yet stopped
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'stopped'"), "3");
    EXPECT_EQ(text("SELECT last_attempt_at FROM pull_wanted WHERE photo_uuid = 'c'"), "7");
    // 'a' and 'c' were stopped already, so only 'b' is written. One event, and the 7 kept in 'c',
    // show that stopped wants are not touched again.
    EXPECT_EQ(rowEventsOfLast(), Events{"RowUpdated PullWanted"});
}

TEST_F(Intake, RequestsThatNeedServerSyncFailWhileItIsOff) {
    write(
        "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
        " VALUES ('p', 1, 1, 'a.jpg', 1, 1, 1);");
    // The photo has no rendition here, so a display copy cannot be made from local files and would
    // have to come from the server.
    RequestDisplayT display;
    display.uuid = "p";
    display.patience = 30;
    CheckHoldersT holders;
    holders.uuid = "p";
    EXPECT_EQ(complete(ResyncAllT{}), Status::Failed);
    EXPECT_EQ(complete(display), Status::Failed);
    EXPECT_EQ(complete(holders), Status::Failed);
    // A refused check must leave no row behind that would wait for an answer.
    EXPECT_EQ(text("SELECT COUNT(*) FROM holder_checks"), "0");
    // Log lines are flushed as they are written.
    const std::string log = test::readFile(dir / "tambri_log.txt");
    EXPECT_NE(log.find("[WARNING] qzsync: resync requested but sync is not running"), std::string::npos);
}

// Sync is off, so only what the photo's files here give can answer; the request completes when the
// copy is there, never Ok with nothing done.
TEST_F(Intake, ADisplayCopyThatCanBeDerivedHereNeedsNoServer) {
    write(
        "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
        " VALUES ('p', 1, 1, 'a.nef', 1, 1, 1), ('q', 1, 2, 'b.nef', 1, 1, 1), ('d', 1, 3, 'c.nef', 1, 1, 1);"
        "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('p', 'original', 1, '/nowhere/a.nef'),"
        " ('d', 'original', 1, '/nowhere/c.nef'), ('d', 'original-display', 1, '/nowhere/c-display.jpg');");
    // The photos differ only in their renditions: 'd' has an original and a display copy, 'p' an
    // original alone, 'q' neither.
    const struct {
        const char* uuid;
        Status status;
        const char* why;
    } cases[] = {
        {"d", Status::Ok, "its display copy is there already"},
        {"p", Status::Failed, "its original is recorded here but cannot be read"},
        {"q", Status::Failed, "no original here, and no server to ask"},
    };
    for (const auto& c : cases) {
        RequestDisplayT display;
        display.uuid = c.uuid;
        EXPECT_EQ(complete(display), c.status) << c.why;
    }
    // The one row is the planted one of 'd': its success derived no second copy, and the failures
    // recorded none.
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'"), "1");
}

TEST_F(Intake, RequestingAnOriginal) {
    write(
        "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, deleted_at)"
        " VALUES ('p', 1, 1, 'a.jpg', 1, 1, 1, 0), ('gone', 1, 2, 'b.jpg', 1, 1, 1, 5);");
    RequestOriginalT original;
    original.uuid = "p";
    EXPECT_EQ(complete(original), Status::Ok);
    // The want records that it was asked for, with requested at 1, and starts out as waiting.
    EXPECT_EQ(text("SELECT outcome || ' ' || requested FROM pull_wanted WHERE photo_uuid = 'p'"), "waiting 1");
    EXPECT_EQ(rowEventsOfLast(), Events{"RowInserted PullWanted"});
    // This photo exists but has deleted_at 5, so the refusal comes from the deletion and not from
    // an unknown uuid.
    original.uuid = "gone";
    EXPECT_EQ(complete(original), Status::Failed);
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted"), "1");
}

TEST_F(Intake, FileImportRequestsNeedASource) {
    ScanFilesT scan;
    EXPECT_EQ(complete(scan), Status::Failed);
    StopFileImportT stop;
    EXPECT_EQ(complete(stop), Status::Failed);
    // With a source the job is handed over, and the request completes as the listing ended.
    scan.source = (dir / "no such folder").string();
    EXPECT_EQ(complete(scan), Status::Failed);
    // The source got its row although the scan failed, which tells this failure from the one above
    // for an absent source.
    EXPECT_EQ(text("SELECT state FROM import_sources"), "unsupported");
    stop.source = scan.source;
    // Stopping a source whose listing has already ended is still Ok.
    EXPECT_EQ(complete(stop), Status::Ok);
    ForgetFileSourceT forget;
    forget.source = scan.source;
    EXPECT_EQ(complete(forget), Status::Ok);
    // The row may go after the completion has come, so the count is waited for and not read just
    // once.
    EXPECT_TRUE(recorder.waitFor([&](const auto&) { return text("SELECT COUNT(*) FROM import_sources") == "0"; }));
}

// Every request type with its table as the schema's defaults leave it, sent for device 3. The
// routed ones find no endpoint in a core without camera backends.
TEST_F(Intake, EveryRequestTypeCompletesOnce) {
    // A routed request that finds no endpoint keeps the device it was sent for, here 3.
    const auto routed = [](auto op, const char* name) {
        return Case{test::requestMessage(op, 3), Status::Failed, 3, name};
    };
    // Requests answered by intake itself come back with device 0 although they too were sent for
    // device 3.
    const auto here = [](auto op, Status status, const char* name) {
        return Case{test::requestMessage(op, 3), status, 0, name};
    };
    // Ok stands where an empty table has a meaning, such as no current session, every transfer, or
    // level 0. Most others fail for want of a uuid or a source; ResyncAll fails because sync is
    // off.
    const Case cases[] = {
        routed(ScanDevicesT{}, "ScanDevices"),
        routed(CaptureT{}, "Capture"),
        routed(SetCameraPropertyT{}, "SetCameraProperty"),
        here(ResyncAllT{}, Status::Failed, "ResyncAll"),
        routed(InjectPhotoT{}, "InjectPhoto"),
        here(OpenSessionT{}, Status::Ok, "OpenSession"),
        here(DeletePhotoT{}, Status::Failed, "DeletePhoto"),
        here(DeleteSessionT{}, Status::Failed, "DeleteSession"),
        here(ForgetCameraT{}, Status::Failed, "ForgetCamera"),
        here(DeletePhotoFilesT{}, Status::Failed, "DeletePhotoFiles"),
        here(DeletePhotoFilesEverywhereT{}, Status::Failed, "DeletePhotoFilesEverywhere"),
        here(RemoveTagT{}, Status::Failed, "RemoveTag"),
        here(SetRatingT{}, Status::Failed, "SetRating"),
        here(SetPhotoCulledT{}, Status::Failed, "SetPhotoCulled"),
        here(SetSyncLevelT{}, Status::Ok, "SetSyncLevel"),
        here(RequestOriginalT{}, Status::Failed, "RequestOriginal"),
        routed(VirtualCameraControlT{}, "VirtualCameraControl"),
        routed(AutofocusT{}, "Autofocus"),
        here(RequestDisplayT{}, Status::Failed, "RequestDisplay"),
        here(StopTransferT{}, Status::Ok, "StopTransfer"),
        here(SetTransferHistoryDaysT{}, Status::Ok, "SetTransferHistoryDays"),
        here(ClearTransferHistoryT{}, Status::Ok, "ClearTransferHistory"),
        here(CheckHoldersT{}, Status::Failed, "CheckHolders"),
        here(AddTagT{}, Status::Failed, "AddTag"),
        here(SetCurrentSessionT{}, Status::Ok, "SetCurrentSession"),
        routed(ScanCardT{}, "ScanCard"),
        routed(ImportCardObjectsT{}, "ImportCardObjects"),
        routed(RequestCardThumbnailsT{}, "RequestCardThumbnails"),
        routed(StopCardImportT{}, "StopCardImport"),
        here(ScanFilesT{}, Status::Failed, "ScanFiles"),
        here(ImportFilesT{}, Status::Failed, "ImportFiles"),
        here(RequestFileThumbnailsT{}, Status::Failed, "RequestFileThumbnails"),
        here(StopFileImportT{}, Status::Failed, "StopFileImport"),
        here(ForgetFileSourceT{}, Status::Failed, "ForgetFileSource"),
        here(SetPhotoFolderT{}, Status::Failed, "SetPhotoFolder"),
    };
    // NONE is 0 in a FlatBuffers union, so with consecutive values MAX equals the number of
    // request types. A type added to the schema stops the build until it has a case here.
    static_assert(std::size(cases) == static_cast<size_t>(RequestOp::MAX));
    for (const Case& c : cases)
        expectCompletion(c);
}

// A table left out of its request is refused like an absent required field; two requests do not
// read their table at all.
TEST_F(Intake, RequestsWithoutTheirTableFail) {
    // OpenSession, SetSyncLevel, StopTransfer, SetTransferHistoryDays and SetCurrentSession are Ok
    // with an empty table in the test above but fail here, so an absent table is not read as one
    // full of defaults. ResyncAll would fail either way, as sync is off.
    const Case cases[] = {
        {withoutTable<ResyncAllT>(), Status::Failed, 0, "ResyncAll"},
        {withoutTable<ClearTransferHistoryT>(), Status::Ok, 0, "ClearTransferHistory"},
        {withoutTable<OpenSessionT>(), Status::Failed, 0, "OpenSession"},
        {withoutTable<SetSyncLevelT>(), Status::Failed, 0, "SetSyncLevel"},
        {withoutTable<StopTransferT>(), Status::Failed, 0, "StopTransfer"},
        {withoutTable<SetTransferHistoryDaysT>(), Status::Failed, 0, "SetTransferHistoryDays"},
        {withoutTable<SetCurrentSessionT>(), Status::Failed, 0, "SetCurrentSession"},
        {withoutTable<SetRatingT>(), Status::Failed, 0, "SetRating"},
        {withoutTable<SetPhotoCulledT>(), Status::Failed, 0, "SetPhotoCulled"},
        {withoutTable<AddTagT>(), Status::Failed, 0, "AddTag"},
        {withoutTable<RemoveTagT>(), Status::Failed, 0, "RemoveTag"},
        {withoutTable<DeletePhotoT>(), Status::Failed, 0, "DeletePhoto"},
        {withoutTable<RequestDisplayT>(), Status::Failed, 0, "RequestDisplay"},
        {withoutTable<ScanFilesT>(), Status::Failed, 0, "ScanFiles"},
    };
    for (const Case& c : cases)
        expectCompletion(c);
    // None of the refused requests wrote anything.
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM device_settings) + (SELECT COUNT(*) FROM capture_sessions)"), "0");
}

}  // namespace
}  // namespace qz
