// The wanted pulls in pull_wanted. Outcomes are written by name; every statement is a single one
// (the triggers of pull_wanted keep the transfer activity rows current).
#include "db/qzdm_pull_wanted.h"

#include <string_view>

#include "db/qzdm_pull_misses.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Keeps one row per photo in pull_wanted and moves it between waiting, failed and stopped. The
// writers are upserts or updates keyed by photo_uuid, and each decides in its own SQL which stored
// fields survive. Every read goes through PULL_WANTED_COLUMNS and readWant, which have to agree on
// column order. The two due lists take their timing and order from pull_misses, not from the
// want's own attempts or last_attempt_at. An existing row leaves the stopped state only through
// dmRequestOriginal or dmPutPullWantedBack; the other updates keep it.
const String WAITING("waiting");

// These words are compared as literals in the SQL below ('failed', 'stopped'), so a changed
// spelling here has to change there and in outcomeFromName too.
String outcomeName(PullOutcome outcome) {
    switch (outcome) {
    case PullOutcome::Failed:
        return String("failed");
    case PullOutcome::Stopped:
        return String("stopped");
    default:
        return WAITING;
    }
}

// Unknown text read as Waiting agrees with the queries, which test outcome != 'stopped' and so
// treat such a row as active as well. Reading it and writing it back with dmPutPullWantedBack
// stores "waiting" in its place.
PullOutcome outcomeFromName(std::string_view name) {
    if (name == "failed")
        return PullOutcome::Failed;
    if (name == "stopped")
        return PullOutcome::Stopped;
    return PullOutcome::Waiting;
}

#define PULL_WANTED_COLUMNS                                                                              \
    "SELECT photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, " \
    "last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested, listed_bytes "

// A want whose original may be asked for at the bound time: no try at it waits for a later one.
#define ORIGINAL_DUE                                                                                       \
    "NOT EXISTS (SELECT 1 FROM pull_misses m WHERE m.photo_uuid = pull_wanted.photo_uuid AND m.kind = " \
    "'original' AND m.next_try_at > ?) "

// Wants the least recently asked first, so that tries a few at a time go round them all: one never
// asked, then by when its original's last try ended without it (held or counted, that try's time;
// a pause or a wait for a file not there yet puts it later still), the oldest capture among equals.
#define ORIGINAL_LEAST_RECENTLY_ASKED                                                                    \
    "ORDER BY COALESCE((SELECT m.next_try_at FROM pull_misses m WHERE m.photo_uuid = pull_wanted.photo_uuid " \
    "AND m.kind = 'original'), 0), captured_at, photo_uuid "

// The indexes are positions in PULL_WANTED_COLUMNS, photo_uuid at 0 to listed_bytes at 12. A
// column put in the middle of that list shifts every later index here, and nothing checks it at
// compile time.
PullWantedT readWant(const DbStatement::Run& run) {
    PullWantedT want;
    want.photo_uuid = run.columnText(0);
    want.camera_uuid = run.columnText(1);
    want.stored_filename = run.columnText(2);
    want.camera_filename = run.columnText(3);
    want.captured_at = run.columnInt64(4);
    want.outcome = outcomeFromName(run.columnText(5).view());
    want.attempts = run.columnInt64(6);
    want.last_attempt_at = run.columnInt64(7);
    want.thumbnail_path = run.columnText(8);
    want.bytes_done = run.columnInt64(9);
    want.bytes_total = run.columnInt64(10);
    want.requested = run.columnInt64(11) != 0;
    want.listed_bytes = run.columnInt64(12);
    return want;
}

// Binds the fields that describe the wanted photo, photo_uuid to captured_at, as parameters 1 to 5.
DbStatement::Run& bindDescription(DbStatement::Run& run, const PullWantedT& want) {
    // Returning the run lets callers chain their own parameters from 6 on, so a statement that
    // uses this has to take these five columns as its first five placeholders.
    return run.bindText(1, want.photo_uuid)
        .bindText(2, want.camera_uuid)
        .bindText(3, want.stored_filename)
        .bindText(4, want.camera_filename)
        .bindInt64(5, want.captured_at);
}

}  // namespace

bool dmBeginPullWanted(const PullWantedT& want) {
    // The conflict branch leaves out outcome, attempts, last_attempt_at, thumbnail_path and
    // requested, so beginning a stopped want again does not restart it. With 5000 stored in
    // listed_bytes, a listed 0 leaves 5000 and a listed 6000 replaces it.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path, listed_bytes) VALUES (?, ?, ?, ?, ?, ?, 0, 0, '', ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET camera_uuid = excluded.camera_uuid, "
        "stored_filename = excluded.stored_filename, camera_filename = excluded.camera_filename, "
        "captured_at = excluded.captured_at, bytes_done = 0, bytes_total = 0, "
        "listed_bytes = CASE WHEN excluded.listed_bytes > 0 THEN excluded.listed_bytes ELSE pull_wanted.listed_bytes END;");
    // bindDescription takes the run by non-const reference, which a temporary cannot bind to,
    // hence the named variable.
    DbStatement::Run run = upsert.run();
    // WAITING reaches only a newly inserted row; want.outcome and want.attempts are not read here.
    return dmFinished(bindDescription(run, want).bindText(6, WAITING).bindInt64(7, want.listed_bytes));
}

bool dmSetPullWanted(const PullWantedT& want) {
    // The count comes from the row, not from want.attempts: a new row starts at 1, an existing one
    // gains 1. A stopped want with 2 attempts that gets a Failed result stays stopped but has 3
    // attempts and the new time. The describing fields are bound for the insert alone, so an
    // existing row keeps its own. Progress returns to 0 because the attempt it belonged to is
    // over.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET "
        "outcome = CASE WHEN pull_wanted.outcome = 'stopped' THEN pull_wanted.outcome ELSE excluded.outcome END, "
        "attempts = pull_wanted.attempts + 1, last_attempt_at = excluded.last_attempt_at, "
        "thumbnail_path = CASE WHEN excluded.thumbnail_path = '' THEN pull_wanted.thumbnail_path "
        "ELSE excluded.thumbnail_path END, bytes_done = 0, bytes_total = 0;");
    DbStatement::Run run = upsert.run();
    return dmFinished(bindDescription(run, want)
                          .bindText(6, outcomeName(want.outcome))
                          .bindInt64(7, want.last_attempt_at)
                          .bindText(8, want.thumbnail_path));
}

// Removes the row whatever its outcome and even when the user asked for it; dmClearPullUnrequested
// is the variant that spares requested wants.
bool dmClearPullWanted(const String& photoUuid) {
    static thread_local DbCachedStatement remove("DELETE FROM pull_wanted WHERE photo_uuid = ?;");
    return dmFinished(remove.run().bindText(1, photoUuid));
}

bool dmPutPullWantedBack(const PullWantedT& want) {
    // Unlike the other upserts this one keeps nothing of the stored row: a stopped outcome is
    // overwritten, attempts is copied without adding 1, and a listed_bytes of 0 or an empty
    // thumbnail path replaces what is there. The want passed in therefore has to be a complete one
    // read earlier. If the row was deleted meanwhile, the insert brings it back.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested, listed_bytes) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(photo_uuid) DO UPDATE SET "
        "camera_uuid = excluded.camera_uuid, stored_filename = excluded.stored_filename, "
        "camera_filename = excluded.camera_filename, captured_at = excluded.captured_at, outcome = excluded.outcome, "
        "attempts = excluded.attempts, last_attempt_at = excluded.last_attempt_at, "
        "thumbnail_path = excluded.thumbnail_path, bytes_done = excluded.bytes_done, "
        "bytes_total = excluded.bytes_total, requested = excluded.requested, listed_bytes = excluded.listed_bytes;");
    DbStatement::Run run = upsert.run();
    return dmFinished(bindDescription(run, want)
                          .bindText(6, outcomeName(want.outcome))
                          .bindInt64(7, want.attempts)
                          .bindInt64(8, want.last_attempt_at)
                          .bindText(9, want.thumbnail_path)
                          .bindInt64(10, want.bytes_done)
                          .bindInt64(11, want.bytes_total)
                          .bindInt64(12, want.requested ? 1 : 0)
                          .bindInt64(13, want.listed_bytes));
}

bool dmClearPullUnrequested(const String& photoUuid) {
    // The test of requested is part of the DELETE itself, so a request written just before it is
    // respected; reading the flag first and deleting afterwards would leave a gap between the two.
    static thread_local DbCachedStatement remove("DELETE FROM pull_wanted WHERE photo_uuid = ? AND requested = 0;");
    return dmFinished(remove.run().bindText(1, photoUuid));
}

bool dmClearPullWantedHeld() {
    // Looks only for a rendition row of kind 'original', so wants of any outcome go, requested and
    // stopped ones included.
    static thread_local DbCachedStatement remove(
        "DELETE FROM pull_wanted WHERE EXISTS (SELECT 1 FROM renditions r WHERE r.photo_uuid = "
        "pull_wanted.photo_uuid AND r.kind = 'original');");
    DbStatement::Run run = remove.run();
    return dmFinished(run);
}

std::vector<PullWantedT> dmGetPullDue(int64_t now, int32_t limit) {
    // The placeholder inside ORIGINAL_DUE comes before the one of LIMIT, so now is parameter 1 and
    // limit parameter 2. A miss with next_try_at 500 hides its want at 499 and lets it through at
    // 500. Failed wants are listed like waiting ones, since only 'stopped' is excluded.
    static thread_local DbCachedStatement select(
        PULL_WANTED_COLUMNS "FROM pull_wanted WHERE outcome != 'stopped' AND " ORIGINAL_DUE
                            ORIGINAL_LEAST_RECENTLY_ASKED "LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, now).bindInt64(2, limit), readWant);
}

// Changes the outcome alone: attempts, last_attempt_at and progress stay, whereas dmSetPullWanted
// also counts an attempt and resets the progress.
bool dmFailPullWanted(const String& photoUuid) {
    static thread_local DbCachedStatement update(
        "UPDATE pull_wanted SET outcome = 'failed' WHERE photo_uuid = ? AND outcome != 'stopped';");
    return dmFinished(update.run().bindText(1, photoUuid));
}

// Includes stopped wants and those not yet due. photo_uuid settles equal capture times, so the
// order is the same on each read.
std::vector<PullWantedT> dmGetPullWanted() {
    static thread_local DbCachedStatement select(PULL_WANTED_COLUMNS
                                                 "FROM pull_wanted ORDER BY captured_at ASC, photo_uuid ASC;");
    DbStatement::Run run = select.run();
    return dmReadRows(run, readWant);
}

std::optional<PullWantedT> dmGetPullWantedFor(const String& photoUuid) {
    static thread_local DbCachedStatement select(PULL_WANTED_COLUMNS "FROM pull_wanted WHERE photo_uuid = ?;");
    return dmReadRow(select.run().bindText(1, photoUuid), readWant);
}

// The arguments come in the opposite order to dmGetPullDue, limit before now. Both are integers,
// so swapped arguments would still compile.
std::vector<PullWantedT> dmGetPullRequested(int32_t limit, int64_t now) {
    static thread_local DbCachedStatement select(
        PULL_WANTED_COLUMNS "FROM pull_wanted WHERE requested = 1 AND outcome != 'stopped' AND " ORIGINAL_DUE
                            ORIGINAL_LEAST_RECENTLY_ASKED "LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, now).bindInt64(2, limit), readWant);
}

// The first statement selects from photos, so it writes nothing for a photo that is unknown here
// or deleted, or whose files are deleted. The second restarts a stopped want only when photos has
// no row at all, so a deleted photo's stopped want stays stopped and the answer is false. A
// stopped want with 4 attempts becomes waiting with 0; a failed one keeps its outcome and its 4
// attempts, and only its last_attempt_at returns to 0.
bool dmRequestOriginal(const String& photoUuid) {
    // A live photo whose files still exist somewhere gets a requested want, or its want is marked
    // requested and restarted when it was stopped.
    static thread_local DbCachedStatement want(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested) "
        "SELECT p.uuid, c.uuid, '', p.camera_filename, p.captured_at, ?, 0, 0, '', 0, 0, 1 "
        "FROM photos p JOIN cameras c ON c.id = p.camera_id "
        "WHERE p.uuid = ? AND p.deleted_at = 0 AND p.files_deleted_at = 0 "
        "ON CONFLICT(photo_uuid) DO UPDATE SET requested = 1, "
        "attempts = CASE WHEN pull_wanted.outcome = 'stopped' THEN 0 ELSE pull_wanted.attempts END, "
        "last_attempt_at = CASE WHEN pull_wanted.outcome IN ('stopped', 'failed') THEN 0 "
        "ELSE pull_wanted.last_attempt_at END, "
        "outcome = CASE WHEN pull_wanted.outcome = 'stopped' THEN excluded.outcome ELSE pull_wanted.outcome END;");
    // A stopped want of a photo this library has no row for (known only from the server) restarts.
    static thread_local DbCachedStatement restart(
        "UPDATE pull_wanted SET outcome = ?, attempts = 0, last_attempt_at = 0 "
        "WHERE photo_uuid = ? AND outcome = 'stopped' "
        "AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.uuid = pull_wanted.photo_uuid);");
    // The user's retry makes the photo's copies that wait out a pause due at once too.
    static thread_local DbCachedStatement copiesDue("UPDATE rendition_failures SET due_at = 0 WHERE photo_uuid = ?;");
    // Resetting the want alone would not bring the download forward, because the due lists go by
    // pull_misses; dmMakePullMissesDue covers that part. The first step that fails ends the call
    // with false.
    if (!dmFinished(want.run().bindText(1, WAITING).bindText(2, photoUuid)) ||
        !dmFinished(restart.run().bindText(1, WAITING).bindText(2, photoUuid)) ||
        !dmFinished(copiesDue.run().bindText(1, photoUuid)) || !dmMakePullMissesDue(photoUuid))
        return false;
    // The statements also succeed when they match no photo or want, so the row is read back to
    // learn whether an active want exists.
    const auto now = dmGetPullWantedFor(photoUuid);
    return now && now->outcome != PullOutcome::Stopped;
}

bool dmStopPullWanted(const String& photoUuid, int64_t stoppedAt) {
    // Clearing requested means the user's earlier wish does not outlive the stop. The count of
    // attempts stays until dmRequestOriginal sets it to 0.
    static thread_local DbCachedStatement update(
        "UPDATE pull_wanted SET outcome = 'stopped', requested = 0, last_attempt_at = ? WHERE photo_uuid = ?;");
    return dmFinished(update.run().bindInt64(1, stoppedAt).bindText(2, photoUuid));
}

bool dmStopAllPullWanted(int64_t stoppedAt) {
    // The condition preserves the time of earlier stops: a want stopped at 100 still says 100
    // after a stop of all at 200, while dmStopPullWanted would write 200.
    static thread_local DbCachedStatement update(
        "UPDATE pull_wanted SET outcome = 'stopped', requested = 0, last_attempt_at = ? WHERE outcome != 'stopped';");
    return dmFinished(update.run().bindInt64(1, stoppedAt));
}

bool dmSetPullProgress(const String& photoUuid, int64_t bytesDone, int64_t bytesTotal) {
    // A plain update, so a progress report that arrives after the want was cleared does not create
    // it again.
    static thread_local DbCachedStatement update(
        "UPDATE pull_wanted SET bytes_done = ?, bytes_total = ? WHERE photo_uuid = ?;");
    return dmFinished(update.run().bindInt64(1, bytesDone).bindInt64(2, bytesTotal).bindText(3, photoUuid));
}

}  // namespace qz
