// The tags table. Every operation is one statement, so the spelling lookup and the insert are one
// atomic change; keys are computed in SQL by casefold, the same folding as the table's key.
#include "db/qzdm_tags.h"

#include "core/qzcore_text.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// The limit counts code points, not bytes, so 64 characters of three bytes each, 192 bytes in all,
// still pass.
constexpr size_t kMaxTagCharacters = 64;

// Matches the space and the range from tab to carriage return (0x09 to 0x0D). Testing single bytes
// cannot cut a UTF-8 character in half, since the bytes of a multi-byte character are all 0x80 or
// above.
bool isTrimmedByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A C0 control, DEL, or a C1 control (U+0080 to U+009F, encoded C2 80 to C2 9F).
bool hasControlCharacter(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a byte such as C2 would be negative where char is signed, and the test
        // against 0x20 would take it for a control.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which is right only for valid
// UTF-8. C3 A9 counts as one; a letter followed by a combining accent counts as two.
size_t countCodePoints(std::string_view text) {
    size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The column order here must match the select lists of dmGetTagByRowid and dmGetUnsyncedTags.
TagT readTag(const DbStatement::Run& run) {
    return TagT{static_cast<TagTarget>(run.columnInt64(0)), run.columnText(1), run.columnText(2),
                run.columnInt64(3), run.columnInt64(4)};
}

// Runs one of the two add statements, bound (target, target uuid, text, time).
bool addTag(DbCachedStatement& insert, TagTarget target, const String& targetUuid, const String& tag,
            int64_t time) {
    return dmFinished(insert.run()
                          .bindInt64(1, static_cast<int64_t>(target))
                          .bindText(2, targetUuid)
                          .bindText(3, tag)
                          .bindInt64(4, time));
}

}  // namespace

// Trimming comes first, so the checks see only what would be stored: " Beach\n" gives "Beach",
// while "a\tb" is refused because its inner tab is a control character.
std::optional<String> dmTagText(std::string_view text) {
    while (!text.empty() && isTrimmedByte(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmedByte(text.back()))
        text.remove_suffix(1);
    if (text.empty() || !isUtf8(text) || hasControlCharacter(text))
        return std::nullopt;
    // Counted after the isUtf8 test, which countCodePoints relies on.
    if (countCodePoints(text) > kMaxTagCharacters)
        return std::nullopt;
    return String(text);
}

// The COALESCE looks for the key on every target, removed rows included: with "Beach" anywhere in
// the table, adding "beach" to a new target stores "Beach". On a conflict a live row is left
// alone. A row removed at 200 ignores an add at 200 and comes back with one at 201, marked unsent
// by synced_at = 0.
bool dmAddTag(TagTarget target, const String& targetUuid, const String& tag, int64_t time) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (?1, ?2, "
        "COALESCE((SELECT tag FROM tags WHERE tag_key = casefold(?3) LIMIT 1), ?3), casefold(?3), ?4) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET created_at = excluded.created_at, synced_at = 0 "
        "WHERE tags.deleted_at != 0 AND excluded.created_at > tags.deleted_at;");
    return addTag(insert, target, targetUuid, tag, time);
}

// Differs from dmAddTag only in the conflict branch. For a row created at 100 and removed at 300,
// an add at 250 sets created_at to MAX(250, 301) = 301, which makes it live again. A live row
// fails the WHERE and keeps its synced_at.
bool dmAddTagNow(TagTarget target, const String& targetUuid, const String& tag, int64_t time) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (?1, ?2, "
        "COALESCE((SELECT tag FROM tags WHERE tag_key = casefold(?3) LIMIT 1), ?3), casefold(?3), ?4) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET "
        "created_at = MAX(excluded.created_at, tags.deleted_at + 1), synced_at = 0 "
        "WHERE tags.created_at <= tags.deleted_at;");
    return addTag(insert, target, targetUuid, tag, time);
}

// For a row created at 500, a removal at 400 stamps MAX(400, 501) = 501. Only a live row matches,
// so removing twice neither moves deleted_at nor marks the row unsent again, and a missing tag
// gets no row.
bool dmRemoveTag(TagTarget target, const String& targetUuid, const String& tag, int64_t time) {
    static thread_local DbCachedStatement update(
        "UPDATE tags SET deleted_at = MAX(?, created_at + 1), synced_at = 0 WHERE target = ? AND target_uuid = ? "
        "AND tag_key = casefold(?) AND created_at > deleted_at;");
    return dmFinished(update.run()
                          .bindInt64(1, time)
                          .bindInt64(2, static_cast<int64_t>(target))
                          .bindText(3, targetUuid)
                          .bindText(4, tag));
}

// A new row gets a synced_at of at least 1, so it is not listed as unsent. In a merge, local
// 100/200 (created/deleted) and server 300/0 give 300/200, which is live. The spelling becomes the
// server's, and a local change not yet sent stays marked.
bool dmApplyServerTag(const TagT& tag) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at) "
        "VALUES (?1, ?2, ?3, casefold(?3), ?4, ?5, MAX(?4, ?5, 1)) "
        "ON CONFLICT(target, target_uuid, tag_key) DO UPDATE SET tag = excluded.tag, "
        "created_at = MAX(tags.created_at, excluded.created_at), "
        "deleted_at = MAX(tags.deleted_at, excluded.deleted_at);");
    return dmFinished(upsert.run()
                          .bindInt64(1, static_cast<int64_t>(tag.target))
                          .bindText(2, tag.target_uuid)
                          .bindText(3, tag.tag)
                          .bindInt64(4, tag.created_at)
                          .bindInt64(5, tag.deleted_at));
}

// The copies take the given time as created_at, not that of the source. The WHERE also matters to
// the parser: after INSERT ... SELECT, SQLite needs one to read ON CONFLICT as an upsert and not
// as a join condition.
bool dmCopyTags(TagTarget fromTarget, const String& fromUuid, TagTarget toTarget, const String& toUuid,
                int64_t time) {
    static thread_local DbCachedStatement copy(
        "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) SELECT ?, ?, tag, tag_key, ? FROM tags "
        "WHERE target = ? AND target_uuid = ? AND created_at > deleted_at "
        "ON CONFLICT(target, target_uuid, tag_key) DO NOTHING;");
    // The plain placeholders are bound in text order: destination, time, then source.
    return dmFinished(copy.run()
                          .bindInt64(1, static_cast<int64_t>(toTarget))
                          .bindText(2, toUuid)
                          .bindInt64(3, time)
                          .bindInt64(4, static_cast<int64_t>(fromTarget))
                          .bindText(5, fromUuid));
}

std::vector<String> dmGetTags(TagTarget target, const String& targetUuid) {
    static thread_local DbCachedStatement select(
        "SELECT tag FROM tags WHERE target = ? AND target_uuid = ? AND created_at > deleted_at ORDER BY tag_key;");
    return dmReadTexts(select.run().bindInt64(1, static_cast<int64_t>(target)).bindText(2, targetUuid));
}

// Has no live filter, so a removed tag is returned too, with its deleted_at.
std::optional<TagT> dmGetTagByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select(
        "SELECT target, target_uuid, tag, created_at, deleted_at FROM tags WHERE rowid = ?;");
    return dmReadRow(select.run().bindInt64(1, rowid), readTag);
}

// Removed rows are listed as well, since a removal has to reach the server like an add.
std::vector<int64_t> dmGetUnsyncedTagRowids() {
    static thread_local DbCachedStatement select("SELECT rowid FROM tags WHERE synced_at = 0 ORDER BY rowid;");
    DbStatement::Run run = select.run();
    return dmReadInt64s(run);
}

bool dmTagNeedsSync(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT synced_at FROM tags WHERE rowid = ?;");
    return dmUnsent(select.run().bindInt64(1, rowid));
}

std::vector<TagT> dmGetUnsyncedTags() {
    static thread_local DbCachedStatement select(
        "SELECT target, target_uuid, tag, created_at, deleted_at FROM tags WHERE synced_at = 0 ORDER BY rowid;");
    DbStatement::Run run = select.run();
    return dmReadRows(run, readTag);
}

// An update that matches nothing still finishes without error, so RETURNING is what shows that the
// tag exists. The time must not be 0, which would leave the row unsent.
bool dmMarkTagSynced(TagTarget target, const String& targetUuid, const String& tag, int64_t time) {
    static thread_local DbCachedStatement update(
        "UPDATE tags SET synced_at = ? WHERE target = ? AND target_uuid = ? AND tag_key = casefold(?) RETURNING tag;");
    return dmGotRow(update.run()
                        .bindInt64(1, time)
                        .bindInt64(2, static_cast<int64_t>(target))
                        .bindText(3, targetUuid)
                        .bindText(4, tag));
}

// Touches removed rows too, so the next dmGetUnsyncedTags returns the whole table.
bool dmClearTagSyncState() {
    static thread_local DbCachedStatement update("UPDATE tags SET synced_at = 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

}  // namespace qz
