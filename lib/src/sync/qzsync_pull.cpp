// Pull passes: the metadata listings, the files a folder kept out once it takes files again, then
// one page of the photo listing (and the page after it while a photo holds the cursor), then the
// originals the user asked for and, in a pass that brought nothing up to date, missing thumbnails.
// A cursor only ever moves past records that were applied, and a photo page's cursor stops before
// the first photo whose wanted files did not all arrive; a file no try brings (three running) stops
// holding it. A file that gets no answer while the server answers nothing beside it ends the pass's
// fetches. Listings are read with exceptions off.
#include "sync/qzsync_pull.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "camera/qzcamera_files.h"
#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_misses.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_rendition_failures.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_tags.h"
#include "db/qzdm_transfers.h"
#include "folder/qzfolder_watch.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_misses.h"

namespace qz {
namespace {

using nlohmann::json;

constexpr std::string_view kPhotosKind = "photos";
constexpr std::string_view kOriginalKind = "original";
constexpr std::string_view kThumbnailKind = "original-thumbnail";
constexpr std::string_view kDisplayKind = "original-display";
constexpr size_t kHistogramBins = 256;
constexpr size_t kRecordsPerCommit = 500;  // metadata records applied per transaction
constexpr uint64_t kCountLimit = uint64_t{1} << 32;  // a bin count is a 32-bit number
// Log topics of the warnings a failing server would repeat on every pass.
constexpr std::string_view kPhotoListingTopic = "qzsync/pull photo listing";
constexpr std::string_view kUnrecordedTopic = "qzsync/pull unrecorded";
constexpr std::string_view kNotUuidTopic = "qzsync/pull camera not a uuid";

// The most a local request may set, which a pulled record may not exceed either.
constexpr uint64_t kMaxRating = 5;
constexpr uint64_t kMaxTime = uint64_t(std::numeric_limits<int64_t>::max());  // microseconds
constexpr uint64_t kMaxPixels = std::numeric_limits<uint32_t>::max();          // one side
// A stored file's name is one name of the file system, which holds at most this many bytes.
constexpr size_t kMaxFilenameBytes = 255;

std::string listingTopic(std::string_view kind) { return "qzsync/pull listing " + std::string(kind); }

// A record's listing position: "cursor", else "changed_at".
String positionOf(const json& record) {
    String position = pull::fieldString(record, "cursor");
    return position.empty() ? pull::fieldString(record, "changed_at") : position;
}

// The four channels of a listed histogram, each 256 counts below 2^32 that add up to total; empty
// when any of them is not.
std::optional<PhotoHistogramT> histogramOf(const json& record, const String& photoUuid, uint32_t total) {
    PhotoHistogramT histogram;
    histogram.photo_uuid = photoUuid;
    histogram.total = total;
    const std::pair<const char*, std::vector<uint32_t>*> channels[] = {
        {"red", &histogram.red}, {"green", &histogram.green}, {"blue", &histogram.blue}, {"luma", &histogram.luma}};
    for (const auto& [name, bins] : channels) {
        const auto member = record.find(name);
        if (member == record.end() || !member->is_array() || member->size() != kHistogramBins)
            return std::nullopt;
        uint64_t sum = 0;
        bins->reserve(kHistogramBins);
        for (const json& count : *member) {
            if (!count.is_number_unsigned() || count.get<uint64_t>() >= kCountLimit)
                return std::nullopt;
            sum += count.get<uint64_t>();
            bins->push_back(static_cast<uint32_t>(count.get<uint64_t>()));
        }
        if (sum != total)
            return std::nullopt;
    }
    return histogram;
}

// A photo as the library holds it, for a fetch of something it still lacks.
pull::RemotePhoto remoteFromRow(const PhotoT& row) {
    pull::RemotePhoto photo;
    photo.uuid = row.uuid;
    photo.camera_uuid = row.camera_uuid;
    photo.seqnum = static_cast<uint64_t>(row.seqnum);
    photo.camera_filename = row.camera_filename;
    photo.captured_at = row.captured_at;
    photo.width = row.width;
    photo.height = row.height;
    return photo;
}

// Records one more attempt at an original that did not arrive, with the thumbnail shown for it.
void recordAttempt(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& downloadDir,
                   const pull::RemotePhoto& photo, const PulledPhoto& pulled, PullWantedT want) {
    want.stored_filename = pulled.filename;
    want.outcome = pulled.fetchStatus == kFetchFailed ? PullOutcome::Failed : PullOutcome::Waiting;
    want.last_attempt_at = nowMicros();
    want.thumbnail_path = pull::ensureThumbnail(client, baseUrl, token, downloadDir, photo);
    dmSetPullWanted(want);
}

// The address of the photo listing: the probe without a cursor, the whole account from its start
// with an empty one, else the page after it.
String photoListingUrl(std::string_view baseUrl, const std::optional<String>& cursor) {
    const std::string pageSize = std::to_string(syncPhotoPageSize());
    if (!cursor)
        return httpUrl(baseUrl, {"api", "photos"}, {{"limit", "1"}, {"order", "newest"}});
    if (cursor->empty())
        return httpUrl(baseUrl, {"api", "photos"}, {{"limit", pageSize}, {"order", "oldest"}});
    return httpUrl(baseUrl, {"api", "photos"}, {{"since", cursor->view()}, {"limit", pageSize}, {"order", "oldest"}});
}

// The state of one pass over a page, shared by its loops.
struct Pass {
    HttpClient& client;
    std::string_view baseUrl;
    std::string_view token;
    const String& downloadDir;
    SyncLevel level;
    const std::function<bool()>& stopRequested;
    PullResult result;
    // A file got no answer, and the server none beside it: the link is down for every file, and the
    // pass fetches no more.
    bool linkDown = false;
    // The originals asked for in this pass, each asked once.
    std::set<String> tried;
    // The originals the user asked for that this pass asked: at most kRequestedOriginalsPerPass
    // below the originals level, whether fresh asks, wanted ones or ones tried again.
    int32_t requestedAsked = 0;
    // A rows-only page is being applied, in one transaction, which holds no request.
    bool rowsOnlyPage = false;
    // The photos whose copies this pass asked for as files that waited for the server, or backfilled.
    std::set<String> copiesAsked;
    // The photos lacking copies the backfill found this library makes itself.
    std::set<String> ownCopies;

    bool stopping() {
        linkDown = pull::takeLinkDown() || linkDown;
        return linkDown || (stopRequested && stopRequested());
    }

    // Before the next file: once this pass found the server sending again, the files that waited
    // for it come first (after a rows-only page). False when a stop came.
    bool goOn() { return (rowsOnlyPage || fetchWaited()) && !stopping(); }

    // The library's photo and its copy of the kind it lacks, for a fetch; none when it has no such
    // photo or makes the copy itself (holds it, or holds the original it is made from).
    static std::optional<PhotoT> lacking(const String& uuid, const String& kind) {
        std::optional<PhotoT> row = dmGetPhoto(uuid);
        if (!row || pull::copyMadeHere(uuid, kind.view()))
            return std::nullopt;
        return row;
    }
    // Fetches and records the photo's copy of the kind (with the thumbnail for a display copy).
    PulledPhoto fetchCopyOf(const PhotoT& row, const String& kind) {
        return pull::pullDerived(client, baseUrl, token, downloadDir, remoteFromRow(row),
                                 kind.view() == kDisplayKind ? SyncLevel::Display : SyncLevel::Thumbnails);
    }

    // The files whose tries waited for the server, once this pass found it sending again: asked
    // before anything else, the longest held first, copies before originals (an original fetched
    // first would have its copies made from it under the same names, as one already here has, and
    // is then not asked for them). A copy the level does not want is only the face of an original
    // still wanted, and comes with it. False when a stop ended it.
    bool fetchWaited() {
        const std::vector<pull::WaitedFile> waited = pull::ledgerTakeWaited();
        for (const pull::WaitedFile& file : waited) {
            const std::string_view kind = file.kind.view();
            if (kind == kOriginalKind)
                continue;
            if (stopping())
                return false;
            if (kind == kThumbnailKind ? level < SyncLevel::Thumbnails : level != SyncLevel::Display)
                continue;
            const std::optional<PhotoT> row = lacking(file.photoUuid, file.kind);
            copiesAsked.insert(file.photoUuid);
            if (row && fetchCopyOf(*row, file.kind).fetchStatus == kFetchDone)
                ++result.upToDate;
        }
        for (const pull::WaitedFile& file : waited) {
            if (file.kind.view() != kOriginalKind || tried.contains(file.photoUuid))
                continue;
            const std::optional<PullWantedT> want = dmGetPullWantedFor(file.photoUuid);
            if (want && want->outcome == PullOutcome::Waiting && !fetchWant(*want))
                return false;
        }
        return true;
    }

    // The photo's row is in the library, made now if need be. A row that cannot be made (its camera
    // not known here yet) holds the page's cursor before it, so the next pass tries it again.
    static bool recorded(const pull::RemotePhoto& photo) {
        if (pull::insertRecord(photo))
            return true;
        logPrintOnce(QZ_LOG_WARNING, kUnrecordedTopic, photo.uuid.view(),
                     qz::format("qzsync/pull: {} of camera {} cannot be recorded yet - tried again next pass",
                                loggable(photo.uuid), loggable(photo.camera_uuid)));
        return false;
    }

    // Originals level, before any download: every live original of the page is marked wanted, with
    // its thumbnail fetched where its row could be recorded.
    void markOriginalsWanted(const std::vector<pull::RemotePhoto>& photos) {
        for (const pull::RemotePhoto& photo : photos) {
            if (!goOn())
                return;
            if (photo.deleted_at != 0 || photo.files_deleted_at != 0 || pull::holdsKind(photo.uuid, kOriginalKind))
                continue;
            if (pull::insertRecord(photo))
                pull::pullDerived(client, baseUrl, token, downloadDir, photo, SyncLevel::Thumbnails);
            if (!dmGetPullWantedFor(photo.uuid)) {
                dmBeginTransferBatch(TransferDirection::Down, nowMicros());
                dmBeginPullWanted(pull::wantFor(photo));
            }
        }
    }

    // Handles one listed photo; false when it is not done, so the cursor holds before it. A
    // deletion that could not be done (the library refused it, the photo folder is away or will
    // not let the files go) is tried again at the next pass; files and rows go together.
    bool handlePhoto(const pull::RemotePhoto& photo) {
        if (photo.files_deleted_at != 0) {
            if (!dmApplyServerFilesDeletion(photo.uuid, photo.files_deleted_at) || !cameraDeletePhotoFiles(photo.uuid))
                return false;
            ++result.fileErasures;
        }
        if (photo.deleted_at != 0) {
            if (!dmApplyServerPhotoDeletion(photo.uuid, photo.deleted_at))
                return false;
            ++result.deletions;
            dmClearPullWanted(photo.uuid);
            return true;
        }
        if (photo.files_deleted_at != 0) {
            dmClearPullWanted(photo.uuid);
            return true;
        }
        switch (level) {
            case SyncLevel::Ingest:
                return true;
            case SyncLevel::Library:
            case SyncLevel::Thumbnails:
            case SyncLevel::Display:
                if (!recorded(photo))
                    return false;
                dmClearPullUnrequested(photo.uuid);
                if (level != SyncLevel::Library) {
                    // A photo listed again that held its copies already brought nothing up to date: it
                    // is not counted, so that the backfill of a quiet pass still runs.
                    const PulledPhoto pulled = pull::pullDerived(client, baseUrl, token, downloadDir, photo, level);
                    if (pulled.fetchStatus != kFetchDone) {
                        ++result.stillWaiting;
                        // Not asked while the server sends no file: the page is listed again once it
                        // does, rather than left to the few copies a pass backfills.
                        if (pull::ledgerServerInTrouble())
                            return false;
                    } else if (!pulled.path.empty()) {
                        ++result.upToDate;
                    }
                }
                return true;
            case SyncLevel::Originals:
                break;
        }
        // The row comes first: an original kept without one would never show.
        if (!recorded(photo))
            return false;
        if (pull::holdsKind(photo.uuid, kOriginalKind))
            return true;  // a want a kill left behind went in the sweep at the pass's start
        if (pull::isStopped(photo.uuid)) {
            pull::pullDerived(client, baseUrl, token, downloadDir, photo, SyncLevel::Thumbnails);
            return true;
        }
        // Tried again once its next try is due: a moment for one the server does not have yet,
        // longer for one that failed. It holds no cursor meanwhile: its want brings it. One asked
        // earlier in this pass (the user's ask, a want due) is not asked again: what its try came
        // to is settled only as the pass ends.
        if (tried.contains(photo.uuid) || pull::ledgerHeldBack(photo.uuid, kOriginalKind, nowMicros())) {
            ++result.stillWaiting;
            return true;
        }
        tried.insert(photo.uuid);
        const PulledPhoto pulled = pull::fetchOne(client, baseUrl, token, downloadDir, photo);
        if (pulled.fetchStatus == kFetchDone) {
            ++result.upToDate;
            dmClearPullWanted(photo.uuid);
            return true;
        }
        ++result.stillWaiting;
        if (pulled.fetchStatus == kFetchNotAsked)
            return true;  // the server sends no file just now; its want brings it once it does
        recordAttempt(client, baseUrl, token, downloadDir, photo, pulled, pull::wantFor(photo));
        // An original that did not come is wanted still, and tried again when its next try is due:
        // it holds no cursor, unless the server answered nothing at all.
        return !stopping();
    }

    // Handles a listed page in order; the position after the last photo before the first that is
    // not done (empty when there is none), and whether one held it there or a stop came.
    struct Page {
        String cursor;
        bool held = false;
        bool stopped = false;
    };
    Page handlePage(const std::vector<pull::RemotePhoto>& photos) {
        if (level == SyncLevel::Originals)
            markOriginalsWanted(photos);
        Page page;
        for (const pull::RemotePhoto& photo : photos) {
            if (!goOn()) {
                page.stopped = true;
                break;
            }
            if (!handlePhoto(photo))
                page.held = true;
            if (!page.held)
                page.cursor = photo.cursor;
        }
        return page;
    }

    // Fetches a want's original once; false when a stop came first. `asked` says whether it was
    // asked for (not, at a server in trouble between its tries or beyond a try's few files).
    bool fetchWant(const PullWantedT& want, bool* asked = nullptr) {
        if (stopping())
            return false;
        if (pull::holdsKind(want.photo_uuid, kOriginalKind)) {
            dmClearPullWanted(want.photo_uuid);
            return true;
        }
        pull::RemotePhoto photo;
        photo.uuid = want.photo_uuid;
        photo.camera_uuid = want.camera_uuid;
        photo.camera_filename = want.camera_filename;
        photo.captured_at = want.captured_at;
        photo.byte_size = static_cast<uint64_t>(std::max<int64_t>(want.listed_bytes, 0));
        if (const std::optional<PhotoT> row = dmGetPhoto(want.photo_uuid)) {
            photo.seqnum = static_cast<uint64_t>(row->seqnum);
            photo.width = row->width;
            photo.height = row->height;
        }
        tried.insert(want.photo_uuid);
        const PulledPhoto pulled = pull::fetchOne(client, baseUrl, token, downloadDir, photo);
        if (asked)
            *asked = pulled.fetchStatus != kFetchNotAsked;
        if (pulled.fetchStatus == kFetchDone) {
            ++result.upToDate;
            dmClearPullWanted(want.photo_uuid);
        } else {
            ++result.stillWaiting;
            if (pulled.fetchStatus != kFetchNotAsked)
                recordAttempt(client, baseUrl, token, downloadDir, photo, pulled, want);
        }
        return true;
    }

    // The originals the user asked for that no try asked since, the newest ask first, before the
    // page's files: each gets the next try at a server in trouble, however many asked before it
    // that server fails. Among the pass's requested originals; an ask not asked for (between the
    // server's tries, or beyond a try's few files) keeps its place. False when a stop ended it.
    bool fetchAsked() {
        for (const String& uuid : syncOriginalAsks()) {
            if (requestedAsked >= kRequestedOriginalsPerPass || pull::ledgerServerInTrouble())
                return true;
            const std::optional<PullWantedT> want = dmGetPullWantedFor(uuid);
            if (!want || !want->requested || want->outcome == PullOutcome::Stopped || tried.contains(uuid)) {
                syncOriginalAskTried(uuid);
                continue;
            }
            bool asked = false;
            if (!goOn() || !fetchWant(*want, &asked))
                return false;
            if (asked) {
                syncOriginalAskTried(uuid);
                ++requestedAsked;
            }
        }
        return true;
    }

    // The other originals the user asked for whose next try is due, the least recently asked first,
    // up to the pass's few; false when a stop ended the loop.
    bool fetchRequested() {
        const int32_t left = kRequestedOriginalsPerPass - requestedAsked;
        if (left <= 0)
            return true;
        for (const PullWantedT& want : dmGetPullRequested(left, nowMicros())) {
            if (tried.contains(want.photo_uuid))
                continue;
            if (!goOn() || !fetchWant(want))
                return false;
            ++requestedAsked;
        }
        return true;
    }

    // Every wanted original whose next try is due and that this pass did not ask for yet, the least
    // recently asked first: one the server did not have, one that failed and waited out its pause,
    // every one that waited for the server to send files again. At the originals level, where every
    // listed original is wanted, all of them a page at a time, however many pages: once the server
    // sends again, nothing that waited is left for a later pass. Below it only those the user asked
    // for, within the pass's few requested originals. False when a stop ended it.
    bool retryDue() {
        const bool all = level == SyncLevel::Originals;
        const int32_t most =
            all ? static_cast<int32_t>(syncPhotoPageSize()) : kRequestedOriginalsPerPass - requestedAsked;
        if (most <= 0)
            return true;
        for (;;) {
            bool asked = false;
            for (const PullWantedT& want : dmGetPullDue(nowMicros(), most)) {
                if (pull::ledgerServerInTrouble())
                    return true;
                if (tried.contains(want.photo_uuid))
                    continue;
                if (!goOn() || !fetchWant(want))
                    return false;
                asked = true;
                ++requestedAsked;
            }
            // A page of wants all asked before in this pass (each is asked once) ends it too.
            if (!all || !asked)
                return true;
        }
    }

    // What a folder kept out, now that it takes files again, whatever their pause: the copies first
    // (an original fetched first would have them made from it under the same names), then the
    // originals still wanted. False when a stop ended it.
    bool fetchKeptOut(const KeptOutFiles& keptOut) {
        for (const auto& [uuid, kind] : keptOut.copies) {
            if (!goOn())
                return false;
            const std::optional<PhotoT> row = lacking(uuid, kind);
            if (!row)
                continue;
            dmClearRenditionFailure(uuid, kind);  // the folder's failure was not the copy's
            dmClearPullMiss(uuid, kind);
            fetchCopyOf(*row, kind);
        }
        for (const String& uuid : keptOut.originals) {
            const std::optional<PullWantedT> want = dmGetPullWantedFor(uuid);
            if (want && want->outcome != PullOutcome::Stopped && (!goOn() || !fetchWant(*want)))
                return false;
        }
        return true;
    }

    // Copies the library's live photos still lack, the least recently asked first: thumbnails, and
    // at the display level display copies too (the originals level makes its own from the
    // originals), which no listing brings again once the cursor is past them. One that could not be
    // kept waits out its pause. A few a pass; at a level of copies, in a pass that found the server
    // sending again after they waited for it, every one not asked in it yet (at the originals level
    // the originals that came in it have theirs made from them under the same names). The photos
    // whose copies this library makes itself (copyMadeHere) are never asked for and take none of
    // the few: the reading reaches past them, by at most a page.
    void backfillCopies() {
        do {
            const int most = copiesAgain() ? kBackfilledAfterOutage : kBackfilledThumbnailsPerPass;
            size_t fresh = 0;
            for (int reach = most;;) {
                const std::vector<String> uuids = photosLackingCopies(reach);
                int madeHere = 0;
                for (const String& uuid : uuids) {
                    if (ownCopies.contains(uuid) || (!copiesAsked.contains(uuid) && copiesMadeHere(uuid))) {
                        ownCopies.insert(uuid);
                        ++madeHere;
                        continue;
                    }
                    if (!copiesAsked.insert(uuid).second)
                        continue;
                    ++fresh;
                    if (!goOn())
                        return;
                    const std::optional<PhotoT> row = dmGetPhoto(uuid);
                    if (!row)
                        continue;
                    const PulledPhoto pulled =
                        pull::pullDerived(client, baseUrl, token, downloadDir, remoteFromRow(*row), level);
                    if (pulled.fetchStatus == kFetchDone)
                        ++result.upToDate;
                }
                const int further = most + std::min(madeHere, static_cast<int>(syncPhotoPageSize()));
                if (uuids.size() < static_cast<size_t>(reach) || further <= reach)
                    break;
                reach = further;
            }
            if (fresh == 0)
                return;
        } while (copiesAgain());
    }

    // Up to `most` of the photos lacking a copy the level keeps, the least recently asked first.
    std::vector<String> photosLackingCopies(int most) const {
        std::vector<String> uuids = dmGetPhotosMissingRendition(String(kThumbnailKind), most, nowMicros());
        if (level == SyncLevel::Display)
            for (const String& uuid : dmGetPhotosMissingRendition(String(kDisplayKind), most, nowMicros()))
                if (std::ranges::find(uuids, uuid) == uuids.end())
                    uuids.push_back(uuid);
        return uuids;
    }

    // Whether every copy the level keeps of the photo is one this library makes itself.
    bool copiesMadeHere(const String& uuid) const {
        return pull::copyMadeHere(uuid, kThumbnailKind) &&
               (level < SyncLevel::Display || pull::copyMadeHere(uuid, kDisplayKind));
    }

    // Whether this pass brings every copy that waited: it found the server sending copies again.
    bool copiesAgain() const {
        return (level == SyncLevel::Thumbnails || level == SyncLevel::Display) && pull::ledgerServerSendsAgain() &&
               !pull::ledgerServerInTrouble();
    }
};

// The records refused while one answer is read: counted, the first named, and logged once per
// answer, so that a server cannot grow the log by a line per record.
struct Refusals {
    size_t count = 0;
    std::string first;
};
thread_local Refusals t_refusals;

// Counts the record as refused and why; true, so that the caller can return it.
bool refused(std::string_view kind, const String& uuid, std::string_view field) {
    if (t_refusals.count++ == 0)
        t_refusals.first =
            qz::format("the {} record of {}: {} out of range or not an integer", kind, loggable(uuid), field);
    return true;
}

// Logs the refusals counted while the answer was read, in one line, and forgets them. The same
// refusals in the same page listed again are not logged again until an answer of that listing
// refuses nothing.
void logRefusals(std::string_view listing) {
    const std::string topic = "qzsync/pull refused " + std::string(listing);
    if (t_refusals.count == 0) {
        logForgetCauses(topic);
        return;
    }
    logPrintOnce(QZ_LOG_WARNING, topic, qz::format("{} {}", t_refusals.count, t_refusals.first).view(),
                 qz::format("qzsync/pull: {} record(s) of the {} listing refused - the first, {}", t_refusals.count,
                            listing, t_refusals.first));
    t_refusals = {};
}

// The named fields of a record each within [0, max]: the first that is not, else empty.
std::optional<std::string_view> outOfRange(const json& record,
                                           std::initializer_list<std::pair<std::string_view, uint64_t>> fields) {
    for (const auto& [name, max] : fields)
        if (!pull::fieldUpTo(record, name, max))
            return name;
    return std::nullopt;
}

}  // namespace

namespace pull {

std::string_view bodyText(const Bytes& body) { return {reinterpret_cast<const char*>(body.data()), body.size()}; }

String fieldString(const json& object, std::string_view name) {
    if (!object.is_object())
        return String();
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string())
        return String();
    return String(member->get_ref<const std::string&>());
}

uint64_t fieldUint(const json& object, std::string_view name) {
    if (!object.is_object())
        return 0;
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number_unsigned())
        return 0;
    return member->get<uint64_t>();
}

std::optional<uint64_t> fieldUpTo(const json& object, std::string_view name, uint64_t max) {
    if (!object.is_object())
        return 0;
    const auto member = object.find(name);
    if (member == object.end() || member->is_null())
        return 0;
    if (!member->is_number_integer())
        return std::nullopt;  // 4.5 or "3" is no value to store, and never reads as 0
    if (!member->is_number_unsigned() || member->get<uint64_t>() > max)
        return std::nullopt;
    return member->get<uint64_t>();
}

std::vector<RemotePhoto> parseListing(const String& body, size_t limit) {
    // Reading stops after the page asked for: a listing far longer costs nothing in its length.
    bool more = false;
    const json listing = parseJsonArrayHead(body.view(), limit, more);
    if (!listing.is_array()) {
        logPrintOnce(QZ_LOG_WARNING, kPhotoListingTopic, "not an array", "qzsync/pull: photo listing was not an array");
        return {};
    }
    logForgetCauses(kPhotoListingTopic);
    if (more)
        logPrintf(QZ_LOG_WARNING,
                  "qzsync/pull: photo listing held more than the {} entries asked - the rest left unread", limit);
    std::vector<RemotePhoto> photos;
    photos.reserve(listing.size());
    for (const json& element : listing) {
        if (!element.is_object())
            continue;
        RemotePhoto photo;
        photo.uuid = fieldString(element, "uuid");
        photo.cursor = positionOf(element);
        photo.camera_uuid = fieldString(element, "camera_uuid");
        if (!uuidTextValid(photo.uuid.view()) || photo.cursor.empty())
            continue;
        if (const auto field = outOfRange(element, {{"captured_at", kMaxTime}, {"recorded_at", kMaxTime},
                                                    {"deleted_at", kMaxTime}, {"files_deleted_at", kMaxTime},
                                                    {"width", kMaxPixels}, {"height", kMaxPixels},
                                                    {"seqnum", kMaxTime}})) {
            refused("photo", photo.uuid, *field);
            continue;
        }
        photo.seqnum = fieldUint(element, "seqnum");
        photo.camera_filename = fieldString(element, "camera_filename");
        if (photo.camera_filename.size() > kMaxFilenameBytes) {
            refused("photo", photo.uuid, "camera_filename");
            continue;
        }
        photo.captured_at = static_cast<int64_t>(fieldUint(element, "captured_at"));
        photo.recorded_at = static_cast<int64_t>(fieldUint(element, "recorded_at"));
        photo.width = static_cast<uint32_t>(fieldUint(element, "width"));
        photo.height = static_cast<uint32_t>(fieldUint(element, "height"));
        photo.byte_size = fieldUint(element, "byte_size");
        photo.deleted_at = static_cast<int64_t>(fieldUint(element, "deleted_at"));
        photo.files_deleted_at = static_cast<int64_t>(fieldUint(element, "files_deleted_at"));
        // Ids name rows and files here: a live photo of no camera that can be known cannot be placed.
        if (photo.deleted_at == 0 && photo.files_deleted_at == 0 && !uuidTextValid(photo.camera_uuid.view()))
            continue;
        const uint64_t origin = fieldUint(element, "origin");
        photo.origin = origin < 5 ? static_cast<uint8_t>(origin) : 0;
        photos.push_back(std::move(photo));
    }
    logRefusals("photo");
    return photos;
}

bool pullMetadata(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& server,
                  std::string_view kind, std::string_view listing, const ApplyRecord& apply) {
    const String kindText(kind);
    const std::optional<String> cursor = dmGetPullCursor(server, kindText);
    const String url = cursor && !cursor->empty() ? httpUrl(baseUrl, {"api", listing}, {{"since", cursor->view()}})
                                                  : httpUrl(baseUrl, {"api", listing});
    const std::optional<HttpBytesResponse> answer = client.getJson(url, token);
    if (!answer || answer->status != 200)
        return false;
    // Records are applied as they are read, in batches, each committed in one transaction with the
    // cursor after its last record: one commit per batch rather than two per record, the write
    // lock held for one batch at a time, and one record in memory at a time.
    std::optional<DbTransaction> batch;
    size_t inBatch = 0;
    String batchEnd;
    bool failed = false;
    const auto commitBatch = [&] {
        const bool committed = dmSetPullCursor(server, kindText, batchEnd) && batch->commit();
        batch.reset();
        inBatch = 0;
        return committed;
    };
    const JsonArrayRead read = readJsonArray(bodyText(answer->body), [&](const json& record) {
        if (!record.is_object())
            return true;
        if (!batch) {
            batch.emplace(dbGetConnection());
            if (!batch->isUsable())
                return !(failed = true);
        }
        const String position = positionOf(record);
        if (position.empty() || !apply(record))
            return !(failed = true);
        batchEnd = position;
        if (++inBatch == kRecordsPerCommit && !commitBatch())
            return !(failed = true);
        return true;
    });
    logRefusals(kind);
    if (read == JsonArrayRead::NotAnArray) {
        logPrintOnce(QZ_LOG_WARNING, listingTopic(kind), "not an array",
                     qz::format("qzsync/pull: {} listing was not an array", kind));
        return false;
    }
    if (read == JsonArrayRead::Broken)
        logPrintOnce(QZ_LOG_WARNING, listingTopic(kind), "broken",
                     qz::format("qzsync/pull: {} listing broke off or held a record too large - read up to there",
                                kind));
    else
        logForgetCauses(listingTopic(kind));
    // The records before a failed or broken one stay applied, their cursor with them.
    const bool committed = inBatch == 0 || commitBatch();
    return committed && !failed && read == JsonArrayRead::Whole;
}

bool applySession(const json& record) {
    CaptureSessionT session;
    session.uuid = fieldString(record, "uuid");
    if (session.uuid.empty())
        return true;
    if (const auto field = outOfRange(record, {{"number", std::numeric_limits<uint32_t>::max()},
                                               {"started_at", kMaxTime}, {"deleted_at", kMaxTime}}))
        return refused("capture session", session.uuid, *field);
    session.number = static_cast<uint32_t>(fieldUint(record, "number"));
    session.name = fieldString(record, "name");
    session.photographer = fieldString(record, "photographer");
    session.started_at = static_cast<int64_t>(fieldUint(record, "started_at"));
    session.deleted_at = static_cast<int64_t>(fieldUint(record, "deleted_at"));
    return dmApplyServerSession(session);
}

bool applyTag(const json& record) {
    TagT tag;
    tag.target_uuid = fieldString(record, "target_uuid");
    tag.tag = fieldString(record, "tag");
    if (tag.target_uuid.empty() || tag.tag.empty())
        return true;
    const uint64_t target = fieldUint(record, "target");
    if (const auto field = outOfRange(record, {{"target", uint64_t(TagTarget::Session)}, {"created_at", kMaxTime},
                                               {"deleted_at", kMaxTime}}))
        return refused("tag", tag.target_uuid, *field);
    if (target != uint64_t(TagTarget::Photo) && target != uint64_t(TagTarget::Session))
        return refused("tag", tag.target_uuid, "target");
    tag.target = static_cast<TagTarget>(target);
    tag.created_at = static_cast<int64_t>(fieldUint(record, "created_at"));
    tag.deleted_at = static_cast<int64_t>(fieldUint(record, "deleted_at"));
    return dmApplyServerTag(tag);
}

bool applyCamera(const json& record) {
    const String uuid = fieldString(record, "uuid");
    if (!uuidTextValid(uuid.view())) {
        if (!uuid.empty())
            logPrintOnce(QZ_LOG_WARNING, kNotUuidTopic, uuid.view(),
                         qz::format("qzsync/pull: camera {} is not a uuid - passed over", loggable(uuid)));
        return true;
    }
    if (!dmGetCamera(uuid)) {
        CameraModelT model;
        model.make = fieldString(record, "make");
        model.model = fieldString(record, "model");
        if (model.make.empty() && model.model.empty())
            return true;
        // Under the uuid the account knows it by, which its listed photos name, even where this
        // device would derive another one from its make, model and serial.
        if (!dmRegisterCameraAs(uuid, model, fieldString(record, "serial")))
            return false;
    }
    if (const auto field = outOfRange(record, {{"forgotten_at", kMaxTime}, {"forgotten_updated_at", kMaxTime}}))
        return refused("camera", uuid, *field);
    return dmSetCameraForgotten(uuid, static_cast<int64_t>(fieldUint(record, "forgotten_at")),
                                static_cast<int64_t>(fieldUint(record, "forgotten_updated_at")));
}

bool applyRating(const json& record) {
    RatingT rating;
    rating.photo_uuid = fieldString(record, "photo_uuid");
    if (rating.photo_uuid.empty())
        return true;
    if (const auto field = outOfRange(record, {{"rating", kMaxRating}, {"updated_at", kMaxTime},
                                               {"culled_at", kMaxTime}, {"culled_updated_at", kMaxTime}}))
        return refused("rating", rating.photo_uuid, *field);
    rating.rating = static_cast<int8_t>(fieldUint(record, "rating"));
    rating.updated_at = static_cast<int64_t>(fieldUint(record, "updated_at"));
    rating.culled_at = static_cast<int64_t>(fieldUint(record, "culled_at"));
    rating.culled_updated_at = static_cast<int64_t>(fieldUint(record, "culled_updated_at"));
    return dmApplyServerRating(rating, nowMicros());
}

bool applyHistogram(const json& record) {
    const String photoUuid = fieldString(record, "photo_uuid");
    const auto total = static_cast<uint32_t>(fieldUint(record, "total"));
    if (photoUuid.empty() || total == 0)
        return true;
    const std::optional<PhotoHistogramT> histogram = histogramOf(record, photoUuid, total);
    return !histogram || dmApplyServerHistogram(*histogram);
}

}  // namespace pull

bool syncRelistForUnrecordedOriginals(const String& server, SyncLevel level) {
    const String photosKind(kPhotosKind);
    level = dmGetSyncLevel().value_or(level);
    if (level == SyncLevel::Ingest || !dmGetPullCursor(server, photosKind) || !dmHasOriginalWithoutPhoto())
        return false;
    logPrint(QZ_LOG_INFO, "qzsync/pull: originals kept here lack their photos - listing the account again");
    return dmSetPullCursor(server, photosKind, String());
}

PullResult syncPullOnce(HttpClient& client, std::string_view baseUrl, std::string_view token,
                        const String& downloadDir, SyncLevel level, const std::function<bool()>& stopRequested,
                        const String& serverKey) {
    pull::takeLinkDown();  // what a fetch before the pass found
    dmPruneTransfers(nowMicros());
    dmClearPullWantedHeld();
    const String server = serverKey.empty() ? String(baseUrl) : serverKey;
    const String photosKind(kPhotosKind);
    const std::optional<String> photoCursor = dmGetPullCursor(server, photosKind);

    pull::pullMetadata(client, baseUrl, token, server, "sessions", "capture-sessions", pull::applySession);
    pull::pullMetadata(client, baseUrl, token, server, "tags", "tags", pull::applyTag);
    pull::pullMetadata(client, baseUrl, token, server, "cameras", "cameras", pull::applyCamera);
    pull::pullMetadata(client, baseUrl, token, server, "ratings", "ratings", pull::applyRating);

    level = dmGetSyncLevel().value_or(level);
    const pull::FileLedger files(client, baseUrl, token, level);
    Pass pass{client, baseUrl, token, downloadDir, level, stopRequested, {}};
    if (!pass.fetchWaited() || !pass.fetchKeptOut(syncTakeKeptOutDue()))
        return pass.result;
    if (level != SyncLevel::Ingest) {
        pull::pullMetadata(client, baseUrl, token, server, "histograms", "photo-histograms", pull::applyHistogram);
        if (!photoCursor) {
            dmSetPullCursor(server, photosKind, String());
            logPrintf(QZ_LOG_INFO, "qzsync/pull: sync level {} - the whole account's library is wanted here",
                      dmSyncLevelName(level));
            return pass.result;
        }
    }

    const std::optional<HttpBytesResponse> answer = client.getJson(photoListingUrl(baseUrl, photoCursor), token);
    if (!answer)
        return pass.result;
    if (answer->status == 401 || answer->status == 403) {
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: server rejected our credentials (HTTP {})", answer->status);
        pass.result.unauthorized = true;
        return pass.result;
    }
    if (answer->status != 200) {
        logPrintOnce(QZ_LOG_WARNING, kPhotoListingTopic, std::to_string(answer->status),
                     qz::format("qzsync/pull: photo listing failed (HTTP {})", answer->status));
        return pass.result;
    }
    const uint32_t pageSize = syncPhotoPageSize();
    const std::vector<pull::RemotePhoto> photos =
        pull::parseListing(String(pull::bodyText(answer->body)), photoCursor ? pageSize : 1);

    // The probe fixes where this device starts; photos before it stay on their own devices unless
    // the user asks for them.
    if (!photoCursor) {
        if (photos.empty()) {
            dmSetPullCursor(server, photosKind, String());
            logPrint(QZ_LOG_INFO,
                     "qzsync/pull: this account holds no photos yet - every one that appears from now is wanted");
        } else {
            dmSetPullCursor(server, photosKind, photos.front().cursor);
            logPrintf(QZ_LOG_INFO,
                      "qzsync/pull: starting from {} - everything earlier stays on its own device unless asked for",
                      loggable(photos.front().cursor));
        }
        return pass.result;
    }
    if (!pass.fetchAsked() || !pass.fetchWaited())
        return pass.result;

    // A level that fetches no files applies the page's rows and its cursor in one transaction;
    // the others hold no write lock across their fetches.
    std::optional<DbTransaction> transaction;
    if (level <= SyncLevel::Library)
        transaction.emplace(dbGetConnection());
    pass.rowsOnlyPage = transaction.has_value();
    Pass::Page page = pass.handlePage(photos);
    if (!page.cursor.empty())
        dmSetPullCursor(server, photosKind, page.cursor);
    if (transaction)
        transaction->commit();
    pass.rowsOnlyPage = false;
    // A photo that holds the cursor walls off none after it: past a full page the next one is read
    // ahead, its photos handled as the page's while the cursor stays where it was held. A pass that
    // found the server sending copies again after they waited for it reads on to the listing's end,
    // so that none of the copies that waited is left for later passes.
    String after = photos.empty() ? String() : photos.back().cursor;
    size_t listed = photos.size();
    for (int readAhead = page.held ? 1 : 0; !page.stopped && listed == pageSize; --readAhead) {
        if (readAhead <= 0 && !pass.copiesAgain())
            break;
        const std::optional<HttpBytesResponse> ahead = client.getJson(photoListingUrl(baseUrl, after), token);
        if (!ahead || ahead->status != 200)
            break;
        const std::vector<pull::RemotePhoto> next = pull::parseListing(String(pull::bodyText(ahead->body)), pageSize);
        const Pass::Page nextPage = pass.handlePage(next);
        if (!page.held && !nextPage.cursor.empty())
            dmSetPullCursor(server, photosKind, nextPage.cursor);
        page.held = page.held || nextPage.held;
        page.stopped = nextPage.stopped;
        listed = next.size();
        if (!next.empty())
            after = next.back().cursor;
    }
    if (page.stopped || !pass.fetchRequested() || !pass.retryDue())
        return pass.result;
    if (level >= SyncLevel::Thumbnails && (pass.result.upToDate == 0 || pass.copiesAgain()))
        pass.backfillCopies();
    pass.fetchWaited();
    return pass.result;
}

}  // namespace qz
