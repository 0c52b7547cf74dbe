// Pull passes: one pass brings the account's sessions, tags, cameras, ratings and histograms into
// the library, then one page of the photo listing, from which deletions are applied, rows recorded
// and files fetched as the sync level asks. Every listing resumes from a cursor kept per server and
// listing kind. A metadata listing's records are applied in batches, each committed with the cursor
// after it in one transaction, and so is a photo page at a level that fetches no files; a pass cut
// short anywhere resumes after the last batch it committed, nothing applied twice or lost. Runs on
// the sync puller thread, one pass at a time; nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/qzcore_string.h"
#include "qz_generated.h"
#include "sync/qzsync_download.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_pause.h"

namespace qz {

// The most photos one listing request asks for.
inline constexpr uint32_t kPhotoPageSize = 500;
// Per pass: the most requested originals asked (below the originals level, those tried again
// among them), and the most thumbnails backfilled.
inline constexpr int32_t kRequestedOriginalsPerPass = 4;
inline constexpr int kBackfilledThumbnailsPerPass = 25;
// In a pass that found the server sending copies again after they waited for it, the most read
// for the backfill at a time.
inline constexpr int kBackfilledAfterOutage = 5'000;

// The outcome of one pass, for the puller.
struct PullResult {
    uint64_t upToDate = 0;      // photos whose wanted files all arrived in this pass
    uint64_t stillWaiting = 0;  // photos whose fetch is still outstanding
    uint64_t fileErasures = 0;  // listed files-erased photos whose local files are all gone
    uint64_t deletions = 0;     // listed deleted photos whose deletion was applied (or needed none)
    bool unauthorized = false;  // the photo listing was answered 401 or 403
};

// One pull pass. serverKey names the cursors' server (the base address when empty); level is used
// unless the device settings store one; stopRequested (empty: never) is asked before each photo of
// the page, each requested original and each backfilled thumbnail. Once a folder that kept files out
// takes files again (syncTakeKeptOutDue), the pass fetches those first, whatever their pause.
PullResult syncPullOnce(HttpClient& client, std::string_view baseUrl, std::string_view token,
                        const String& downloadDir, SyncLevel level, const std::function<bool()>& stopRequested,
                        const String& serverKey);

// Once per opening, before the first pass: originals kept for photos without a row (which an
// earlier pull could not make) are completed by listing the account's photos again from the
// start; true when the photo cursor of (server) was moved back for them.
bool syncRelistForUnrecordedOriginals(const String& server, SyncLevel level);

namespace pull {

// Applies one listed record: true to go on with the next one (applied, or passed over as
// unusable), false to stop the listing at this record.
using ApplyRecord = std::function<bool(const nlohmann::json&)>;

// Reads the listing "<base>/api/<listing>" after the stored cursor of (server, kind) and applies its
// records in order, a batch of them at a time in one transaction that also stores the cursor after
// the batch's last record. True when the listing was read and every record applied; false when no
// 200 answer came (nothing logged), the body was not an array (WARNING), a record had no cursor or
// was refused (the records before it stay applied, their cursor with them), or a batch's commit
// failed (the batch and its cursor are undone together).
bool pullMetadata(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& server,
                  std::string_view kind, std::string_view listing, const ApplyRecord& apply);

bool applySession(const nlohmann::json& record);
bool applyTag(const nlohmann::json& record);
// An unknown camera is registered under its listed uuid from its make, model and serial; false
// (stop) when that fails. A record whose uuid is not a uuid is passed over.
bool applyCamera(const nlohmann::json& record);
// Merged by the later update of each part; stamped synced when the row equals the listed record.
bool applyRating(const nlohmann::json& record);
// A record without 256 counts per channel below 2^32 adding up to its total is passed over.
bool applyHistogram(const nlohmann::json& record);

// The photos of a listing body in order, each with a uuid, a cursor ("cursor", else "changed_at")
// and, unless deleted or erased, a camera uuid; other elements are dropped. Only the first `limit` elements are read; a
// longer listing gets a WARNING. Empty, with a WARNING, for a body that is not an array.
std::vector<RemotePhoto> parseListing(const String& body, size_t limit = kPhotoPageSize);

// A server's JSON answer, parsed with exceptions off and in bounded memory: a body that is not
// JSON, nests deeper than 64 levels or holds more than 2^20 values gives a discarded value, which
// is neither an array nor an object.
nlohmann::json parseJsonBody(std::string_view body);
// How reading a listing element by element ended.
enum class JsonArrayRead : uint8_t {
    Whole,       // every element was handed over
    Stopped,     // the caller stopped it
    NotAnArray,  // the answer is no array; nothing was handed over
    Broken,      // bad JSON, or an element past 64 levels or 2^16 values: the elements before it were handed over
};
// Reads a top-level array element by element, each built alone, handed to `each` (which returns
// false to stop) and dropped: memory stays that of one element whatever the answer's length.
JsonArrayRead readJsonArray(std::string_view body, const std::function<bool(const nlohmann::json&)>& each);
// A server's answer that must be an array of which at most `limit` elements are wanted:
// reading stops at the next one, and `more` says whether there was one. A discarded value when the
// answer is no array.
nlohmann::json parseJsonArrayHead(std::string_view body, size_t limit, bool& more);
// An answer body's bytes as text, unchecked.
std::string_view bodyText(const Bytes& body);

// The member's text when `object` is an object holding it as a JSON string; else empty.
String fieldString(const nlohmann::json& object, std::string_view name);
// The member's value when it is a non-negative JSON integer; else 0.
uint64_t fieldUint(const nlohmann::json& object, std::string_view name);
// The member's value when it is a JSON integer from 0 to max, 0 when it is absent or null; none
// for a negative or larger integer, which a local request would not be allowed to store either,
// and for any other type (4.5, "3", true), which must not be stored as 0.
std::optional<uint64_t> fieldUpTo(const nlohmann::json& object, std::string_view name, uint64_t max);

}  // namespace pull
}  // namespace qz
