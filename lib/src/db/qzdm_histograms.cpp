// Photo histograms in photo_histograms. The bins blob is red, green, blue and luma one after the
// other, 256 little-endian 32-bit counts each; the application reads the same layout.
#include "db/qzdm_histograms.h"

#include <array>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

constexpr size_t kBins = 256;
constexpr size_t kChannels = 4;
// 4 channels × 256 counts × 4 bytes = 4096. Both the array that is written and the size check on
// reading use this constant, so a change here makes rows already stored unreadable.
constexpr size_t kBlobBytes = kChannels * kBins * 4;

using Blob = std::array<uint8_t, kBlobBytes>;

// The reason a record cannot be stored; empty when it can.
const char* invalidReason(const PhotoHistogramT& h) {
    if (h.photo_uuid.empty())
        return "no photo";
    // Refused separately because all-zero channels would add up to a total of 0 and pass the sum
    // check below.
    if (h.total == 0)
        return "no pixels counted";
    for (const auto* channel : {&h.red, &h.green, &h.blue, &h.luma}) {
        if (channel->size() != kBins)
            return "a channel without 256 counts";
        // Summed in 64 bits: 256 counts of up to 2^32 - 1 can exceed 32 bits, and a wrapped sum
        // could equal the total by accident.
        uint64_t sum = 0;
        for (uint32_t count : *channel)
            sum += count;
        if (sum != h.total)
            return "counts that do not add up to the total";
    }
    return nullptr;
}

// Needs a record that passed invalidReason: nothing here checks bounds, so a channel longer than
// 256 counts would write past the blob. The low byte goes first, so 0x01020304 is stored as 04 03
// 02 01.
void encode(const PhotoHistogramT& h, Blob& blob) {
    size_t at = 0;
    for (const auto* channel : {&h.red, &h.green, &h.blue, &h.luma})
        for (uint32_t count : *channel)
            for (int shift = 0; shift < 32; shift += 8)
                blob[at++] = static_cast<uint8_t>(count >> shift);
}

// Reads exactly 1024 bytes, which the caller must have. Each byte is widened to uint32_t before
// its shift, since a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
std::vector<uint32_t> decodeChannel(const uint8_t* bytes) {
    std::vector<uint32_t> counts(kBins);
    for (size_t i = 0; i < kBins; ++i, bytes += 4)
        counts[i] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return counts;
}

bool storeHistogram(const PhotoHistogramT& h, int64_t syncedAt) {
    if (const char* reason = invalidReason(h)) {
        logPrintf(QZ_LOG_WARNING, "db: histogram of photo {} refused - {}", h.photo_uuid, reason);
        return false;
    }
    // Left uninitialised because encode fills every byte of it for a validated record.
    Blob blob;
    encode(h, blob);
    // On conflict only synced_at is written, so the first total and bins stay. The WHERE lets the
    // stamp go from 0 to a real time only: a local add over a synced row, or a second server copy,
    // changes nothing.
    static thread_local DbCachedStatement insert(
        "INSERT INTO photo_histograms (photo_uuid, total, bins, synced_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET synced_at = excluded.synced_at "
        "WHERE photo_histograms.synced_at = 0 AND excluded.synced_at != 0;");
    return dmFinished(
        insert.run().bindText(1, h.photo_uuid).bindInt64(2, h.total).bindBlob(3, blob).bindInt64(4, syncedAt));
}

}  // namespace

// A stamp of 0 marks the row as unsynced, which the sync queries below look for.
bool dmAddHistogram(const PhotoHistogramT& histogram) { return storeHistogram(histogram, 0); }

bool dmApplyServerHistogram(const PhotoHistogramT& histogram) { return storeHistogram(histogram, nowMicros()); }

std::optional<PhotoHistogramT> dmGetHistogram(const String& photoUuid) {
    static thread_local DbCachedStatement select("SELECT total, bins FROM photo_histograms WHERE photo_uuid = ?;");
    auto run = select.run();
    if (run.bindText(1, photoUuid).step() != DbStep::Row)
        return std::nullopt;
    const Bytes bins = run.columnBlob(1);
    // decodeChannel trusts its pointer, so the length has to be settled before any channel is
    // read.
    if (bins.size() != kBlobBytes)
        return std::nullopt;
    PhotoHistogramT h;
    h.photo_uuid = photoUuid;
    h.total = static_cast<uint32_t>(run.columnInt64(0));
    const uint8_t* at = bins.data();
    // Same channel order as encode. The pointer moves 1024 bytes a round: red at 0, green at 1024,
    // blue at 2048, luma at 3072.
    for (auto* channel : {&h.red, &h.green, &h.blue, &h.luma}) {
        *channel = decodeChannel(at);
        at += kBins * 4;
    }
    return h;
}

// Sets the stamp unconditionally, unlike the upsert above; passing 0 would put the photo back
// among the unsynced.
bool dmMarkHistogramSynced(const String& photoUuid, int64_t syncedAt) {
    static thread_local DbCachedStatement update("UPDATE photo_histograms SET synced_at = ? WHERE photo_uuid = ?;");
    return dmFinished(update.run().bindInt64(1, syncedAt).bindText(2, photoUuid));
}

bool dmHistogramNeedsSync(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT 1 FROM photo_histograms WHERE photo_uuid = ? AND synced_at = 0;");
    return dmGotRow(select.run().bindText(1, photoUuid));
}

std::vector<String> dmGetUnsyncedHistogramPhotoUuids() {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid FROM photo_histograms WHERE synced_at = 0 ORDER BY rowid;");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

std::optional<String> dmGetHistogramPhotoUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT photo_uuid FROM photo_histograms WHERE rowid = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

// Pages by id: pass the last rowid received as the next `after`. With ids 3, 7 and 9 and a limit
// of 2, after 0 gives 3 and 7, after 7 gives 9. Moving on by id also gets past a rendition that
// still has no histogram, which would otherwise come back in each page.
std::vector<DisplayWithoutHistogram> dmGetDisplaysWithoutHistogram(int64_t after, int32_t limit) {
    static thread_local DbCachedStatement select(
        "SELECT r.id, r.photo_uuid, r.path FROM renditions AS r WHERE r.kind = 'original-display' AND r.id > ? "
        "AND NOT EXISTS (SELECT 1 FROM photo_histograms AS h WHERE h.photo_uuid = r.photo_uuid) "
        "ORDER BY r.id LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, after).bindInt64(2, limit), [](const DbStatement::Run& row) {
        return DisplayWithoutHistogram{row.columnInt64(0), row.columnText(1), row.columnText(2)};
    });
}

}  // namespace qz
