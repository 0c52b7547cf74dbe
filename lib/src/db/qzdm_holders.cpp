// Holder checks in holder_checks and the holders of each answer in photo_holders, in answer order.
// Answers and failures replace a photo's holders inside one transaction.
#include "db/qzdm_holders.h"

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Runs inside the caller's transaction, so the old holders vanish only if the caller's new state
// is committed too. The step's result is not read here; callers report the outcome of commit().
void deleteHolders(DbTransaction& transaction, const String& photoUuid) {
    static thread_local DbCachedStatement remove("DELETE FROM photo_holders WHERE photo_uuid = ?;");
    remove.run(transaction).bindText(1, photoUuid).step();
}

}  // namespace

// Asking again reopens an answered or failed check by resetting answered_at to 0. The holders of
// the previous answer stay listed until the next answer or failure replaces them.
bool dmAskHolders(const String& photoUuid, int64_t askedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO holder_checks (photo_uuid, asked_at) VALUES (?, ?) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET asked_at = excluded.asked_at, answered_at = 0, failed = 0;");
    return dmFinished(upsert.run().bindText(1, photoUuid).bindInt64(2, askedAt));
}

// A failed check has answered_at set and so is not listed; it returns only when dmAskHolders
// resets it. The id settles the order of checks asked at the same time.
std::vector<String> dmGetUnansweredHolderChecks() {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid FROM holder_checks WHERE answered_at = 0 ORDER BY asked_at, id;");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

bool dmSetHolders(const String& photoUuid, std::span<const PhotoHolderT> holders, int64_t answeredAt) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO photo_holders (photo_uuid, kind, position, device_id, name, live, is_you, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    // An existing check keeps its asked_at. Without one, a row is created with answeredAt as both
    // times. Pass a nonzero answeredAt, since 0 would leave the check counted as unanswered.
    static thread_local DbCachedStatement answer(
        "INSERT INTO holder_checks (photo_uuid, asked_at, answered_at) VALUES (?, ?, ?) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET answered_at = excluded.answered_at, failed = 0;");
    DbTransaction transaction(dbGetConnection());
    // Old rows go first, so holders missing from the new answer do not linger. An empty span is a
    // valid answer: it leaves no holders and the check answered.
    deleteHolders(transaction, photoUuid);
    for (size_t position = 0; position < holders.size(); ++position) {
        const PhotoHolderT& holder = holders[position];
        // The index in the span is stored as position, which dmListHolders sorts by to give back
        // the answer's order.
        insert.run(transaction)
            .bindText(1, photoUuid)
            .bindText(2, holder.kind)
            .bindInt64(3, static_cast<int64_t>(position))
            .bindText(4, holder.device_id)
            .bindText(5, holder.name)
            .bindInt64(6, holder.live)
            .bindInt64(7, holder.is_you)
            .bindInt64(8, holder.last_seen_at)
            .step();
    }
    answer.run(transaction).bindText(1, photoUuid).bindInt64(2, answeredAt).bindInt64(3, answeredAt).step();
    return transaction.commit();
}

// A failure also counts as answered, which takes the photo off the unanswered list, and it drops
// holders from an earlier answer. A later dmSetHolders clears the failed flag.
bool dmFailHolderCheck(const String& photoUuid, int64_t answeredAt) {
    static thread_local DbCachedStatement fail(
        "INSERT INTO holder_checks (photo_uuid, asked_at, answered_at, failed) VALUES (?, ?, ?, 1) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET answered_at = excluded.answered_at, failed = 1;");
    DbTransaction transaction(dbGetConnection());
    deleteHolders(transaction, photoUuid);
    fail.run(transaction).bindText(1, photoUuid).bindInt64(2, answeredAt).bindInt64(3, answeredAt).step();
    return transaction.commit();
}

bool dmClearHolderChecks() {
    static thread_local DbCachedStatement removeHolders("DELETE FROM photo_holders;");
    static thread_local DbCachedStatement removeChecks("DELETE FROM holder_checks;");
    // One transaction for both tables, so holders are not left behind without their checks or the
    // reverse.
    DbTransaction transaction(dbGetConnection());
    removeHolders.run(transaction).step();
    removeChecks.run(transaction).step();
    return transaction.commit();
}

// An empty list does not tell an answer without holders from a failed or still unanswered check;
// that state is in holder_checks.
std::vector<PhotoHolderT> dmListHolders(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT kind, device_id, name, live, is_you, last_seen_at FROM photo_holders WHERE photo_uuid = ? "
        "ORDER BY position;");
    return dmReadRows(select.run().bindText(1, photoUuid), [](const DbStatement::Run& row) {
        return PhotoHolderT{row.columnText(0),       row.columnText(1),       row.columnText(2),
                            row.columnInt64(3) != 0, row.columnInt64(4) != 0, row.columnInt64(5)};
    });
}

}  // namespace qz
