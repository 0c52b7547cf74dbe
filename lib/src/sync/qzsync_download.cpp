// Downloads of renditions and originals: GETs through the HTTP client streamed into a temporary
// beside the camera engine's name, rendition and transfer rows, and the wanted original's progress.
// A name already taken by a file of the library is never written over, and nothing the server sends
// is kept or recorded unless it is a picture: a JPEG that decodes whole for the copies, a kind the
// image code reads for the original. Whatever way one file fails, it fails alone, with its reason.
#include "sync/qzsync_download.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_rendition_failures.h"
#include "db/qzdm_renditions_to_derive.h"
#include "db/qzdm_transfers.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_misses.h"
#include "sync/qzsync_pause.h"
#include "sync/qzsync_progress.h"

namespace qz {
namespace {

using pull::ledgerArrived;
using pull::ledgerFailed;
using pull::ledgerHeldBack;
using pull::ledgerMissed;
using pull::ledgerNotThere;
using pull::ledgerMayAsk;

namespace fs = std::filesystem;

constexpr std::string_view kThumbnailKind = "original-thumbnail";
constexpr std::string_view kDisplayKind = "original-display";
constexpr std::string_view kOriginalKind = "original";
// The largest copies taken from the server: thumbnails are made at most 320 pixels long, display
// copies are a camera's preview at most (some are full size). A copy's file is held to far less
// than an original's: one announced larger is refused at its header, one that comes larger as it
// crosses the bound.
constexpr uint32_t kMaxPulledThumbnailSide = 4 * kThumbnailLongestSide;
constexpr uint64_t kMaxPulledDisplayPixels = uint64_t{100} << 20;
constexpr uint64_t kMaxPulledThumbnailBytes = uint64_t{8} << 20;
constexpr uint64_t kMaxPulledDisplayBytes = uint64_t{64} << 20;
// Log topics of the warnings every pass would repeat for the same photo.
constexpr std::string_view kWriteTopic = "qzsync/pull write";
constexpr std::string_view kNotAvailableTopic = "qzsync/pull original not available";

// The text a path is recorded under, as the camera engine records its own files.
String pathText(const fs::path& path) { return String(repaired(pathToUtf8(path))); }

String thumbnailUrl(std::string_view baseUrl, const String& photoUuid) {
    return httpUrl(baseUrl, {"thumbnails", photoUuid.view()});
}

String displayUrl(std::string_view baseUrl, const String& photoUuid) {
    return httpUrl(baseUrl, {"photos", photoUuid.view(), "renditions", kDisplayKind});
}

String downloadUrl(std::string_view baseUrl, const String& photoUuid) {
    return httpUrl(baseUrl, {"photos", photoUuid.view(), "download"});
}

// The most bytes a copy of the kind may hold.
uint64_t copyBoundBytes(std::string_view kind) {
    return kind == kThumbnailKind ? kMaxPulledThumbnailBytes : kMaxPulledDisplayBytes;
}

// A streamed file's temporary name, held from the sweep of unfinished files while the fetch
// writes it, and removed when the fetch leaves it behind.
struct PartialFile {
    explicit PartialFile(fs::path partial) : path(std::move(partial)), writing(path.filename().string()) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    fs::path path;
    FolderUnfinishedName writing;
    // Removes it now: before the folder watch judges the room a failed write left.
    void discard() const {
        std::error_code error;
        fs::remove(path, error);
    }
    ~PartialFile() { discard(); }
};

// How a streamed file came to its name.
enum class Placed : uint8_t {
    Now,      // moved there now
    Already,  // the same bytes lay there already
    Not,      // the name is another's, or the disk refused (errno says which; 0 for the name)
};

// Gives a streamed file its name. A library file under the name (or one the library cannot tell)
// is kept, Already when it holds the same bytes; a file no row names is replaced. With `durable`
// the bytes reach the disk before the rename and the folder entry after it. Not (WARNING) when the
// name is another's or the disk refused.
Placed placeFile(const fs::path& partial, const fs::path& path, uint64_t bytes, const std::string& sha256,
                 bool durable) {
    std::error_code error;
    if (fs::exists(path, error) && dmIsRenditionPath(pathText(path)).value_or(true)) {
        if (fs::file_size(path, error) == bytes && !error && sha256HexOfFile(path) == sha256)
            return Placed::Already;
        logPrintOnce(QZ_LOG_WARNING, kWriteTopic, pathToUtf8(path),
                     qz::format("qzsync/pull: \"{}\" holds another file of the library - left as it is",
                                loggable(pathToUtf8(path))));
        errno = 0;
        return Placed::Not;
    }
    const fs::path staged[] = {partial};
    errno = 0;
    if ((durable && !cameraFlushFiles(staged).front()) || !cameraPlaceStagedFile(partial, path, durable)) {
        const int failure = errno;
        logPrintOnce(QZ_LOG_WARNING, kWriteTopic, pathToUtf8(path),
                     qz::format("qzsync/pull: could not write \"{}\"", loggable(pathToUtf8(path))));
        errno = failure;
        return Placed::Not;
    }
    return Placed::Now;
}

// Set when a fetch on this thread found the link down (takeLinkDown).
thread_local bool t_linkDown = false;

// A file of the photo that a folder kept out (`problem` not None): it is fetched again as soon as
// the folder takes files, whatever its pause. Answers whether it was.
bool keptOut(FolderProblem problem, const String& photoUuid, std::string_view kind) {
    if (problem == FolderProblem::None)
        return false;
    syncNoteKeptOut(photoUuid, kind);
    return true;
}

// A write of the photo's file of the kind (`bytes` of it) into the photo folder failed for `error`
// (an errno), told to the folder watch: a folder that kept it out (full, read-only, gone), or room
// lacking for this file alone, has it fetched again as soon as the folder takes files or has the
// room. Answers whether it was kept out.
bool writeKeptOut(int error, uint64_t bytes, const String& photoUuid, std::string_view kind) {
    const FolderProblem problem = folderWatchWriteFailed(WatchedFolder::Photo, error, bytes);
    if (problem == FolderProblem::None && folderProblemOfError(error) != FolderProblem::Full)
        return false;
    syncNoteKeptOut(photoUuid, kind);
    return true;
}

// Whether the photo folder is gone (its disk unplugged, the folder renamed away) after a file came
// into it: what the file became there cannot be read, which is the folder's trouble and never the
// server's. Told to the watch (Missing); the file is fetched again once the folder is back.
bool photoFolderWentAway(const String& photoUuid, std::string_view kind) {
    if (!folderWatchPhotoFolderGone())
        return false;
    keptOut(folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0), photoUuid, kind);
    return true;
}

// Why a try at a file ended without it although the server answered: an answer other than 200, or a
// 200 whose body was cut, empty or shorter than `listedBytes` (0: not listed). None for a whole body.
std::optional<std::string> missedBecause(const HttpFileResponse& answer, uint64_t listedBytes, std::string_view kind) {
    if (answer.status == 404 || answer.status == 410)
        return std::string(kind == kOriginalKind ? kOriginalNotThereReason : kCopyNotThereReason);
    if (answer.status != 200)
        return qz::format("The server could not send the file (HTTP {})", answer.status).str();
    if (answer.cut)
        return std::string(kCutReason);
    if (answer.bytes == 0)
        return std::string(kEmptyReason);
    if (listedBytes != 0 && answer.bytes < listedBytes)
        return std::string(kShorterThanSaidReason);
    return std::nullopt;
}

// A try at the photo's file of the kind ended without it, for `reason` (missedBecause): one the
// server does not have yet waits, any other goes to the pass's ledger, which counts it or not.
void noteMissed(const HttpFileResponse& answer, const String& photoUuid, std::string_view kind,
                std::string_view reason) {
    if (answer.status == 404 || answer.status == 410)
        ledgerNotThere(photoUuid, kind, reason);
    else
        ledgerMissed(photoUuid, kind, reason);
}

// A try at the photo's file of the kind that got no answer (silence, a stall): it goes to the
// ledger only while the server answers a request beside it; otherwise the link is down for every
// file (takeLinkDown) and nothing is noted.
void noteUnanswered(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& photoUuid,
                    std::string_view kind) {
    if (!client.getJson(httpUrl(baseUrl, {"api", "devices"}), token)) {
        t_linkDown = true;
        return;
    }
    ledgerMissed(photoUuid, kind, kCutReason);
}

// The pixel size of bytes that decode whole as a JPEG; none for anything else (text, another kind of
// picture, a cut or damaged stream). The decode runs at an eighth of the size, one row at a time.
std::optional<ImageDimensions> decodedJpegSize(std::span<const uint8_t> bytes) {
    const std::optional<ImageDimensions> size = jpegReadSize(bytes);
    if (!size || !jpegDecodeShrunk(bytes, ImageDimensions{1, 1}))
        return std::nullopt;
    return size;
}

// Whether a copy of the kind can be of this size: no device makes a thumbnail or display copy
// larger, and one that claims more is not decoded to find out whether it is whole.
bool withinKindBound(std::string_view kind, ImageDimensions size) {
    if (kind == kThumbnailKind)
        return std::max(size.width, size.height) <= kMaxPulledThumbnailSide;
    return uint64_t(size.width) * size.height <= kMaxPulledDisplayPixels;
}

// Whether the photo's copy of the kind is not asked for now: it could not be kept and its pause is
// not over, or (unless a user `asked` for it) its next try is not due.
bool derivedPausing(const String& photoUuid, std::string_view kind, bool asked) {
    const std::optional<RenditionFailureT> failure = dmGetRenditionFailure(photoUuid, String(kind));
    const int64_t now = nowMicros();
    return (failure && failure->due_at > now) || (!asked && ledgerHeldBack(photoUuid, kind, now));
}

// A copy of the kind that arrived and could not be kept: it fails with the reason and is asked for
// again only after a pause that grows with its failures, as a failed original is. The caller logs
// why; once per attempt is once per pause.
void refuseDerived(const String& photoUuid, std::string_view kind, std::string_view reason) {
    ledgerFailed(photoUuid, kind, reason);
}

// A copy of the kind that could not be written for `error` (an errno): a folder that kept it out is
// told to the folder watch, and the copy is fetched again once the folder takes files (writeKeptOut);
// it pauses either way (refuseDerived), so that a broken disk costs one request per pause.
void copyNotWritten(const String& photoUuid, std::string_view kind, int error, uint64_t bytes) {
    writeKeptOut(error, bytes, photoUuid, kind);
    refuseDerived(photoUuid, kind, kWriteFailedReason);
}

// Records a fetched copy's row, synced (a thumbnail) or left to report (a display copy), which ends
// any pause of its kind. A refused row: WARNING, the file goes unless another row names it (no
// pulled file lies without its row), and the copy pauses as one that could not be kept, or is
// fetched again once the data folder that refused it takes files.
bool recordDerived(const RenditionT& rendition, bool synced) {
    folderTakeCause();  // an earlier write's cause is not this row's
    if (!(synced ? dmAddPulledRendition(rendition) : dmAddRendition(rendition))) {
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: stored the {} of {} but could not record it", rendition.kind,
                  loggable(rendition.photo_uuid));
        const std::optional<FolderCause> cause = folderTakeCause();
        if (!dmIsRenditionPath(rendition.path).value_or(true))
            folderRemoveUnrecorded(pathFromUtf8(rendition.path.view()));
        keptOut(cause ? cause->problem : FolderProblem::None, rendition.photo_uuid, rendition.kind.view());
        refuseDerived(rendition.photo_uuid, rendition.kind.view(), kRecordFailedReason);
        return false;
    }
    dmClearRenditionFailure(rendition.photo_uuid, rendition.kind);
    return true;
}

// What the bytes of a copy of the kind are: its pixel size when a whole JPEG within its kind's
// bound; else none, and the size it claims when that is beyond the bound.
struct CopyVerdict {
    std::optional<ImageDimensions> size;
    std::optional<ImageDimensions> claimedTooLarge;
};
CopyVerdict judgeCopy(std::string_view kind, std::span<const uint8_t> bytes) {
    const std::optional<ImageDimensions> claimed = jpegReadSize(bytes);
    if (claimed && !withinKindBound(kind, *claimed))
        return {std::nullopt, claimed};  // not decoded to find out whether it is whole
    return {decodedJpegSize(bytes), std::nullopt};
}

// A copy the server sent that is no picture of its kind: WARNING, and the copy refused.
void refuseNoPicture(const String& photoUuid, std::string_view kind, const CopyVerdict& verdict, uint64_t bytes) {
    if (verdict.claimedTooLarge)
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: the server's {} of {} is {} x {} pixels, larger than any - not kept",
                  kind, photoUuid, verdict.claimedTooLarge->width, verdict.claimedTooLarge->height);
    else
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: the server's {} of {} is not a JPEG picture ({} bytes) - not kept",
                  kind, photoUuid, bytes);
    refuseDerived(photoUuid, kind, kNotAPictureReason);
}

// The row of a JPEG of `bytes` fetched or adopted here: its pixel size, format 1, not referenced.
RenditionT jpegRendition(const String& photoUuid, std::string_view kind, uint64_t bytes, ImageDimensions size,
                         const String& path, const String& cameraFilename) {
    RenditionT rendition;
    rendition.photo_uuid = photoUuid;
    rendition.kind = String(kind);
    rendition.byte_size = static_cast<int64_t>(bytes);
    rendition.width = size.width;
    rendition.height = size.height;
    rendition.path = path;
    rendition.format = 1;
    rendition.camera_filename = cameraFilename;
    return rendition;
}

// A copy the server sent, kept under its name.
struct FetchedCopy {
    uint64_t bytes = 0;
    ImageDimensions size;
};

// GETs the photo's copy of the kind into "<path>.part", streamed and held to the kind's bound, and
// gives it the name `path` (placeFile) once it decodes whole as a JPEG within its kind's bound.
// None on any failure. A copy that came and could not be kept (larger than its bound, announced or
// counted; no picture; not written) is refused with its reason and pauses (refuseDerived), and so
// is one whose tries ended without it kMissesBeforeFailure times running (but for a copy a user
// `asked` for, whose ask has a patience of its own); one that is not there yet (fewer such tries, or
// no answer from the server at all) is asked for again at the next pass.
std::optional<FetchedCopy> fetchCopy(HttpClient& client, std::string_view baseUrl, std::string_view token,
                                     const String& photoUuid, std::string_view kind, std::string_view url,
                                     const fs::path& path, bool asked) {
    // Every copy asked of the server comes through here: one this library makes is never asked.
    if (pull::copyMadeHere(photoUuid, kind) || !ledgerMayAsk(photoUuid, kind))
        return std::nullopt;
    fs::path partial = path;
    partial += ".part";
    const PartialFile cleanup{partial};
    const uint64_t bound = copyBoundBytes(kind);
    const std::optional<HttpFileResponse> answer = client.getToFile(url, token, partial, 0, bound, {});
    const bool whole = answer && !answer->writeFailed && answer->refusal == HttpFileRefusal::None;
    const std::optional<std::string> missReason = whole ? missedBecause(*answer, 0, kind) : std::nullopt;
    CopyVerdict verdict;
    if (whole && !missReason) {
        const CameraMappedFile sent(partial);
        verdict = judgeCopy(kind, sent.view());
    }
    // Asked only once the bytes were read: a disk that went while they came or were read is the
    // folder's trouble, never the server's.
    if (photoFolderWentAway(photoUuid, kind)) {
        refuseDerived(photoUuid, kind, kWriteFailedReason);
        return std::nullopt;
    }
    if (!answer) {
        if (!asked)
            noteUnanswered(client, baseUrl, token, photoUuid, kind);
        return std::nullopt;
    }
    if (answer->writeFailed) {
        cleanup.discard();
        logPrintOnce(QZ_LOG_WARNING, kWriteTopic, pathToUtf8(path),
                     qz::format("qzsync/pull: could not write \"{}\"", loggable(pathToUtf8(path))));
        copyNotWritten(photoUuid, kind, answer->writeError, answer->bytes);
        return std::nullopt;
    }
    if (answer->refusal != HttpFileRefusal::None) {
        logPrintf(QZ_LOG_WARNING,
                  "qzsync/pull: the server's {} of {} is larger than the {} MiB any copy may be - not kept", kind,
                  loggable(photoUuid), bound >> 20);
        refuseDerived(photoUuid, kind, kCopyTooLargeReason);
        return std::nullopt;
    }
    if (missReason) {
        if (!asked)
            noteMissed(*answer, photoUuid, kind, *missReason);
        return std::nullopt;
    }
    if (!verdict.size) {
        refuseNoPicture(photoUuid, kind, verdict, answer->bytes);
        return std::nullopt;
    }
    ledgerArrived();
    if (placeFile(partial, path, answer->bytes, answer->sha256, false) == Placed::Not) {
        const int error = errno;
        cleanup.discard();
        copyNotWritten(photoUuid, kind, error, answer->bytes);
        return std::nullopt;
    }
    return FetchedCopy{answer->bytes, *verdict.size};
}

}  // namespace

namespace pull {

bool holdsKind(const String& photoUuid, std::string_view kind) {
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuid);
    return std::ranges::any_of(renditions,
                               [&](const RenditionT& r) { return r.kind.view() == kind && !r.path.empty(); });
}

bool copyMadeHere(const String& photoUuid, std::string_view kind) {
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuid);
    const bool here = std::ranges::any_of(renditions, [&](const RenditionT& r) {
        return (r.kind.view() == kind || r.kind.view() == kOriginalKind) && !r.path.empty();
    });
    return here || dmPhotoNeedsSync(photoUuid);
}

bool isStopped(const String& photoUuid) {
    const std::optional<PullWantedT> want = dmGetPullWantedFor(photoUuid);
    return want && want->outcome == PullOutcome::Stopped;
}

PullWantedT wantFor(const RemotePhoto& photo) {
    PullWantedT want;
    want.photo_uuid = photo.uuid;
    want.camera_uuid = photo.camera_uuid;
    want.stored_filename = storedFilenameFor(photo);
    want.camera_filename = photo.camera_filename;
    want.captured_at = photo.captured_at;
    want.listed_bytes = static_cast<int64_t>(photo.byte_size);
    return want;
}

bool insertRecord(const RemotePhoto& photo) {
    PhotoT row;
    row.uuid = photo.uuid;
    row.camera_uuid = photo.camera_uuid;
    row.seqnum = static_cast<int64_t>(photo.seqnum);
    row.camera_filename = photo.camera_filename;
    row.captured_at = photo.captured_at;
    row.recorded_at = photo.recorded_at;
    row.width = photo.width;
    row.height = photo.height;
    row.origin = static_cast<PhotoOrigin>(photo.origin);
    return dmInsertPulledPhoto(row).has_value();
}

String storedFilenameFor(const RemotePhoto& photo) {
    const std::string_view name = photo.camera_filename.view();
    const size_t dot = name.rfind('.');
    const String extension = (dot == std::string_view::npos || dot + 1 == name.size())
                                 ? String("bin")
                                 : cameraExtensionLowered(String(name.substr(dot + 1)));
    return cameraRenditionFilename(photo.seqnum, photo.uuid, extension, String());
}

fs::path derivedPath(const String& downloadDir, const RemotePhoto& photo, std::string_view suffix) {
    return photoDir(photo.camera_uuid, downloadDir) /
           pathFromUtf8(cameraRenditionFilename(photo.seqnum, photo.uuid, "jpg", String(suffix)));
}

std::optional<RenditionT> fetchDerived(HttpClient& client, std::string_view baseUrl, std::string_view token,
                                       const String& downloadDir, const RemotePhoto& photo, std::string_view kind,
                                       std::string_view suffix, std::string_view url, bool asked) {
    if (derivedPausing(photo.uuid, kind, asked))
        return std::nullopt;
    const fs::path path = derivedPath(downloadDir, photo, suffix);
    const std::optional<FetchedCopy> copy = fetchCopy(client, baseUrl, token, photo.uuid, kind, url, path, asked);
    if (!copy)
        return std::nullopt;
    RenditionT rendition =
        jpegRendition(photo.uuid, kind, copy->bytes, copy->size, pathText(path), photo.camera_filename);
    if (const std::optional<TransferKind> transfer = dmTransferKindFor(kind))
        dmFinishTransfer(photo.uuid, *transfer, TransferDirection::Down, rendition.byte_size, nowMicros());
    return rendition;
}

PulledPhoto pullDerived(HttpClient& client, std::string_view baseUrl, std::string_view token,
                        const String& downloadDir, const RemotePhoto& photo, SyncLevel level) {
    const bool display = level >= SyncLevel::Display;
    PulledPhoto result;
    result.uuid = photo.uuid;
    result.camera_filename = photo.camera_filename;
    result.filename = pathText(derivedPath(downloadDir, photo, display ? "display" : "thumbnail").filename());

    if (!copyMadeHere(photo.uuid, kThumbnailKind)) {
        if (const std::optional<RenditionT> thumbnail =
                fetchDerived(client, baseUrl, token, downloadDir, photo, kThumbnailKind, "thumbnail",
                             thumbnailUrl(baseUrl, photo.uuid))) {
            if (recordDerived(*thumbnail, true))
                result.path = thumbnail->path;
            else
                result.fetchStatus = kFetchNotYet;
        } else {
            result.fetchStatus = kFetchNotYet;
        }
    }
    if (display && !copyMadeHere(photo.uuid, kDisplayKind)) {
        if (const std::optional<RenditionT> copy = fetchDerived(client, baseUrl, token, downloadDir, photo,
                                                                kDisplayKind, "display", displayUrl(baseUrl, photo.uuid))) {
            if (recordDerived(*copy, false))
                result.path = copy->path;
            else
                result.fetchStatus = kFetchNotYet;
        } else {
            result.fetchStatus = kFetchNotYet;
        }
    }
    return result;
}

PulledPhoto fetchOne(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& downloadDir,
                     const RemotePhoto& photo) {
    PulledPhoto result;
    result.uuid = photo.uuid;
    result.camera_filename = photo.camera_filename;
    result.filename = storedFilenameFor(photo);
    result.fetchStatus = kFetchNotYet;
    const fs::path path = photoDir(photo.camera_uuid, downloadDir) / pathFromUtf8(result.filename);
    // Nothing is fetched for a photo whose row cannot be made: an original without one never shows.
    if (!insertRecord(photo))
        return result;
    if (!ledgerMayAsk(photo.uuid, kOriginalKind)) {
        result.fetchStatus = kFetchNotAsked;
        return result;
    }

    dmBeginTransferBatch(TransferDirection::Down, nowMicros());
    dmBeginPullWanted(wantFor(photo));

    fs::path partial = path;
    partial += ".part";
    const PartialFile cleanup{partial};
    // An original may take what its disk has free but the room the folder watch holds for a file of
    // ordinary size: a server's file larger than that is refused as it comes, and never fills the disk.
    const uint64_t room = folderRoomForOneFile(folderFreeBytes(path.parent_path()).value_or(UINT64_MAX));
    SyncProgressThrottle throttle(nowMicros);
    const std::optional<HttpFileResponse> answer =
        client.getToFile(downloadUrl(baseUrl, photo.uuid), token, partial, photo.byte_size, room,
                         [&](uint64_t done, uint64_t total) {
                             if (throttle.admit())
                                 dmSetPullProgress(photo.uuid, static_cast<int64_t>(done), static_cast<int64_t>(total));
                         });
    const auto fail = [&](std::string_view reason) {
        ledgerFailed(photo.uuid, kOriginalKind, reason);
        result.fetchStatus = kFetchFailed;
        return result;
    };
    const bool whole = answer && !answer->writeFailed && answer->refusal == HttpFileRefusal::None;
    const std::optional<std::string> missReason = whole ? missedBecause(*answer, photo.byte_size, kOriginalKind)
                                                        : std::nullopt;
    // Only the pages the image code reads are touched.
    const bool picture = whole && !missReason && imageReadDimensions(CameraMappedFile(partial).view()).has_value();
    // Asked only once the bytes were read: a disk that went while they came or were read is the
    // folder's trouble, never the server's.
    if (photoFolderWentAway(photo.uuid, kOriginalKind))
        return fail(kWriteFailedReason);
    if (!answer) {
        dmSetPullProgress(photo.uuid, 0, 0);  // what came of a broken download is not kept
        noteUnanswered(client, baseUrl, token, photo.uuid, kOriginalKind);
        return result;
    }
    if (answer->writeFailed) {
        cleanup.discard();
        logPrintOnce(QZ_LOG_WARNING, kWriteTopic, pathToUtf8(path),
                     qz::format("qzsync/pull: could not write \"{}\"", loggable(pathToUtf8(path))));
        writeKeptOut(answer->writeError, std::max(photo.byte_size, answer->bytes), photo.uuid, kOriginalKind);
        return fail(kWriteFailedReason);
    }
    if (answer->refusal == HttpFileRefusal::LargerThanRoom) {
        logPrintf(QZ_LOG_WARNING,
                  "qzsync/pull: the server's original of {} is larger than the {} MiB the photo folder has room for "
                  "- not kept",
                  loggable(photo.uuid), room >> 20);
        // It fits once the folder has room for it and a file of ordinary size beside, more than it
        // has now when its size was not told: the folder is full only when it has no room for a
        // file of ordinary size, and the watch wakes the puller once the room is there.
        cleanup.discard();
        syncNoteKeptOut(photo.uuid, kOriginalKind);
        folderWatchLacksRoom(WatchedFolder::Photo, std::max({photo.byte_size, answer->bytes, room + 1}));
        return fail(kNoRoomReason);
    }
    if (answer->refusal == HttpFileRefusal::LargerThanSaid) {
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: the server's original of {} is larger than the {} bytes listed - not kept",
                  loggable(photo.uuid), photo.byte_size);
        return fail(kLargerThanSaidReason);
    }
    if (missReason) {
        if (answer->status != 200)
            logPrintOnce(QZ_LOG_INFO, kNotAvailableTopic, qz::format("{} {}", photo.uuid, answer->status),
                         qz::format("qzsync/pull: {} not available yet (HTTP {})", loggable(photo.uuid), answer->status));
        else if (answer->bytes == 0)
            logPrintOnce(QZ_LOG_WARNING, kNotAvailableTopic, qz::format("{} empty", photo.uuid),
                         qz::format("qzsync/pull: {} came back empty", loggable(photo.uuid)));
        dmSetPullProgress(photo.uuid, 0, 0);
        noteMissed(*answer, photo.uuid, kOriginalKind, *missReason);
        return result;
    }
    if (!picture) {
        logPrintf(QZ_LOG_WARNING,
                  "qzsync/pull: the server's original of {} is no picture this device reads ({} bytes) - not kept",
                  photo.uuid, answer->bytes);
        return fail(kNotAPictureReason);
    }
    ledgerArrived();
    // An original may be the one copy this device gets for a while: it reaches the disk before its
    // row says it is here. Noted first: a kill before its row leaves it for the next open to remove
    // (the server still holds it).
    CameraPlacingNote note;
    const CameraPlacedFile noted{.path = path, .staged = partial};
    if (!note.write(std::span(&noted, 1), true)) {
        cleanup.discard();
        return fail(kWriteFailedReason);
    }
    const Placed placed = placeFile(partial, path, answer->bytes, answer->sha256, true);
    if (placed == Placed::Not) {
        const int error = errno;
        cleanup.discard();
        writeKeptOut(error, answer->bytes, photo.uuid, kOriginalKind);
        return fail(kWriteFailedReason);
    }

    RenditionT original;
    original.photo_uuid = photo.uuid;
    original.kind = String(kOriginalKind);
    original.byte_size = static_cast<int64_t>(answer->bytes);
    original.content_hash = String(answer->sha256);
    original.width = photo.width;
    original.height = photo.height;
    original.path = pathText(path);
    original.camera_filename = photo.camera_filename;
    const auto besideOriginal = [&](bool held, const char* suffix) {
        return held ? String()
                    : pathText(path.parent_path() /
                               pathFromUtf8(cameraRenditionFilename(photo.seqnum, photo.uuid, "jpg", suffix)));
    };
    String thumbnailPath;
    String displayPath;
    bool recorded = false;
    folderTakeCause();  // an earlier write's cause is not this row's
    // A thumbnail left by an earlier want is read before the write lock is taken.
    const std::optional<RenditionT> wantedThumbnail =
        holdsKind(photo.uuid, kThumbnailKind) ? std::nullopt : wantedThumbnailRow(photo);
    {
        // The original's row and the note of the copies still to make from it land together, so
        // that a kill before the copies are made leaves the note for the next start.
        DbTransaction transaction(dbGetConnection());
        recorded = dmAddRendition(original);
        if (recorded) {
            thumbnailPath = besideOriginal(holdsKind(photo.uuid, kThumbnailKind) ||
                                               (wantedThumbnail && dmAddPulledRendition(*wantedThumbnail)),
                                           "thumbnail");
            displayPath = besideOriginal(holdsKind(photo.uuid, kDisplayKind), "display");
            if (!thumbnailPath.empty() || !displayPath.empty())
                recorded = dmNoteRenditionsToDerive(photo.uuid, thumbnailPath, displayPath);
        }
        recorded = recorded && transaction.commit();
    }
    if (!recorded) {
        // No file of the library lies without its row: the one placed now goes, and comes again with
        // its row (at once when the data folder that refused the row takes files again).
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: could not record {} - its file is not kept", loggable(photo.uuid));
        if (placed == Placed::Now)
            folderRemoveUnrecorded(path);
        const std::optional<FolderCause> cause = folderTakeCause();
        keptOut(cause ? cause->problem : FolderProblem::None, photo.uuid, kOriginalKind);
        return fail(kRecordFailedReason);
    }
    dmFinishTransfer(photo.uuid, TransferKind::Original, TransferDirection::Down, original.byte_size, nowMicros());
    // Made by the rendition worker from the file just kept, not from these bytes; this waits while
    // the worker is behind.
    if (!thumbnailPath.empty() || !displayPath.empty())
        cameraEnqueueDeriveFromKept(0, photo.uuid, thumbnailPath, displayPath, original.path, true);

    logPrintf(QZ_LOG_INFO, "qzsync/pull: fetched {} ({} bytes) -> \"{}\"", loggable(photo.uuid), answer->bytes,
              loggable(original.path));
    result.path = original.path;
    result.byte_count = answer->bytes;
    result.fetchStatus = kFetchDone;
    return result;
}

String ensureThumbnail(HttpClient& client, std::string_view baseUrl, std::string_view token,
                       const String& downloadDir, const RemotePhoto& photo) {
    const fs::path path = derivedPath(downloadDir, photo, "thumbnail");
    std::error_code error;
    if (fs::exists(path, error))
        return pathText(path);
    if (derivedPausing(photo.uuid, kThumbnailKind, false))
        return String();
    const std::optional<FetchedCopy> copy =
        fetchCopy(client, baseUrl, token, photo.uuid, kThumbnailKind, thumbnailUrl(baseUrl, photo.uuid), path, false);
    if (!copy)
        return String();
    dmClearRenditionFailure(photo.uuid, String(kThumbnailKind));
    ledgerArrived(photo.uuid, kThumbnailKind);  // kept without a row, which would forget its tries
    dmFinishTransfer(photo.uuid, TransferKind::Thumbnail, TransferDirection::Down, static_cast<int64_t>(copy->bytes),
                     nowMicros());
    return pathText(path);
}

bool takeLinkDown() { return std::exchange(t_linkDown, false); }

bool adoptWantedThumbnail(const RemotePhoto& photo) {
    const std::optional<RenditionT> row = wantedThumbnailRow(photo);
    return row && dmAddPulledRendition(*row);
}

std::optional<RenditionT> wantedThumbnailRow(const RemotePhoto& photo) {
    const std::optional<PullWantedT> want = dmGetPullWantedFor(photo.uuid);
    if (!want || want->thumbnail_path.empty())
        return std::nullopt;
    const std::filesystem::path path = pathFromUtf8(want->thumbnail_path);
    const std::optional<Bytes> bytes = folderPhotoFileAway(path) ? std::nullopt : cameraReadFile(path, 0);
    if (!bytes)
        return std::nullopt;
    const std::optional<ImageDimensions> size = decodedJpegSize(bytes->span());
    if (!size)
        return std::nullopt;
    return jpegRendition(photo.uuid, kThumbnailKind, bytes->size(), *size, want->thumbnail_path, photo.camera_filename);
}

}  // namespace pull

bool syncFetchDisplay(HttpClient& client, std::string_view baseUrl, std::string_view token,
                      const String& downloadDir, const String& photoUuid) {
    if (pull::holdsKind(photoUuid, kDisplayKind))
        return true;
    const std::optional<PhotoT> row = dmGetPhoto(photoUuid);
    if (!row)
        return false;
    pull::RemotePhoto photo;
    photo.uuid = row->uuid;
    photo.camera_uuid = row->camera_uuid;
    photo.seqnum = static_cast<uint64_t>(row->seqnum);
    photo.camera_filename = row->camera_filename;
    photo.captured_at = row->captured_at;
    photo.width = row->width;
    photo.height = row->height;
    const std::optional<RenditionT> copy = pull::fetchDerived(client, baseUrl, token, downloadDir, photo, kDisplayKind,
                                                              "display", displayUrl(baseUrl, photoUuid), true);
    return copy && recordDerived(*copy, false);
}

}  // namespace qz
