// The library row (id 1). Every operation but the relay flag's first ensures the row, which creates
// it with a fresh node uuid the first time and changes nothing afterwards; the binding is written
// only while the stored account is empty. The relay flag only follows a row sync has made.
#include "db/qzdm_library.h"

#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Inside the transaction when one is given.
bool ensureLibraryRow(DbTransaction* transaction) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO library (id, node_uuid) VALUES (1, ?) ON CONFLICT(id) DO NOTHING;");
    DbStatement::Run run = transaction ? insert.run(*transaction) : insert.run();
    return dmFinished(run.bindText(1, uuidV7()));
}

}  // namespace

std::string_view dmSyncStateName(SyncState state) {
    switch (state) {
    case SyncState::On:
        return "on";
    case SyncState::Unauthorized:
        return "unauthorized";
    case SyncState::OtherAccount:
        return "other_account";
    default:
        return "off";
    }
}

std::optional<String> dmLibraryNodeUuid() {
    if (!ensureLibraryRow(nullptr))
        return std::nullopt;
    static thread_local DbCachedStatement select("SELECT node_uuid FROM library WHERE id = 1;");
    DbStatement::Run run = select.run();
    return dmReadText(run);
}

LibraryBinding dmBindLibrary(const String& server, const String& accountId) {
    DbTransaction transaction(dbGetConnection());
    if (!ensureLibraryRow(&transaction))
        return LibraryBinding::Failed;
    {
        static thread_local DbCachedStatement select("SELECT server, account_id FROM library WHERE id = 1;");
        DbStatement::Run run = select.run(transaction);
        if (run.step() != DbStep::Row)
            return LibraryBinding::Failed;
        if (!run.columnText(1).empty()) {
            // Already bound: nothing is written, and the transaction rolls back as it ends.
            const bool same = run.columnText(0) == server && run.columnText(1) == accountId;
            return same ? LibraryBinding::SameAccount : LibraryBinding::OtherAccount;
        }
    }
    static thread_local DbCachedStatement update("UPDATE library SET server = ?, account_id = ? WHERE id = 1;");
    if (!dmFinished(update.run(transaction).bindText(1, server).bindText(2, accountId)))
        return LibraryBinding::Failed;
    return transaction.commit() ? LibraryBinding::Bound : LibraryBinding::Failed;
}

bool dmSetSyncState(SyncState state) {
    // A library without its row reads as "off": storing "off" there writes nothing.
    if (state == SyncState::Off) {
        static thread_local DbCachedStatement exists("SELECT EXISTS (SELECT 1 FROM library WHERE id = 1);");
        DbStatement::Run run = exists.run();
        if (dmReadInt64(run) == std::optional<int64_t>(0))
            return true;
    }
    if (!ensureLibraryRow(nullptr))
        return false;
    static thread_local DbCachedStatement update(
        "UPDATE library SET sync_state = ? WHERE id = 1 AND sync_state != ?;");
    const String name(dmSyncStateName(state));
    return dmFinished(update.run().bindText(1, name).bindText(2, name));
}

bool dmSetRelayConnected(bool connected) {
    static thread_local DbCachedStatement update(
        "UPDATE library SET relay_connected = ? WHERE id = 1 AND relay_connected != ?;");
    return dmFinished(update.run().bindInt64(1, connected ? 1 : 0).bindInt64(2, connected ? 1 : 0));
}

}  // namespace qz
