// The capture_sessions table and the current session in device_settings. A new session is
// numbered, inserted and made current in one immediate transaction, so two sessions opened at
// once never share a number and a failure leaves neither the session nor the current one changed.
#include "db/qzdm_sessions.h"

#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Reads uuid, number, name, photographer, started_at, deleted_at.
CaptureSessionT readSession(const DbStatement::Run& run) {
    // Columns are taken by position, so the SELECTs in dmGetSession, dmGetSessions and
    // dmGetCurrentSession must keep this exact order.
    return CaptureSessionT{run.columnText(0), static_cast<uint32_t>(run.columnInt64(1)), run.columnText(2),
                           run.columnText(3), run.columnInt64(4), run.columnInt64(5)};
}

// Stores the current session, inside the transaction when one is given. It creates the
// device_settings row when missing, whose sync_level '' reads as no stored level.
bool storeCurrentSession(const String& uuid, DbTransaction* transaction) {
    // Everything here lives in the row with id 1. On conflict only session_uuid changes, so a sync
    // level stored by dmSetSyncLevel survives.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET session_uuid = excluded.session_uuid;");
    // dmInsertSession passes its transaction so that the new session and the switch to it commit
    // together; dmSetCurrentSession passes none.
    DbStatement::Run run = transaction ? upsert.run(*transaction) : upsert.run();
    return dmFinished(run.bindText(1, uuid));
}

}  // namespace

std::optional<String> dmInsertSession(const CaptureSessionT& session) {
    DbTransaction transaction(dbGetConnection());
    uint32_t number = session.number;
    if (number == 0) {
        // Deleted sessions count too: with 1, 2 and a deleted 3 the next number is 4. An empty
        // table gives 0 + 1 = 1.
        static thread_local DbCachedStatement next("SELECT COALESCE(MAX(number), 0) + 1 FROM capture_sessions;");
        DbStatement::Run run = next.run(transaction);
        number = static_cast<uint32_t>(dmReadInt64(run).value_or(1));
    }
    // Only a session without a uuid becomes current; one that brings its own uuid is stored and
    // the current session stays as it was.
    const bool madeHere = session.uuid.empty();
    const String uuid = madeHere ? uuidV7() : session.uuid;
    // deleted_at and synced_at are not written here, so they take the table's defaults, and a
    // deleted_at set in `session` is not stored. A uuid already present makes the insert fail,
    // because uuid is unique.
    static thread_local DbCachedStatement insert(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES (?, ?, ?, ?, ?);");
    if (!dmFinished(insert.run(transaction)
                        .bindText(1, uuid)
                        .bindInt64(2, number)
                        .bindText(3, session.name)
                        .bindText(4, session.photographer)
                        .bindInt64(5, session.started_at)))
        return std::nullopt;
    if (madeHere && !storeCurrentSession(uuid, &transaction))
        return std::nullopt;
    // Both writes last only from here on; the returns above leave before the commit.
    if (!transaction.commit())
        return std::nullopt;
    return uuid;
}

bool dmApplyServerSession(const CaptureSessionT& session) {
    // synced_at is set only for a new row and left out of the update, so a change still waiting to
    // be sent keeps waiting. A session deleted here at 500 and unsent, merged with a server copy
    // whose deleted_at is 0, keeps 500 and stays unsent.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at, deleted_at, synced_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(uuid) DO UPDATE SET number = excluded.number, "
        "name = excluded.name, photographer = excluded.photographer, started_at = excluded.started_at, "
        "deleted_at = MAX(capture_sessions.deleted_at, excluded.deleted_at);");
    return dmFinished(upsert.run()
                          .bindText(1, session.uuid)
                          .bindInt64(2, session.number)
                          .bindText(3, session.name)
                          .bindText(4, session.photographer)
                          .bindInt64(5, session.started_at)
                          .bindInt64(6, session.deleted_at)
                          .bindInt64(7, session.started_at));
}

std::optional<CaptureSessionT> dmGetSession(const String& uuid) {
    static thread_local DbCachedStatement select(
        "SELECT uuid, number, name, photographer, started_at, deleted_at FROM capture_sessions WHERE uuid = ?;");
    return dmReadRow(select.run().bindText(1, uuid), readSession);
}

std::optional<String> dmGetSessionUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT uuid FROM capture_sessions WHERE id = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

std::vector<CaptureSessionT> dmGetSessions() {
    // Of sessions with the same start, the one with the higher row id comes first.
    static thread_local DbCachedStatement select(
        "SELECT uuid, number, name, photographer, started_at, deleted_at FROM capture_sessions "
        "WHERE deleted_at = 0 ORDER BY started_at DESC, id DESC;");
    // The run needs a name because dmReadRows takes a non-const reference, which a temporary
    // cannot bind to; queries with parameters pass on the reference that the bind call returns.
    DbStatement::Run run = select.run();
    return dmReadRows(run, readSession);
}

std::optional<CaptureSessionT> dmGetCurrentSession() {
    // Deleting a session leaves its uuid in device_settings, so the deleted_at test is what stops
    // it from being current. A uuid that matches no session joins to nothing and also gives empty.
    static thread_local DbCachedStatement select(
        "SELECT s.uuid, s.number, s.name, s.photographer, s.started_at, s.deleted_at FROM device_settings d "
        "JOIN capture_sessions s ON s.uuid = d.session_uuid WHERE d.id = 1 AND s.deleted_at = 0;");
    DbStatement::Run run = select.run();
    return dmReadRow(run, readSession);
}

bool dmSetCurrentSession(const String& uuid) {
    // The check and the store are not one transaction; should the session be deleted in between,
    // dmGetCurrentSession still filters it out.
    if (!uuid.empty()) {
        const std::optional<CaptureSessionT> session = dmGetSession(uuid);
        if (!session || session->deleted_at != 0)
            return false;
    }
    return storeCurrentSession(uuid, nullptr);
}

bool dmDeleteSession(const String& uuid, int64_t time) {
    // The time is bound twice, as the new value and for the comparison. A live session has 0, so
    // any positive time deletes it; one deleted at 500 ignores 400 and 500, which also keeps it
    // from being sent again for nothing, while 600 is stored and queues it.
    static thread_local DbCachedStatement update(
        "UPDATE capture_sessions SET deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > deleted_at;");
    return dmFinished(update.run().bindInt64(1, time).bindText(2, uuid).bindInt64(3, time));
}

std::vector<String> dmGetUnsyncedSessionUuids() {
    // Deleted sessions are not filtered out, since a deletion has to reach the server as well.
    static thread_local DbCachedStatement select("SELECT uuid FROM capture_sessions WHERE synced_at = 0 ORDER BY id;");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

bool dmSessionNeedsSync(const String& uuid) {
    static thread_local DbCachedStatement select("SELECT synced_at FROM capture_sessions WHERE uuid = ?;");
    // A missing session or a failed read gives an empty optional, which never equals 0, so both
    // read as nothing to send.
    return dmUnsent(select.run().bindText(1, uuid));
}

bool dmMarkSessionSynced(const String& uuid, int64_t time) {
    // RETURNING is what reveals a missing session: a plain UPDATE finishes the same way whether or
    // not it matched a row.
    static thread_local DbCachedStatement update(
        "UPDATE capture_sessions SET synced_at = ? WHERE uuid = ? RETURNING uuid;");
    return dmGotRow(update.run().bindInt64(1, time).bindText(2, uuid));
}

bool dmClearSessionSyncState() {
    // Without a WHERE this covers deleted sessions too, so dmGetUnsyncedSessionUuids lists every
    // session afterwards.
    static thread_local DbCachedStatement update("UPDATE capture_sessions SET synced_at = 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

}  // namespace qz
