// Import sources in import_sources and their objects in import_objects. Every write that moves a
// source's listing counter does so in the same transaction as the object rows it stamps, so the
// counter and the objects' changed values always agree.
#include "db/qzdm_imports.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/qzcore_format.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Ten seconds in microseconds, allowed on either side of a capture time. dmFindImportedPhoto uses
// it with inclusive bounds, so 1'000'000'000 matches stored times from 990'000'000 to
// 1'010'000'000.
constexpr int64_t kCaptureToleranceMicros = 10'000'000;

// readObject reads these columns by position, so a column added, removed or moved here must change
// there too. The text ends in a space because each query's "FROM" is joined straight onto it. The
// thumbnail and changed columns are left out, so no ImportObjectT carries them.
#define IMPORT_OBJECT_COLUMNS                                                                                    \
    "SELECT source, key, camera_uuid, volume, folder, filename, format, byte_size, captured_at, width, height, " \
    "pair_key, state, photo_uuid, modified_at, failure "

ImportObjectT readObject(const DbStatement::Run& run) {
    ImportObjectT o;
    o.source = run.columnText(0);
    o.key = run.columnText(1);
    o.camera_uuid = run.columnText(2);
    o.volume = run.columnText(3);
    o.folder = run.columnText(4);
    o.filename = run.columnText(5);
    o.format = static_cast<uint8_t>(run.columnInt64(6));
    // The insert casts the size to a signed 64-bit integer for SQLite, and this cast back restores
    // the same value, even one above INT64_MAX.
    o.byte_size = static_cast<uint64_t>(run.columnInt64(7));
    o.captured_at = run.columnInt64(8);
    o.width = static_cast<uint32_t>(run.columnInt64(9));
    o.height = static_cast<uint32_t>(run.columnInt64(10));
    o.pair_key = run.columnText(11);
    o.state = run.columnText(12);
    o.photo_uuid = run.columnText(13);
    o.modified_at = run.columnInt64(14);
    o.failure = run.columnText(15);
    return o;
}

// Must run before the object rows are written in the same transaction: their statements read the
// grown counter back to fill "changed". With listing at 3, this makes it 4 and the rows written
// next are stamped 4. A source without a row is left without one.
void growListing(DbTransaction& transaction, const String& source) {
    static thread_local DbCachedStatement update("UPDATE import_sources SET listing = listing + 1 WHERE source = ?;");
    update.run(transaction).bindText(1, source).step();
}

// The name without its last extension; the whole name when it has no ".".
std::string_view stem(std::string_view filename) { return filename.substr(0, filename.rfind('.')); }

// Extensions take no part, so "IMG_1.JPG" and "img_1.cr3" match, while "IMG_1-2.JPG" fails on
// length. Only the last extension is cut: "a.b.jpg" has the stem "a.b".
bool sameStem(std::string_view a, std::string_view b) {
    a = stem(a);
    b = stem(b);
    if (a.size() != b.size())
        return false;
    // The casts are needed because tolower is undefined for negative values, which bytes of
    // non-ASCII names become where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

String dmCameraImportSource(const String& cameraUuid) { return format("camera:{}", cameraUuid); }

bool dmBeginImportScan(const String& source, std::string_view kind, const String& cameraUuid, const String& path,
                       int64_t scannedAt) {
    static thread_local DbCachedStatement removeObjects("DELETE FROM import_objects WHERE source = ?;");
    // The conflict branch updates the row in place, since deleting and inserting it would put
    // listing back to 0 and lose the kept flag. A new source starts with listing 0 from the column
    // default; a source at 7 goes to 8. The kind, camera and path given are used only for a new
    // row.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) "
        "VALUES (?, ?, ?, ?, ?, ?, 0) ON CONFLICT (source) DO UPDATE SET state = excluded.state, "
        "scanned_at = excluded.scanned_at, objects = 0, listing = listing + 1;");
    DbTransaction transaction(dbGetConnection());
    // Deleting the objects shares the transaction with setting the count to 0, so no other
    // connection sees a source marked "scanning" with the former list still under it.
    removeObjects.run(transaction).bindText(1, source).step();
    upsert.run(transaction)
        .bindText(1, source)
        .bindText(2, String(kind))
        .bindText(3, cameraUuid)
        .bindText(4, path)
        .bindText(5, String("scanning"))
        .bindInt64(6, scannedAt)
        .step();
    return transaction.commit();
}

namespace {

// The most objects one transaction writes. Each is a row event, and a transaction's events reach
// the event queue together at its commit: a listing of thousands written whole would overrun the
// queue however quickly its receivers take them.
constexpr size_t kObjectsPerTransaction = 512;

// Writes objects of `source` in one transaction that is one step of its listing.
bool addObjectsInOneTransaction(const String& source, std::span<const ImportObjectT> objects) {
    // Parameter ?1 serves both the row and the lookup of its source's counter. COALESCE stamps 0
    // when the source has no row, as "changed" may not be null. The thumbnail is not named in the
    // conflict branch, which is why a replaced object keeps it.
    static thread_local DbCachedStatement insert(
        "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, "
        "captured_at, width, height, pair_key, state, photo_uuid, modified_at, failure, changed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "COALESCE((SELECT listing FROM import_sources WHERE source = ?1), 0)) "
        "ON CONFLICT (source, key) DO UPDATE SET camera_uuid = excluded.camera_uuid, volume = excluded.volume, "
        "folder = excluded.folder, filename = excluded.filename, format = excluded.format, "
        "byte_size = excluded.byte_size, captured_at = excluded.captured_at, width = excluded.width, "
        "height = excluded.height, pair_key = excluded.pair_key, state = excluded.state, "
        "photo_uuid = excluded.photo_uuid, modified_at = excluded.modified_at, failure = excluded.failure, "
        "changed = excluded.changed;");
    // The rows are counted afresh instead of adding the batch size, because a replaced key adds no
    // row: three objects written to a source of ten, one under an existing key, give 12.
    static thread_local DbCachedStatement recount(
        "UPDATE import_sources SET objects = ( SELECT COUNT(*) FROM import_objects WHERE source = ?1) "
        "WHERE source = ?1;");
    DbTransaction transaction(dbGetConnection());
    // Comes first so that the inserts below read the new counter value as their stamp.
    growListing(transaction, source);
    for (const ImportObjectT& o : objects)
        insert.run(transaction)
            .bindText(1, source)
            .bindText(2, o.key)
            .bindText(3, o.camera_uuid)
            .bindText(4, o.volume)
            .bindText(5, o.folder)
            .bindText(6, o.filename)
            .bindInt64(7, o.format)
            .bindInt64(8, static_cast<int64_t>(o.byte_size))
            .bindInt64(9, o.captured_at)
            .bindInt64(10, o.width)
            .bindInt64(11, o.height)
            .bindText(12, o.pair_key)
            .bindText(13, o.state)
            .bindText(14, o.photo_uuid)
            .bindInt64(15, o.modified_at)
            .bindText(16, o.failure)
            .step();
    recount.run(transaction).bindText(1, source).step();
    return transaction.commit();
}

}  // namespace

bool dmAddImportObjects(std::span<const ImportObjectT> objects) {
    // A batch belongs to one source: the first object's.
    const String source = objects.empty() ? String() : objects.front().source;
    // 1100 objects go in three transactions, starting at 0, 512 and 1024 and holding 512, 512 and
    // 76, and the listing grows by three.
    for (size_t at = 0; at < objects.size(); at += kObjectsPerTransaction) {
        const size_t count = std::min(kObjectsPerTransaction, objects.size() - at);
        if (!addObjectsInOneTransaction(source, objects.subspan(at, count)))
            return false;
    }
    return true;
}

// Changes only the state of an existing row: the scan time, object count and listing counter stay,
// so the end of a scan is not a step of the listing. A row created here has an empty kind, camera
// and path.
bool dmEndImportScan(const String& source, std::string_view state) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) "
        "VALUES (?, '', '', '', ?, 0, 0) ON CONFLICT (source) DO UPDATE SET state = excluded.state;");
    return dmFinished(upsert.run().bindText(1, source).bindText(2, String(state)));
}

std::optional<String> dmGetImportScanState(const String& source) {
    static thread_local DbCachedStatement select("SELECT state FROM import_sources WHERE source = ?;");
    return dmReadText(select.run().bindText(1, source));
}

// Gives an empty kind, not a missing one, for a source whose row dmEndImportScan created.
std::optional<String> dmGetImportSourceKind(const String& source) {
    static thread_local DbCachedStatement select("SELECT kind FROM import_sources WHERE source = ?;");
    return dmReadText(select.run().bindText(1, source));
}

// The order compares bytes, so "B.JPG" comes before "a.JPG". Objects that share volume, folder and
// file name come in no set order.
std::vector<ImportObjectT> dmListImportObjects(const String& source) {
    static thread_local DbCachedStatement select(
        IMPORT_OBJECT_COLUMNS "FROM import_objects WHERE source = ? ORDER BY volume, folder, filename;");
    return dmReadRows(select.run().bindText(1, source), readObject);
}

std::optional<ImportObjectT> dmGetImportObject(const String& source, const String& key) {
    static thread_local DbCachedStatement select(IMPORT_OBJECT_COLUMNS
                                                 "FROM import_objects WHERE source = ? AND key = ?;");
    return dmReadRow(select.run().bindText(1, source).bindText(2, key), readObject);
}

bool dmSetImportObjectState(const String& source, const String& key, std::string_view state, const String& photoUuid,
                            std::string_view failure) {
    // The one-element span points at this local, which outlives the call.
    const ImportObjectState one{key, state, photoUuid, failure};
    return dmSetImportObjectStates(source, std::span(&one, 1));
}

namespace {

// Runs the update (state ?1, photo ?2, failure ?5 of source ?3's key ?4) for each state, all in one
// transaction that also grows the source's listing.
bool writeImportObjectStates(DbCachedStatement& update, const String& source,
                             std::span<const ImportObjectState> states) {
    // Returns before the transaction, so that an empty batch does not grow the counter.
    if (states.empty())
        return true;
    DbTransaction transaction(dbGetConnection());
    growListing(transaction, source);
    // States are written in the order given, so a key that appears twice in one batch ends with
    // its later state.
    for (const ImportObjectState& state : states)
        update.run(transaction)
            .bindText(1, String(state.state))
            .bindText(2, state.photoUuid)
            .bindText(3, source)
            .bindText(4, state.key)
            .bindText(5, String(state.failure))
            .step();
    return transaction.commit();
}

}  // namespace

bool dmSetImportObjectStates(const String& source, std::span<const ImportObjectState> states) {
    static thread_local DbCachedStatement update(
        "UPDATE import_objects SET state = ?1, photo_uuid = ?2, failure = ?5, "
        "changed = (SELECT listing FROM import_sources WHERE source = ?3) WHERE source = ?3 AND key = ?4;");
    return writeImportObjectStates(update, source, states);
}

// The three states are tested on the stored row at the moment of the update, not on an earlier
// reading, so an object that has moved on meanwhile is passed over. The listing grows even when
// every object is passed over.
bool dmFailImportObjects(const String& source, std::span<const ImportObjectState> states) {
    static thread_local DbCachedStatement update(
        "UPDATE import_objects SET state = ?1, photo_uuid = ?2, failure = ?5, "
        "changed = (SELECT listing FROM import_sources WHERE source = ?3) WHERE source = ?3 AND key = ?4 "
        "AND state IN ('new', 'failed', 'importing');");
    return writeImportObjectStates(update, source, states);
}

bool dmFailUnfinishedImports() {
    // Grows each affected source once, however many of its objects were left "importing".
    static thread_local DbCachedStatement grow(
        "UPDATE import_sources SET listing = listing + 1 "
        "WHERE source IN (SELECT source FROM import_objects WHERE state = 'importing');");
    // The alias s keeps the two source columns apart: a bare "source" inside the subquery would
    // mean import_sources' own, and the condition would no longer pick the object's source.
    static thread_local DbCachedStatement fail(
        "UPDATE import_objects SET state = 'failed', photo_uuid = '', failure = 'other', "
        "changed = (SELECT listing FROM import_sources s WHERE s.source = import_objects.source) "
        "WHERE state = 'importing';");
    DbTransaction transaction(dbGetConnection());
    // Must precede the failing update. Afterwards no object reads "importing", so this statement
    // would find no source to grow and the failed rows would carry the former counter value.
    grow.run(transaction).step();
    fail.run(transaction).step();
    return transaction.commit();
}

// Neither the listing counter nor the object's "changed" moves, so a reader that follows those
// values is not told of a new thumbnail.
bool dmSetImportThumbnail(const String& source, const String& key, std::span<const uint8_t> thumbnail) {
    static thread_local DbCachedStatement update(
        "UPDATE import_objects SET thumbnail = ? WHERE source = ? AND key = ?;");
    return dmFinished(update.run().bindBlob(1, thumbnail).bindText(2, source).bindText(3, key));
}

bool dmSetImportSourceKept(const String& source, bool kept) {
    static thread_local DbCachedStatement update("UPDATE import_sources SET kept = ? WHERE source = ?;");
    return dmFinished(update.run().bindInt64(1, kept).bindText(2, source));
}

// The kept flag and the listing counter go with the source row: the same source scanned again
// starts as a new one, with both at 0.
bool dmForgetImportSource(const String& source) {
    static thread_local DbCachedStatement removeObjects("DELETE FROM import_objects WHERE source = ?;");
    static thread_local DbCachedStatement removeSource("DELETE FROM import_sources WHERE source = ?;");
    DbTransaction transaction(dbGetConnection());
    removeObjects.run(transaction).bindText(1, source).step();
    removeSource.run(transaction).bindText(1, source).step();
    return transaction.commit();
}

// The query narrows the rows by name range and time and puts them in order of preference; sameStem
// then decides, and the first row it accepts is the answer.
std::optional<ImportedPhoto> dmFindImportedPhoto(const String& cameraUuid, std::string_view filename,
                                                 int64_t capturedAt) {
    // Only the camera's files whose names begin with the file's stem are read, by the index on
    // names: a library of many photos of one camera at one time (files without a capture time
    // take their modification's) costs a few rows a look, not every such photo.
    static thread_local DbCachedStatement nearTime(
        "SELECT uuid, camera_filename, deleted_at != 0 OR files_deleted_at != 0 AS gone "
        "FROM photos INDEXED BY photos_by_camera_name "
        "WHERE camera_id = (SELECT id FROM cameras WHERE uuid = ?) "
        "AND camera_filename COLLATE NOCASE >= ? AND camera_filename COLLATE NOCASE < ? "
        "AND captured_at BETWEEN ? AND ? ORDER BY gone ASC, id DESC;");
    // INDEXED BY makes SQLite refuse the statement if it cannot use that index, so both queries
    // depend on photos_by_camera_name from migration 64 and on comparing names with NOCASE as that
    // index does.
    static thread_local DbCachedStatement anyTime(
        "SELECT uuid, camera_filename, deleted_at != 0 OR files_deleted_at != 0 AS gone "
        "FROM photos INDEXED BY photos_by_camera_name "
        "WHERE camera_id = (SELECT id FROM cameras WHERE uuid = ?) "
        "AND camera_filename COLLATE NOCASE >= ? AND camera_filename COLLATE NOCASE < ? "
        "ORDER BY gone ASC, id DESC;");
    auto run = capturedAt != 0 ? nearTime.run() : anyTime.run();
    // Every name of the same stem sorts from the stem itself to the stem and "/", the character
    // after the extension's ".": its own, any case, with any extension (and a few others, left
    // to the comparison below).
    const std::string first(stem(filename));
    // For "IMG_1.JPG" the range runs from "IMG_1" up to, but not including, "IMG_1/". "img_1.cr3"
    // lies inside and "IMG_10.JPG" outside, because "0" sorts after "/". "IMG_1-2.JPG" lies inside
    // as well, because "-" sorts before ".", and sameStem turns it down.
    run.bindText(1, cameraUuid).bindText(2, String(first)).bindText(3, String(first + "/"));
    // Parameters 4 and 5 exist only in the query with a time range, so this condition must agree
    // with the one that chose the query above.
    if (capturedAt != 0) {
        // Saturated, so that a wild time from a camera cannot overflow.
        int64_t earliest = 0;
        int64_t latest = 0;
        // The built-in reports an overflow instead of running into undefined signed arithmetic. A
        // time 5 above INT64_MIN would pass the lower limit, so the range then starts at INT64_MIN
        // itself.
        if (__builtin_sub_overflow(capturedAt, kCaptureToleranceMicros, &earliest))
            earliest = INT64_MIN;
        if (__builtin_add_overflow(capturedAt, kCaptureToleranceMicros, &latest))
            latest = INT64_MAX;
        run.bindInt64(4, earliest).bindInt64(5, latest);
    }
    // Rows come live ones first and then by falling row id, so returning at the first match gives
    // a gone photo only when no live one has the stem.
    while (run.step() == DbStep::Row)
        if (sameStem(run.columnText(1).view(), filename))
            return ImportedPhoto{run.columnText(0), run.columnInt64(2) != 0};
    return std::nullopt;
}

}  // namespace qz
