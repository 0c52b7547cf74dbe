// The nodes table: one row per device, created on the device's first start and updated on each
// later one; first_seen_at is written once and never replaced.
#include "db/qzdm_nodes.h"

#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Reads the columns uuid, name, platform, app_version, first_seen_at, last_seen_at.
NodeT readNode(const DbStatement::Run& run) {
    // The positions follow the SELECT lists of dmGetNode and dmListNodes, which name the same six
    // columns in the same order. A column added or moved in one list has to change in the other
    // and here too.
    return NodeT{run.columnText(0), run.columnText(1), run.columnText(2),
                 run.columnText(3), run.columnInt64(4), run.columnInt64(5)};
}

}  // namespace

bool dmRegisterNode(const NodeT& node) {
    // Each thread builds its own cached statement on its first call and keeps it for later ones,
    // so no two threads bind values into the same object.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name, "
        "platform = excluded.platform, app_version = excluded.app_version, last_seen_at = excluded.last_seen_at;");
    // The first-seen time is bound on every call but takes effect only when the row is new. A node
    // stored with first_seen_at 100 and registered again with both times 500 ends with
    // first_seen_at 100 and last_seen_at 500.
    return dmFinished(upsert.run()
                          .bindText(1, node.uuid)
                          .bindText(2, node.name)
                          .bindText(3, node.platform)
                          .bindText(4, node.app_version)
                          .bindInt64(5, node.first_seen_at)
                          .bindInt64(6, node.last_seen_at));
}

// This is a plain UPDATE, so unlike dmRegisterNode it never creates a node.
bool dmTouchNode(const String& uuid, int64_t lastSeenAt) {
    static thread_local DbCachedStatement update("UPDATE nodes SET last_seen_at = ? WHERE uuid = ?;");
    // The values are bound in the order of the placeholders, time before uuid, which is the
    // reverse of the parameters.
    return dmFinished(update.run().bindInt64(1, lastSeenAt).bindText(2, uuid));
}

std::optional<NodeT> dmGetNode(const String& uuid) {
    static thread_local DbCachedStatement select(
        "SELECT uuid, name, platform, app_version, first_seen_at, last_seen_at FROM nodes WHERE uuid = ?;");
    return dmReadRow(select.run().bindText(1, uuid), readNode);
}

std::optional<String> dmGetNodeUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT uuid FROM nodes WHERE id = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

std::vector<NodeT> dmListNodes() {
    // The row id settles equal last-seen times, so the order stays the same from call to call.
    static thread_local DbCachedStatement select(
        "SELECT uuid, name, platform, app_version, first_seen_at, last_seen_at FROM nodes "
        "ORDER BY last_seen_at DESC, id ASC;");
    DbStatement::Run run = select.run();
    return dmReadRows(run, readNode);
}

}  // namespace qz
