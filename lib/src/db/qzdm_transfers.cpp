// Transfers in transfers and transfer_batches, and the history setting in device_settings. Kinds,
// directions and outcomes are written by name and read back leniently; the triggers of transfers
// keep the transfer activity rows current.
#include "db/qzdm_transfers.h"

#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Stands in when there is no settings row, and in dmGetTransferHistoryDays also when the read
// fails.
constexpr int64_t kDefaultHistoryDays = 7;
// 86,400 seconds in microseconds, so finished_at and the time given to dmPruneTransfers must be in
// microseconds too.
constexpr int64_t kDayMicros = 86'400'000'000;

// These names are part of the row key (photo, kind, direction). If one changed, stored rows would
// no longer match, and a new attempt would add a second row beside the old one.
String kindName(TransferKind kind) {
    switch (kind) {
    case TransferKind::Thumbnail:
        return String("thumbnail");
    case TransferKind::Display:
        return String("display");
    default:
        return String("original");
    }
}

TransferKind kindFromName(std::string_view name) {
    if (name == "thumbnail")
        return TransferKind::Thumbnail;
    if (name == "display")
        return TransferKind::Display;
    return TransferKind::Original;
}

String directionName(TransferDirection direction) { return String(direction == TransferDirection::Up ? "up" : "down"); }

// An unknown text reads as Failed, not Active, so it never looks like a running transfer. This
// agrees with the deletes below, which remove whatever is not 'active'.
TransferOutcome outcomeFromName(std::string_view name) {
    if (name == "active")
        return TransferOutcome::Active;
    if (name == "done")
        return TransferOutcome::Done;
    return TransferOutcome::Failed;
}

// The stored day count, 7 without a settings row; empty when it cannot be read.
std::optional<int64_t> readHistoryDays() {
    // Stepping by hand keeps three results apart: a row, no row, and an error. dmPruneTransfers
    // needs the last two to differ.
    static thread_local DbCachedStatement select("SELECT transfer_history_days FROM device_settings WHERE id = 1;");
    auto run = select.run();
    switch (run.step()) {
    case DbStep::Row:
        return run.columnInt64(0);
    case DbStep::Done:
        return kDefaultHistoryDays;
    default:
        return std::nullopt;
    }
}

}  // namespace

// Display and preview renditions map to one kind, so for the same photo and direction they share
// one transfer row.
std::optional<TransferKind> dmTransferKindFor(std::string_view renditionKind) {
    if (renditionKind == "original-thumbnail")
        return TransferKind::Thumbnail;
    if (renditionKind == "original-display" || renditionKind == "original-preview")
        return TransferKind::Display;
    if (renditionKind == "original")
        return TransferKind::Original;
    return std::nullopt;
}

// On a conflict each field of the last attempt is reset, so a row that failed with a reason starts
// again as active, with no reason, 0 bytes done and no finish time.
bool dmBeginTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesTotal,
                     int64_t startedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'active', '', 0, ?, ?, 0) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET outcome = 'active', reason = '', bytes_done = 0, "
        "bytes_total = excluded.bytes_total, started_at = excluded.started_at, finished_at = 0;");
    return dmFinished(upsert.run()
                          .bindText(1, photoUuid)
                          .bindText(2, kindName(kind))
                          .bindText(3, directionName(direction))
                          .bindInt64(4, bytesTotal)
                          .bindInt64(5, startedAt));
}

// The outcome test makes a progress report that arrives after the finish or failure change
// nothing. A transfer without a row gets none here.
bool dmSetTransferProgress(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesDone,
                           int64_t bytesTotal) {
    static thread_local DbCachedStatement update(
        "UPDATE transfers SET bytes_done = ?, bytes_total = ? "
        "WHERE photo_uuid = ? AND kind = ? AND direction = ? AND outcome = 'active';");
    return dmFinished(update.run()
                          .bindInt64(1, bytesDone)
                          .bindInt64(2, bytesTotal)
                          .bindText(3, photoUuid)
                          .bindText(4, kindName(kind))
                          .bindText(5, directionName(direction)));
}

// In SQLite the right-hand sides of SET see the old row, so the CASE still tests the previous
// outcome although outcome is assigned first. Begun at 1000 and finished at 5000 gives 1000 to
// 5000. If the old row was already done or failed, both times become 5000, so an old start is not
// paired with a new end.
bool dmFinishTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytes,
                      int64_t finishedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'done', '', ?, ?, ?, ?) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET outcome = 'done', reason = '', "
        "bytes_done = excluded.bytes_done, bytes_total = excluded.bytes_total, "
        "started_at = CASE WHEN transfers.outcome = 'active' THEN transfers.started_at ELSE excluded.started_at END, "
        "finished_at = excluded.finished_at;");
    // The byte count is bound as both done and total, so a finished transfer reads as complete
    // even if the total announced at its start was different.
    return dmFinished(upsert.run()
                          .bindText(1, photoUuid)
                          .bindText(2, kindName(kind))
                          .bindText(3, directionName(direction))
                          .bindInt64(4, bytes)
                          .bindInt64(5, bytes)
                          .bindInt64(6, finishedAt)
                          .bindInt64(7, finishedAt));
}

// Started at 1000 and failed at 2000, a row holds 1000/2000. The same reason again at 3000 leaves
// both times, while another reason at 4000 makes them 4000/4000. A dmBeginTransfer in between
// makes the row active, so the next failure gets a new finish time even with the same reason. The
// conflict branch leaves the byte counts, which show how far the attempt got.
bool dmFailTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, std::string_view reason,
                    int64_t failedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'failed', ?, 0, 0, ?, ?) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET "
        "started_at = CASE WHEN transfers.outcome = 'active' OR (transfers.outcome = 'failed' AND "
        "transfers.reason = excluded.reason) THEN transfers.started_at ELSE excluded.started_at END, "
        "finished_at = CASE WHEN transfers.outcome = 'failed' AND transfers.reason = excluded.reason "
        "THEN transfers.finished_at ELSE excluded.finished_at END, "
        "outcome = 'failed', reason = excluded.reason;");
    return dmFinished(upsert.run()
                          .bindText(1, photoUuid)
                          .bindText(2, kindName(kind))
                          .bindText(3, directionName(direction))
                          .bindText(4, String(reason))
                          .bindInt64(5, failedAt)
                          .bindInt64(6, failedAt));
}

// Must run while nothing is being transferred, because it cannot tell a running transfer from an
// abandoned one. Start times and byte counts of the failed rows stay.
bool dmEndInterruptedTransfers(int64_t endedAt) {
    static thread_local DbCachedStatement failActive(
        "UPDATE transfers SET outcome = 'failed', reason = 'Interrupted', finished_at = ? WHERE outcome = 'active';");
    // Left-over bytes would make dmBeginTransferBatch take a pull for one in progress and hold
    // back the next batch start. The WHERE spares rows that are already zero.
    static thread_local DbCachedStatement resetProgress(
        "UPDATE pull_wanted SET bytes_done = 0, bytes_total = 0 WHERE bytes_done != 0 OR bytes_total != 0;");
    const bool failed = dmFinished(failActive.run().bindInt64(1, endedAt));
    DbStatement::Run reset = resetProgress.run();
    // dmFinished comes first in the test so that the reset is still run when the first update
    // failed.
    return dmFinished(reset) && failed;
}

// While the direction is busy the SELECT yields no row, so neither the insert nor the update
// happens. Downloads are also busy while a wanted pull that is not stopped is untried or has
// bytes; one with 2 attempts and 0 bytes does not count. Call it before dmBeginTransfer, whose
// active row would block it.
bool dmBeginTransferBatch(TransferDirection direction, int64_t startedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO transfer_batches (direction, started_at) SELECT ?1, ?2 "
        "WHERE NOT EXISTS (SELECT 1 FROM transfers WHERE direction = ?1 AND outcome = 'active') "
        "AND (?1 != 'down' OR NOT EXISTS ( SELECT 1 FROM pull_wanted WHERE outcome != 'stopped' "
        "AND (attempts = 0 OR bytes_done > 0))) "
        "ON CONFLICT(direction) DO UPDATE SET started_at = excluded.started_at;");
    return dmFinished(upsert.run().bindText(1, directionName(direction)).bindInt64(2, startedAt));
}

// Hides a failed read behind the default, so code that deletes by this setting has to use
// readHistoryDays instead.
int64_t dmGetTransferHistoryDays() { return readHistoryDays().value_or(kDefaultHistoryDays); }

bool dmSetTransferHistoryDays(int64_t days) {
    if (days < 0)
        return false;
    // A row made here stores '' as sync_level, which counts as no level stored. An existing row
    // keeps its level, since only the days are updated.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO device_settings (id, sync_level, transfer_history_days) VALUES (1, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET transfer_history_days = excluded.transfer_history_days;");
    return dmFinished(upsert.run().bindInt64(1, days));
}

bool dmPruneTransfers(int64_t now) {
    // A setting that cannot be read prunes nothing, rather than by a window the user did not choose.
    const auto days = readHistoryDays();
    if (!days)
        return false;
    // 0 days means keep for ever. Without this return the cutoff would be now, and the whole
    // finished history would go.
    if (*days < 1)
        return true;
    // A window reaching back before the epoch (a very long history) holds every transfer.
    int64_t window = 0;
    int64_t cutoff = 0;
    // Signed overflow is undefined in C++, so the built-ins report it instead. The product
    // overflows from 106,751,992 days up. With 7 days the window is 604,800,000,000, so a now of
    // 1,000,000,000,000 gives a cutoff of 395,200,000,000.
    if (__builtin_mul_overflow(*days, kDayMicros, &window) || __builtin_sub_overflow(now, window, &cutoff))
        return true;
    // Active rows have finished_at 0, which lies below a positive cutoff, so the outcome test is
    // what keeps them. A transfer finished exactly at the cutoff stays.
    static thread_local DbCachedStatement remove(
        "DELETE FROM transfers WHERE outcome != 'active' AND finished_at < ?;");
    return dmFinished(remove.run().bindInt64(1, cutoff));
}

bool dmClearTransferHistory() {
    static thread_local DbCachedStatement removeFinished("DELETE FROM transfers WHERE outcome != 'active';");
    // Clears only the time of the stop; the row and its 'stopped' outcome remain, so the pull is
    // still stopped.
    static thread_local DbCachedStatement forgetStops(
        "UPDATE pull_wanted SET last_attempt_at = 0 WHERE outcome = 'stopped' AND last_attempt_at != 0;");
    DbStatement::Run remove = removeFinished.run();
    // The result is kept rather than returned at once, so the second statement runs even if the
    // delete failed.
    const bool removed = dmFinished(remove);
    DbStatement::Run forget = forgetStops.run();
    return dmFinished(forget) && removed;
}

// Newest start first. Photo, kind and direction are the unique key, so using them to break ties
// gives rows with equal start times a fixed order.
std::vector<TransferT> dmGetTransfers() {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at "
        "FROM transfers ORDER BY started_at DESC, photo_uuid ASC, kind ASC, direction ASC;");
    DbStatement::Run run = select.run();
    return dmReadRows(run, [](const DbStatement::Run& row) {
        return TransferT{row.columnText(0),
                         kindFromName(row.columnText(1).view()),
                         row.columnText(2) == "up" ? TransferDirection::Up : TransferDirection::Down,
                         outcomeFromName(row.columnText(3).view()),
                         row.columnText(4),
                         row.columnInt64(5),
                         row.columnInt64(6),
                         row.columnInt64(7),
                         row.columnInt64(8)};
    });
}

}  // namespace qz
