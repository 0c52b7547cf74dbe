// Downloads of the pull side: one photo as the server lists it becomes files in the photo folder,
// under the camera engine's folder and file names, and rows in the library (renditions, transfers,
// the wanted original's progress). A pulled file takes a name only when nothing lies there, the
// same bytes lie there, or what lies there is a file no rendition row names: a file of the library
// is never replaced. Files are streamed through a temporary name, so no partial file is ever left,
// and a copy costs no more memory than an original. Everything here runs on the sync puller thread,
// one call at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_renditions.h"
#include "qz_generated.h"
#include "sync/qzsync_http.h"

namespace qz {

// The outcome of one attempt to fetch a photo's files (PulledPhoto::fetchStatus).
inline constexpr uint8_t kFetchDone = 0;
inline constexpr uint8_t kFetchNotYet = 1;  // the try ended without the file, which the pass's ledger
                                            // (qzsync_misses.h) judges, or a derived fetch failed
inline constexpr uint8_t kFetchFailed = 2;  // the file arrived and could not be written or recorded,
                                            // or was refused as too large or no picture
inline constexpr uint8_t kFetchNotAsked = 3;  // the server sends no file just now: nothing was asked

struct PulledPhoto {
    String uuid;
    String filename;          // the stored original's name (fetchOne), the derived file's (pullDerived)
    String camera_filename;   // the photo's
    String path;              // the last file written; empty when none
    uint64_t byte_count = 0;  // the fetched original's size, else 0
    uint8_t fetchStatus = kFetchDone;
};

// The sentences a failed original's transfer shows the user.
inline constexpr std::string_view kWriteFailedReason = "The file could not be written to this disk";
inline constexpr std::string_view kRecordFailedReason = "The file arrived and could not be recorded";
inline constexpr std::string_view kNotAPictureReason = "The server sent a file that is not a picture";
inline constexpr std::string_view kNoRoomReason = "The server sent a file larger than the photo folder has room for";
inline constexpr std::string_view kLargerThanSaidReason = "The server sent a file larger than it said";
inline constexpr std::string_view kCutReason = "The server stopped sending the file";
inline constexpr std::string_view kOriginalNotThereReason = "The server does not have this original yet";
inline constexpr std::string_view kCopyNotThereReason = "The server does not have this copy yet";
inline constexpr std::string_view kEmptyReason = "The server sent an empty file";
inline constexpr std::string_view kShorterThanSaidReason = "The server sent a file shorter than it said";
inline constexpr std::string_view kCopyTooLargeReason = "The server sent a copy larger than any copy can be";

namespace pull {

// One photo as the server lists it, or as a local photo row gives it.
struct RemotePhoto {
    String uuid;
    String camera_uuid;
    uint64_t seqnum = 0;
    String camera_filename;
    int64_t captured_at = 0;
    int64_t recorded_at = 0;
    uint32_t width = 0;  // of the original; 0 when unknown
    uint32_t height = 0;
    uint64_t byte_size = 0;  // of the original as the server lists it; 0 when it does not
    String cursor;  // the listing position of this record
    int64_t deleted_at = 0;
    int64_t files_deleted_at = 0;
    uint8_t origin = 0;  // 0 to 4, passed through unread
};

// Whether the photo has a rendition row of exactly this kind with a non-empty path.
bool holdsKind(const String& photoUuid, std::string_view kind);
// Whether the photo's copy of the kind comes from this library and is never asked of the server:
// the copy is here, the original is here (the rendition worker makes the copies from it), or the
// photo's row was never sent (the server holds nothing of it yet). Such a copy is no miss, and no
// try at it tells anything of the server.
bool copyMadeHere(const String& photoUuid, std::string_view kind);
// Whether the photo's wanted original is stopped.
bool isStopped(const String& photoUuid);
// A new wanted-original row for the photo: waiting, no attempts, no thumbnail, no progress, with
// the size the server lists.
PullWantedT wantFor(const RemotePhoto& photo);
// Inserts the listed photo as a synced row (an existing one stays as it is). False when its camera
// is not known here, no sequence number could be drawn, or the database failed.
bool insertRecord(const RemotePhoto& photo);
// The original's file name: the camera engine's name for the photo with the lowered extension of
// the camera's file name, "bin" when that name has none (no ".", or one at its end).
String storedFilenameFor(const RemotePhoto& photo);
// photo folder / camera folder / the photo's "jpg" name with the suffix ("thumbnail", "display").
std::filesystem::path derivedPath(const String& downloadDir, const RemotePhoto& photo, std::string_view suffix);

// GETs url and streams a 200's non-empty body into "<name>.part" beside derivedPath(downloadDir,
// photo, suffix), held to a copy's bound (8 MiB for a thumbnail, 64 MiB for a display copy: refused
// at the header when announced larger, else as it crosses), then gives it that name once it decodes
// whole as a JPEG (a file of the library already there is never replaced), recording the transfer
// done when the kind names a transfer. A copy that arrived and could not be kept is not kept: it
// fails with the reason (kCopyTooLargeReason, kNotAPictureReason, kWriteFailedReason) and is not
// asked for again, here or by any other fetch of its kind, until its pause is over. A try that ended
// without the copy goes to the pass's ledger (qzsync_misses.h), which has it wait or fail, unless a
// user `asked` for it (a display ask, which has a patience of its own: such tries neither count nor
// wait). Nothing is asked while the ledger finds the server sending no file. The rendition (format
// 1, size read from the JPEG) is the caller's to record. Empty on any failure or pause; refusals and
// write failures are logged. A write the photo folder kept out (full, read-only, gone, or without
// room for this copy) is told to the folder watch and noted for sync, which fetches the copy again
// once the folder takes files.
std::optional<RenditionT> fetchDerived(HttpClient& client, std::string_view baseUrl, std::string_view token,
                                       const String& downloadDir, const RemotePhoto& photo, std::string_view kind,
                                       std::string_view suffix, std::string_view url, bool asked = false);
// Fetches the thumbnail (every level) and the display copy (level display and above) that the photo
// does not hold and this library does not make (copyMadeHere), recording the thumbnail synced and the display copy unsent (which ends its kind's
// pause; a refused row starts one, with a WARNING). fetchStatus 1 when either fetch failed or
// waits; filename is the display copy's above the thumbnails level, else the thumbnail's.
PulledPhoto pullDerived(HttpClient& client, std::string_view baseUrl, std::string_view token,
                        const String& downloadDir, const RemotePhoto& photo, SyncLevel level);
// Fetches the photo's original into its camera folder, once the photo's row is in the library
// (fetchStatus 1 without asking when it cannot be made): (re)begins its wanted row, keeps the row's
// byte progress at most four times a second, records the original unsent with a done transfer, and
// queues the thumbnail and display copy it lacks for the rendition worker, next to the original.
// The body is streamed into "<name>.part" beside the name, hashed on the way, and renamed into place
// once it is known to be a picture; the partial file never outlives a failure.
// fetchStatus 1 when the try ended without the file (no answer while the server answers others, an
// answer other than 200 (INFO), empty (WARNING), cut, shorter than listed), which the pass's ledger
// judges (qzsync_misses.h), or with no answer from the server at all (takeLinkDown); 3 without a
// request while the ledger finds the server sending no file; 2 with a failed transfer when the body
// is larger than the listed size or than the room the photo folder's disk has (folderRoomForOneFile;
// WARNING, the cause on the transfer), is no picture the image code reads (WARNING, nothing kept),
// when the file could not be written, or was written but its row was refused (the file placed then
// goes with it). A failure a folder caused (a full, read-only or gone photo folder, a full data
// folder) is told to the folder watch and noted for sync, which fetches the original again as soon as
// the folder takes files; an original too large for the room a folder that still takes other files
// has fails alone, and is fetched again once that room is there. A photo folder gone while the file
// came is its trouble, never the server's.
PulledPhoto fetchOne(HttpClient& client, std::string_view baseUrl, std::string_view token, const String& downloadDir,
                     const RemotePhoto& photo);
// The path text of a thumbnail for a photo whose original is still wanted: the one already at the
// derived path (no request), else the server's, fetched as in fetchDerived, with a done transfer. A
// thumbnail that could not be kept pauses as in fetchDerived, and none is asked for while it does.
// No rendition row is written. Empty when there is none.
String ensureThumbnail(HttpClient& client, std::string_view baseUrl, std::string_view token,
                       const String& downloadDir, const RemotePhoto& photo);
// Records the wanted row's thumbnail file as the photo's synced "original-thumbnail". False when
// there is no row, no path, no readable file that decodes whole as a JPEG, or the row was refused.
bool adoptWantedThumbnail(const RemotePhoto& photo);
// Its first half: the row the wanted thumbnail's file would be recorded with, read before any
// transaction begins (the file lies on the photo folder's disk). None as above.
std::optional<RenditionT> wantedThumbnailRow(const RemotePhoto& photo);
// Whether a fetch on this thread since the last call got no answer while the server answered no
// request beside it either: the link is down for every file, and nothing was counted against one.
// Cleared by the call.
bool takeLinkDown();

}  // namespace pull

// Fetches the display copy of a local photo and records it unsent. True when the photo holds one
// (already: without a request); false when it is not in the library or the fetch or record failed.
bool syncFetchDisplay(HttpClient& client, std::string_view baseUrl, std::string_view token,
                      const String& downloadDir, const String& photoUuid);

}  // namespace qz
