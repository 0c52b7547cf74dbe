// The sync level in device_settings and the pull cursors in pull_cursors. Levels are written by
// their names and read back strictly: a text that is none of the five names is no level.
#include "db/qzdm_sync_level.h"

#include <array>
#include <utility>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// These texts are what the database stores: if one is renamed, a level saved under the old text
// reads back as no level. The first entry is also the fallback of dmSyncLevelName.
constexpr std::array<std::pair<SyncLevel, std::string_view>, 5> LEVEL_NAMES{{
    {SyncLevel::Ingest, "ingest"},
    {SyncLevel::Library, "library"},
    {SyncLevel::Thumbnails, "thumbnails"},
    {SyncLevel::Display, "display"},
    {SyncLevel::Originals, "originals"},
}};

}  // namespace

std::string_view dmSyncLevelName(SyncLevel level) {
    for (const auto& [value, name] : LEVEL_NAMES)
        if (value == level)
            return name;
    // Reached only for a value that is none of the five, such as one cast from an integer.
    return LEVEL_NAMES[0].second;
}

std::optional<SyncLevel> dmSyncLevelFromName(std::string_view name) {
    for (const auto& [value, levelName] : LEVEL_NAMES)
        if (levelName == name)
            return value;
    return std::nullopt;
}

std::optional<SyncLevel> dmGetSyncLevel() {
    static thread_local DbCachedStatement select("SELECT sync_level FROM device_settings WHERE id = 1;");
    DbStatement::Run run = select.run();
    const std::optional<String> name = dmReadText(run);
    // Empty for a missing row, a failed read or an unknown name, including the '' that
    // storeCurrentSession writes when it makes the row first.
    return name ? dmSyncLevelFromName(name->view()) : std::nullopt;
}

bool dmSetSyncLevel(SyncLevel level) {
    // On conflict only sync_level changes, so the current session kept in the same row is left
    // alone.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO device_settings (id, sync_level) VALUES (1, ?) "
        "ON CONFLICT(id) DO UPDATE SET sync_level = excluded.sync_level;");
    return dmFinished(upsert.run().bindText(1, String(dmSyncLevelName(level))));
}

// Empty when no cursor is stored for this server and kind, or when the read failed.
std::optional<String> dmGetPullCursor(const String& server, const String& kind) {
    static thread_local DbCachedStatement select("SELECT cursor FROM pull_cursors WHERE server = ? AND kind = ?;");
    return dmReadText(select.run().bindText(1, server).bindText(2, kind));
}

bool dmSetPullCursor(const String& server, const String& kind, const String& cursor) {
    // Cursors are kept for one server at a time. After a cursor is stored for server B, those of
    // server A are gone, so a return to A finds none; B's cursors of other kinds stay.
    static thread_local DbCachedStatement deleteOthers("DELETE FROM pull_cursors WHERE server != ?;");
    static thread_local DbCachedStatement upsert(
        "INSERT INTO pull_cursors (server, kind, cursor) VALUES (?, ?, ?) "
        "ON CONFLICT(server, kind) DO UPDATE SET cursor = excluded.cursor;");
    // One transaction covers both statements, so the old server's cursors do not disappear without
    // the new one being stored in the same commit.
    DbTransaction transaction(dbGetConnection());
    deleteOthers.run(transaction).bindText(1, server).step();
    upsert.run(transaction).bindText(1, server).bindText(2, kind).bindText(3, cursor).step();
    return transaction.commit();
}

}  // namespace qz
