// The transfer-activity table kept by its triggers, the transfer_facts view over the history
// window, and the library_held view.
#include <gtest/gtest.h>

#include <functional>

#include "core/qzcore_format.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_transfers.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryTexts;

// Tests a per-photo summary row that database triggers keep in step with photos, renditions,
// transfers and wanted downloads, and the views that read it. A test changes those tables by SQL
// or through the data model, then reads the stored row as text with activity() and the listed
// state with facts(). Two comparisons back this up: the stored rows against a view that computes
// them from scratch, and the view of busy rows against the full one. Times are in microseconds,
// and what counts as recent is measured from the real clock, so tests take nowMicros() as their
// base.
constexpr int64_t kDayMicros = 86'400'000'000;

class TransferActivity : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        // The tables, triggers and views under test come from the migrations, so each test starts
        // with the schema the library itself uses and no photos.
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    }
    // ASSERT_TRUE needs a void function and returns only from this helper. When a statement fails,
    // the calling test is marked as failed but goes on with its next line.
    static void run(const std::string& sql) { ASSERT_TRUE(dbGetConnection().execute(String(sql))) << sql; }
    // A syncedAt of 0 makes the photo unsent. The capture time 1000 is fixed so that it can be
    // recognised in the text of activity(), where a want without a photo row shows 500 instead.
    static void addPhoto(const char* uuid, int64_t syncedAt) {
        run(qz::format("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height,"
                       " synced_at) VALUES ('{}', 1, 1, 'a.jpg', 1000, 1, 1, {});",
                       uuid, syncedAt)
                .str());
    }
    // Works on the single want of photo w: the first call inserts it and later ones update its
    // progress in place. The parameters take bytesDone before triedAt, while the columns have the
    // attempt time first, so the format arguments are swapped to match the SQL.
    static void want(const char* outcome, int64_t attempts, int64_t bytesDone, int64_t triedAt) {
        run(qz::format("INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename,"
                       " captured_at, outcome, attempts, last_attempt_at, bytes_done) VALUES ('w', 'c', 's', 'c', 500,"
                       " '{}', {}, {}, {}) ON CONFLICT (photo_uuid) DO UPDATE SET outcome = excluded.outcome,"
                       " attempts = excluded.attempts, last_attempt_at = excluded.last_attempt_at,"
                       " bytes_done = excluded.bytes_done;",
                       outcome, attempts, triedAt, bytesDone)
                .str());
    }
    // "settled_state/settled_direction active_direction moved_at recorded unsent captured_at", or "-".
    static std::string activity(const char* uuid) {
        // Empty parts stay visible as gaps. For an unsent photo without transfers the text is "/
        // -1 1 1 1000": no settled state or direction, no active direction, never moved, recorded,
        // unsent, captured at 1000. A NULL in one column would turn the whole text into NULL, as
        // || does in SQLite.
        const auto rows = queryTexts(
            dbGetConnection(), std::string("SELECT settled_state || '/' || settled_direction || ' ' || active_direction"
                                           " || ' ' || moved_at || ' ' || recorded || ' ' || unsent || ' ' || "
                                           "captured_at FROM transfer_activity WHERE photo_uuid = '") +
                                   uuid + "'");
        return rows.empty() ? "-" : rows.front();
    }
    // The photos whose stored row differs from what transfer_activity_of computes from scratch,
    // or that have a row on one side only.
    static std::vector<std::string> rowsUnlikeTheView() {
        // EXCEPT compares whole rows but looks one way only, so it is run in both directions: a
        // row stored in excess shows up in the first half, a missing one in the second. UNION then
        // names a photo once even if its two rows merely differ.
        return queryTexts(dbGetConnection(),
                          "SELECT photo_uuid FROM (SELECT * FROM transfer_activity EXCEPT SELECT * FROM "
                          "transfer_activity_of) UNION SELECT photo_uuid FROM (SELECT * FROM transfer_activity_of "
                          "EXCEPT SELECT * FROM transfer_activity)");
    }
    // The photos that transfer_facts_busy lists otherwise than transfer_facts lists the busy rows
    // (those not settled), or lists when transfer_facts does not.
    static std::vector<std::string> busyUnlikeFacts() {
        // A row is settled when it has nothing open: no state, no want, nothing unsent, no failure
        // in either direction (-1 means none) and a photo row. A photo whose transfers all
        // finished is therefore not busy, even while its recent move keeps it listed. This
        // condition must follow the view's own if that changes.
        const std::string busy = "SELECT f.* FROM transfer_facts f JOIN transfer_activity a USING (photo_uuid) WHERE NOT"
                                 " (a.settled_state = '' AND a.want_outcome = '' AND a.unsent = 0 AND"
                                 " a.failed_up_at = -1 AND a.failed_down_at = -1 AND a.recorded = 1)";
        return queryTexts(dbGetConnection(), "SELECT photo_uuid FROM (SELECT * FROM transfer_facts_busy EXCEPT " +
                                                 busy + ") UNION SELECT photo_uuid FROM (" + busy +
                                                 " EXCEPT SELECT * FROM transfer_facts_busy)");
    }
    // "state/direction", or "-" when the photo is not listed; the busy rows' view agrees.
    static std::string facts(const char* uuid) {
        // Each call repeats the comparison, so every state a test looks at also checks the busy
        // view. EXPECT is needed because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(busyUnlikeFacts(), std::vector<std::string>{});
        const auto rows =
            queryTexts(dbGetConnection(), std::string("SELECT state || '/' || direction FROM transfer_facts"
                                                      " WHERE photo_uuid = '") +
                                              uuid + "'");
        // "/" and "-" are different answers: the first is a listed photo with neither state nor
        // direction, such as one that finished moving, and the second is a photo not listed.
        return rows.empty() ? "-" : rows.front();
    }
};

TEST_F(TransferActivity, SyncedPhotoHasNoRowUntilItIsUnsentAgain) {
    addPhoto("p", 5);
    // The thumbnail is given a synced time too, because an unsent thumbnail alone would be enough
    // to give the photo a row.
    run("INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at)"
        " VALUES ('p', 'original-thumbnail', 10, 't', 5);");
    EXPECT_EQ(activity("p"), "-");
    run("UPDATE photos SET synced_at = 0 WHERE uuid = 'p';");
    EXPECT_EQ(activity("p"), "/  -1 1 1 1000");
    EXPECT_EQ(facts("p"), "-");  // not syncing: the library row is missing
    // The stored row does not depend on whether the library syncs; the view does. The same unsent
    // photo is listed as an upload once sync_state is on and vanishes from the list when it is
    // off.
    run("INSERT INTO library (id, node_uuid, sync_state) VALUES (1, 'n', 'on');");
    EXPECT_EQ(facts("p"), "not uploaded/up");
    run("UPDATE library SET sync_state = 'off';");
    EXPECT_EQ(facts("p"), "-");
}

TEST_F(TransferActivity, UploadIsShownWhileActiveAndAsMovedOnceDone) {
    addPhoto("p", 5);
    const int64_t now = nowMicros();
    run(qz::format("INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, started_at)"
                   " VALUES ('p', 'original', 'up', 'active', 3, 9, {});",
                   now)
            .str());
    EXPECT_EQ(activity("p"), "uploading/up up -1 1 0 1000");
    EXPECT_EQ(facts("p"), "uploading/up");
    // Finishing empties the state and both directions and puts the finish time into moved_at. That
    // time is what keeps the photo listed afterwards.
    run(qz::format("UPDATE transfers SET outcome = 'done', finished_at = {} WHERE photo_uuid = 'p';", now + 5).str());
    EXPECT_EQ(activity("p"), qz::format("/  {} 1 0 1000", now + 5).str());
    EXPECT_EQ(facts("p"), "/");  // listed, as something that moved within the window
    run(qz::format("UPDATE transfers SET outcome = 'failed', finished_at = {} WHERE photo_uuid = 'p';", now + 9).str());
    EXPECT_EQ(facts("p"), "failed/up");
    // A failure is subject to the window as well: with its times set to 1, just after the epoch,
    // the failed upload is no longer listed.
    run("UPDATE transfers SET finished_at = 1, started_at = 1 WHERE photo_uuid = 'p';");  // long ago
    EXPECT_EQ(facts("p"), "-");
}

TEST_F(TransferActivity, WantedDownloadReadsAsItProgresses) {
    const int64_t now = nowMicros();
    // A waiting want is told apart by its counters: no attempt yet reads as queued, an attempt
    // without bytes as waiting, and one with bytes as downloading. A stopped want settles to an
    // empty state in the stored row, so the view derives its state from the want, and only while
    // the last attempt lies within the window.
    const struct {
        const char* outcome;
        int64_t attempts, bytesDone, triedAt;
        const char* activity;
        const char* facts;
    } cases[] = {
        {"waiting", 0, 0, 0, "queued/down  -1 0 0 500", "queued/down"},
        {"waiting", 1, 0, now, "waiting/down  -1 0 0 500", "waiting/down"},
        {"waiting", 1, 10, now, "downloading/down  -1 0 0 500", "downloading/down"},
        {"failed", 2, 0, now, "failed/down  -1 0 0 500", "failed/down"},
        {"stopped", 2, 0, now, "/  -1 0 0 500", "stopped/down"},
        {"stopped", 2, 10, now, "/  -1 0 0 500", "downloading/down"},
        {"stopped", 2, 0, now - 8 * kDayMicros, "/  -1 0 0 500", "-"},  // outside the 7-day window
    };
    // All cases share one want, so each also tests the trigger on the step from the case before
    // it, for example from failed to stopped.
    for (const auto& c : cases) {
        want(c.outcome, c.attempts, c.bytesDone, c.triedAt);
        EXPECT_EQ(activity("w"), c.activity) << c.outcome << " " << c.attempts;
        EXPECT_EQ(facts("w"), c.facts) << c.outcome << " " << c.attempts;
    }
}

// A thumbnail or display copy from the server that failed makes the photo's row a failed
// download until that kind arrives; the original's own failure is the wanted pull's to show.
TEST_F(TransferActivity, FailedCopyFromTheServerReadsAsFailedDownUntilItArrives) {
    const int64_t now = nowMicros();
    const struct {
        const char* photo;
        TransferKind kind;
        bool thenDone;
        const char* facts;
    } cases[] = {
        {"thumbnail-failed", TransferKind::Thumbnail, false, "failed/down"},
        {"thumbnail-then-done", TransferKind::Thumbnail, true, "/"},
        {"display-failed", TransferKind::Display, false, "failed/down"},
        {"display-then-done", TransferKind::Display, true, "/"},
        {"original-failed", TransferKind::Original, false, "/"},
    };
    for (const auto& c : cases) {
        // The photo is already sent, so nothing but the transfer can put it on the list.
        addPhoto(c.photo, 5);
        ASSERT_TRUE(dmFailTransfer(String(c.photo), c.kind, TransferDirection::Down, "Not on the server", now));
        // The success comes one microsecond after the failure and for the same kind. It clears the
        // failure and leaves a plain move, hence "/".
        if (c.thenDone) {
            ASSERT_TRUE(dmFinishTransfer(String(c.photo), c.kind, TransferDirection::Down, 10, now + 1));
        }
        EXPECT_EQ(facts(c.photo), c.facts) << c.photo;
    }
    EXPECT_EQ(rowsUnlikeTheView(), std::vector<std::string>{});
    // Ages every transfer of this test at once, so a photo whose only event was a failure drops
    // off the list.
    run("UPDATE transfers SET finished_at = 1, started_at = 1;");  // long ago
    EXPECT_EQ(facts("thumbnail-failed"), "-");
    // listed again by a move within the window, its failure before the window does not count
    ASSERT_TRUE(dmFinishTransfer(String("thumbnail-failed"), TransferKind::Display, TransferDirection::Down, 10, now));
    EXPECT_EQ(facts("thumbnail-failed"), "/");
}

TEST_F(TransferActivity, HistoryWindowOfZeroDaysKeepsEveryFinishedTransfer) {
    addPhoto("old", 5);
    // Being unsent gives this photo a stored row, so the last check shows a row being left out and
    // not a missing one. Without a library row it is not listed as an upload either.
    addPhoto("never", 0);
    run("INSERT INTO device_settings (id, sync_level, transfer_history_days) VALUES (1, 'library', 0);"
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at, finished_at)"
        " VALUES ('old', 'display', 'down', 'done', 10, 20);");
    EXPECT_EQ(facts("old"), "/");
    // Zero days turns into a start of 0 for the window, which admits the finish time 20. The -1
    // that stands for no move or no failure still lies below it.
    EXPECT_EQ(queryTexts(dbGetConnection(), "SELECT since FROM transfer_facts WHERE photo_uuid = 'old'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(facts("never"), "-");  // moved_at and failed_up_at of -1 list nothing
}

// A photo known only from the server's listing is wanted before it has a row here; a photo that
// had one and lost it wants nothing more.
TEST_F(TransferActivity, AWantOutlivesNoPhotoRowButWaitsForOneNotYetMade) {
    want("waiting", 0, 0, 0);
    EXPECT_EQ(activity("w"), "queued/down  -1 0 0 500");
    addPhoto("w", 0);
    // Once the photo row exists it takes over: recorded and unsent become 1 and the capture time
    // changes from the want's 500 to the photo's 1000, while the want still supplies the queued
    // state.
    EXPECT_EQ(activity("w"), "queued/down  -1 1 1 1000");
    run("DELETE FROM photos WHERE uuid = 'w';");
    EXPECT_EQ(activity("w"), "-");
    EXPECT_EQ(test::queryInt(dbGetConnection(), "SELECT COUNT(*) FROM pull_wanted"), 0);
}

// Every way a photo is deleted, or loses its files on every device, takes along what the
// Transfers page would list of it to fetch: its wanted download, its failed downloads and, for a
// deleted photo, every transfer in whatever state. A try that ends after it writes nothing back.
// So nothing of it can be offered for a retry, and asking for its original is refused.
TEST_F(TransferActivity, APhotoDeletedOrWithoutFilesAnywhereLeavesNothingToFetch) {
    run("INSERT INTO library (id, node_uuid, sync_state) VALUES (1, 'n', 'on');");
    const String camera =
        dmRegisterCamera(CameraModelT{String(), String("Canon"), String("EOS R5")}, String("1")).value_or(String());
    const int64_t now = nowMicros();
    const auto wantOf = [&](const String& uuid) {
        return PullWantedT{uuid, camera, String("TB_0001.CR3"), String("IMG_0001.CR3"), 1000};
    };
    // The two flags give three kinds of removal: a photo marked deleted (true, true), a row taken
    // out (true, false) and a photo that lost only its files (false, true). New removals need both
    // set, as they select the checks in the loop.
    const struct {
        const char* how;
        std::function<bool(const String&)> remove;
        bool photoGone;  // else only its files, everywhere
        bool rowStays;   // marked deleted rather than taken out
    } removals[] = {
        {"deleted here", [&](const String& uuid) { return dmDeletePhoto(uuid, now); }, true, true},
        {"deleted on another device", [&](const String& uuid) { return dmApplyServerPhotoDeletion(uuid, now); }, true,
         true},
        {"taken back unkept", [](const String& uuid) { return dmRemoveUnkeptPhoto(uuid); }, true, false},
        {"its files deleted everywhere here",
         [&](const String& uuid) { return dmDeletePhotoFilesEverywhere(uuid, now); }, false, true},
        {"its files deleted everywhere by another device",
         [&](const String& uuid) { return dmApplyServerFilesDeletion(uuid, now); }, false, true},
    };
    // Each source brings a new photo into one state that gets it listed and returns whether that
    // worked. The two uploads are there to show that finished and running transfers go with a
    // deleted photo, not just the failed downloads.
    const struct {
        const char* what;
        std::function<bool(const String&)> make;
    } sources[] = {
        // As deleting its files here leaves it, before the photo goes.
        {"a stopped download",
         [&](const String& uuid) { return dmBeginPullWanted(wantOf(uuid)) && dmStopPullWanted(uuid, now); }},
        {"a requested download", [](const String& uuid) { return dmRequestOriginal(uuid); }},
        {"a failed download",
         [&](const String& uuid) {
             // The attempt time has to be recent, or the failed download would fall outside the
             // window.
             PullWantedT failed = wantOf(uuid);
             failed.outcome = PullOutcome::Failed;
             failed.last_attempt_at = now;
             return dmSetPullWanted(failed);
         }},
        {"a thumbnail the server failed to send",
         [&](const String& uuid) {
             return dmFailTransfer(uuid, TransferKind::Thumbnail, TransferDirection::Down, "No space", now);
         }},
        {"a finished upload",
         [&](const String& uuid) {
             return dmFinishTransfer(uuid, TransferKind::Original, TransferDirection::Up, 100, now);
         }},
        {"an upload under way",
         [&](const String& uuid) {
             return dmBeginTransfer(uuid, TransferKind::Original, TransferDirection::Up, 100, now);
         }},
    };
    const auto count = [](const std::string& table, const String& uuid) {
        return test::queryInt(dbGetConnection(),
                              "SELECT COUNT(*) FROM " + table + " WHERE photo_uuid = '" + uuid.str() + "'");
    };
    // Five removals times six sources make 30 rounds, each with a photo of its own in the same
    // database. What earlier rounds left behind stays in place, so the comparison at the end of a
    // round covers those photos too.
    for (const auto& removal : removals) {
        for (const auto& source : sources) {
            SCOPED_TRACE(std::string(source.what) + ", then " + removal.how);
            PhotoT photo;
            photo.camera_uuid = camera;
            photo.camera_filename = String("IMG_0001.CR3");
            photo.captured_at = 1000;
            const String uuid = dmInsertPhoto(photo).value_or(String());
            ASSERT_TRUE(dmAddRendition(RenditionT{uuid, String("original"), 100, 0, 0, String(), String("o")}));
            ASSERT_TRUE(source.make(uuid));
            // The photo must be listed before the removal, otherwise its absence afterwards would
            // prove nothing.
            ASSERT_NE(facts(uuid.c_str()), "-");

            ASSERT_TRUE(removal.remove(uuid));
            EXPECT_EQ(count("pull_wanted", uuid), 0);
            // Only downloads are counted, since a photo that lost just its files may still be
            // listed for something other than fetching.
            EXPECT_EQ(test::queryInt(dbGetConnection(),
                                     "SELECT COUNT(*) FROM transfer_facts WHERE direction = 'down' AND photo_uuid = '" +
                                         uuid.str() + "'"),
                      0)
                << facts(uuid.c_str());
            if (removal.photoGone) {
                EXPECT_EQ(count("transfers", uuid), 0);
                EXPECT_EQ(facts(uuid.c_str()), "-");
            }
            // The refusal must also leave no trace, so the count is checked again after the call.
            EXPECT_FALSE(dmRequestOriginal(uuid));
            EXPECT_EQ(count("pull_wanted", uuid), 0);
            // A try that was under way ends after the removal. (A photo with no row left is one this
            // library never knew, whose wants are the server's to make.)
            if (removal.rowStays) {
                PullWantedT late = wantOf(uuid);
                late.last_attempt_at = now + 1;
                // Both late calls report success even where they store nothing, so a caller cannot
                // tell from the result that the photo is gone. The want is dropped for each
                // removal, but the finished upload is kept as one row when only the files were
                // removed.
                EXPECT_TRUE(dmSetPullWanted(late));
                EXPECT_TRUE(dmFinishTransfer(uuid, TransferKind::Original, TransferDirection::Up, 100, now + 1));
                EXPECT_EQ(count("pull_wanted", uuid), 0);
                EXPECT_EQ(count("transfers", uuid), removal.photoGone ? 0 : 1);
            }
            EXPECT_EQ(rowsUnlikeTheView(), std::vector<std::string>{});
        }
    }

    // Its original only freed here, the photo stays with its files elsewhere: its stopped download
    // is kept, and asking for it again starts it.
    PhotoT photo;
    photo.camera_uuid = camera;
    photo.camera_filename = String("IMG_0002.CR3");
    photo.captured_at = 2000;
    const String freed = dmInsertPhoto(photo).value_or(String());
    ASSERT_TRUE(dmAddRendition(RenditionT{freed, String("original"), 100, 0, 0, String(), String("o2")}));
    ASSERT_TRUE(dmBeginPullWanted(wantOf(freed)) && dmStopPullWanted(freed, now));
    // Deleting one rendition by its path differs from the removals above: the want survives in its
    // stopped state, and the request below sets it back to waiting.
    ASSERT_TRUE(dmDeleteRenditionByPath(freed, String("o2"), now));
    EXPECT_EQ(count("pull_wanted", freed), 1);
    EXPECT_TRUE(dmRequestOriginal(freed));
    EXPECT_EQ(dmGetPullWantedFor(freed).value_or(PullWantedT{}).outcome, PullOutcome::Waiting);
    EXPECT_EQ(rowsUnlikeTheView(), std::vector<std::string>{});
}

// Each step changes the library through the data model (or, where it has no operation, plain SQL);
// afterwards the stored rows must be exactly the view's, the rows the triggers stored before they
// computed them on their own.
TEST_F(TransferActivity, StoredRowsEqualTheViewAfterEveryKindOfChange) {
    const String camera =
        dmRegisterCamera(CameraModelT{String(), String("Canon"), String("EOS R5")}, String("1")).value_or(String());
    PhotoT photo;
    photo.camera_uuid = camera;
    photo.camera_filename = String("IMG_0001.CR3");
    photo.captured_at = 1000;
    const String a = dmInsertPhoto(photo).value_or(String());
    // Pulled photos arrive with a uuid from elsewhere, so b and c are fixed here, while a gets its
    // uuid from the insert. c has no photo row until late in the steps and is known only by its
    // want.
    const String b("0190b5a0-0000-7000-8000-00000000000b"), c("0190b5a0-0000-7000-8000-00000000000c");
    // The returned function holds its own copy of the text, because it runs long after the
    // temporary strings used to build the table are gone.
    const auto sql = [](std::string text) { return [text] { return dbGetConnection().execute(String(text)); }; };
    // The rowid is looked up when the step runs, as the thumbnail does not exist while the table
    // is being built. front() needs at least one match, which the step that adds the thumbnail to
    // b provides.
    const auto thumbnailOfB = [] { return dmGetRenditionRowidsByKind(String("original-thumbnail")).front(); };
    PullWantedT wantC{c, camera, String("c.CR3"), String("IMG_0003.CR3"), 3000};
    const int64_t now = nowMicros();
    // The steps form one sequence in which each relies on the state left by those before it, so
    // moving or removing one changes the row counts that follow. The count is the number of photos
    // with something to show: it is 1 while only a is unsent, 2 once b has an unsent thumbnail,
    // and 1 again when that is reported.
    const struct {
        const char* step;
        std::function<bool()> change;
        int64_t rows;  // transfer_activity rows afterwards
    } steps[] = {
        {"a new photo waits to be sent", [] { return true; }, 1},
        {"a pulled photo is sent already",
         [&] {
             // Only the uuid differs from photo a. A pulled photo counts as sent from the start,
             // so the count stays at 1.
             PhotoT pulled = photo;
             pulled.uuid = b;
             return dmInsertPulledPhoto(pulled).has_value();
         },
         1},
        {"its unsent thumbnail makes it unsent",
         [&] { return dmAddRendition(RenditionT{b, String("original-thumbnail"), 50, 0, 0, String(), String("t")}); },
         2},
        {"two originals: the first one's size counts",
         sql(qz::format("INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('{0}', 'original', 100,"
                        " 'o1'), ('{0}', 'original', 200, 'o2');",
                        a)
                 .str()),
         2},
        {"sizes change", sql("UPDATE renditions SET byte_size = byte_size + 1 WHERE kind = 'original';"), 2},
        {"the thumbnail is reported", [&] { return dmMarkRenditionSynced(thumbnailOfB(), now); }, 1},
        {"an upload starts",
         [&] { return dmBeginTransfer(a, TransferKind::Original, TransferDirection::Up, 900, now); }, 1},
        {"it progresses",
         [&] { return dmSetTransferProgress(a, TransferKind::Original, TransferDirection::Up, 300, 900); }, 1},
        {"a download of the same photo runs beside it",
         [&] { return dmBeginTransfer(a, TransferKind::Thumbnail, TransferDirection::Down, 40, now + 1); }, 1},
        {"another photo downloads its display copy",
         [&] { return dmBeginTransfer(b, TransferKind::Display, TransferDirection::Down, 70, now + 2); }, 2},
        {"the upload finishes",
         [&] { return dmFinishTransfer(a, TransferKind::Original, TransferDirection::Up, 900, now + 3); }, 2},
        {"the display download fails",
         [&] { return dmFailTransfer(b, TransferKind::Display, TransferDirection::Down, "No space", now + 4); }, 2},
        {"an up-transfer fails",
         [&] { return dmFailTransfer(b, TransferKind::Thumbnail, TransferDirection::Up, "Offline", now + 5); }, 2},
        {"interrupted transfers fail", [&] { return dmEndInterruptedTransfers(now + 6); }, 2},
        {"the photo is sent", [&] { return dmMarkPhotoSynced(a, now + 7); }, 2},
        {"a remote photo is wanted", [&] { return dmBeginPullWanted(wantC); }, 3},
        {"its download moves", [&] { return dmSetPullProgress(c, 10, 100); }, 3},
        {"an attempt fails",
         [&] {
             PullWantedT failed = wantC;
             failed.outcome = PullOutcome::Failed;
             failed.attempts = 1;
             failed.last_attempt_at = now + 8;
             return dmSetPullWanted(failed);
         },
         3},
        {"the download is stopped", [&] { return dmStopPullWanted(c, now + 9); }, 3},
        {"a capture time is corrected", sql(qz::format("UPDATE photos SET captured_at = 5 WHERE uuid = '{}';", a).str()),
         3},
        {"a photo with transfers is deleted: they go with it", [&] { return dmDeletePhoto(a, now + 10); }, 2},
        {"old transfers are pruned", [&] { return dmPruneTransfers(now + 100 * 86'400'000'000); }, 1},
        {"a new upload ends and the history is cleared",
         [&] {
             // The upload gives b a row and clearing the history takes it away again within the
             // same step, which leaves only the stopped want of c.
             return dmFinishTransfer(b, TransferKind::Original, TransferDirection::Up, 5, now + 11) &&
                    dmClearTransferHistory();
         },
         1},
        {"a thumbnail file goes", [&] { return dmDeleteRenditionByPath(b, String("t"), now + 12); }, 1},
        {"everything is to be sent again", [] { return dmClearPhotoSyncState() && dmClearRenditionSyncState(); }, 2},
        {"the wanted photo arrives",
         [&] {
             // c is now a sent photo, but its want still holds its row, so with b, which is unsent
             // again, there are two. Clearing the want in the next step removes the row of c.
             PhotoT arrived = photo;
             arrived.uuid = c;
             return dmInsertPulledPhoto(arrived).has_value();
         },
         2},
        {"it is no longer wanted", [&] { return dmClearPullWanted(c); }, 1},
        {"a photo row goes", sql(qz::format("DELETE FROM photos WHERE uuid = '{}';", b).str()), 0},
    };
    // A failed insert would have left a empty, and the steps would then run against no photo.
    ASSERT_FALSE(a.empty());
    for (const auto& [step, change, rows] : steps) {
        // Stops at the first step that fails, because the later ones build on it.
        ASSERT_TRUE(change()) << step;
        EXPECT_EQ(rowsUnlikeTheView(), std::vector<std::string>{}) << step;
        // The fixed count guards against the triggers and the view being wrong in the same way,
        // which the comparison alone would not notice.
        EXPECT_EQ(test::queryInt(dbGetConnection(), "SELECT COUNT(*) FROM transfer_activity"), rows) << step;
    }
}

// A change writes a photo's row only where it changes it: the rows a statement changed, counted
// with those its triggers changed, are its own one and, at most, the photo's row.
TEST_F(TransferActivity, AChangeThatLeavesAPhotosRowAsItWasDoesNotWriteIt) {
    addPhoto("p", 0);
    run("INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('p', 'original', 100, 'o');");
    // A count of 1 is the statement's own row, and 2 means the photo's row was written as well.
    // Resizing the original costs 2 although the text looks the same, because the row also stores
    // that size. Marking the photo sent costs 1, since the unsent thumbnail keeps the row as it
    // is; marking the thumbnail costs 2, as the row then goes. The original is never marked sent,
    // and that does not hold the row.
    const struct {
        const char* change;
        int64_t rowsWritten;
        const char* activity;
    } steps[] = {
        {"INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('p', 'original-display', 7, 'd');", 1,
         "/  -1 1 1 1000"},
        {"INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('p', 'original-thumbnail', 5, 't');", 1,
         "/  -1 1 1 1000"},
        {"UPDATE renditions SET synced_at = 3 WHERE kind = 'original-display';", 1, "/  -1 1 1 1000"},
        {"UPDATE renditions SET byte_size = 200 WHERE kind = 'original';", 2, "/  -1 1 1 1000"},
        {"UPDATE photos SET synced_at = 4 WHERE uuid = 'p';", 1, "/  -1 1 1 1000"},
        {"UPDATE renditions SET synced_at = 4 WHERE kind = 'original-thumbnail';", 2, "-"},
        {"DELETE FROM renditions WHERE kind = 'original-display';", 1, "-"},
    };
    for (const auto& [change, rowsWritten, expected] : steps) {
        // total_changes() counts since the connection was opened and includes the rows changed by
        // triggers, unlike changes(). It must be read before and after on the same connection, and
        // the difference is the cost of the one statement.
        const int64_t before = test::queryInt(dbGetConnection(), "SELECT total_changes()");
        run(change);
        EXPECT_EQ(test::queryInt(dbGetConnection(), "SELECT total_changes()") - before, rowsWritten) << change;
        EXPECT_EQ(activity("p"), expected) << change;
        EXPECT_EQ(rowsUnlikeTheView(), std::vector<std::string>{}) << change;
    }
}

TEST_F(TransferActivity, LibraryHeldLeavesOutTheFilesOfDeletedPhotos) {
    addPhoto("live", 5);
    addPhoto("gone", 5);
    run("UPDATE photos SET deleted_at = 9 WHERE uuid = 'gone';"
        "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES"
        " ('live', 'original', 100, 'a'), ('gone', 'original', 50, 'b'), ('live', 'original-display', 7, 'c'),"
        " ('gone', 'original-preview', 3, 'd');");
    // The deleted photo's 50 bytes are missing from the sum for originals, which is 100 in one
    // file. original-preview has no line at all, because its only file belongs to that photo.
    EXPECT_EQ(
        queryTexts(dbGetConnection(), "SELECT kind || ' ' || files || ' ' || bytes FROM library_held ORDER BY kind"),
        (std::vector<std::string>{"original 1 100", "original-display 1 7"}));
}

}  // namespace
}  // namespace qz
