// Keeping a photo's files: writing (or referencing) a camera's or import's file in the photo folder
// and recording it as a rendition, queuing the thumbnail and display copy, and filing a photo into
// a capture session. A rendition row is added only for a file that lies whole under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "core/qzcore_string.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_photos.h"

namespace qz {

class RouterPending;

struct CameraKeptFile {
    String photoUuid;   // the photo's row exists already
    String cameraUuid;  // whose folder receives the file
    String name;        // on the camera or card; its extension names the kept file
    Bytes bytes;        // the whole file
    bool original = true;  // false: the camera's preview of the original
    uint8_t format = 0;    // file kind of the bytes
    uint32_t width = 0;    // when the bytes do not tell
    uint32_t height = 0;
    String contentHash;      // lower-case hex SHA-256 of the bytes
    String keepInPlacePath;  // not empty: the file lies there and is referenced, not written
    uint64_t seqnum = 0;     // the photo's number, which names its files; 0: read from its row
};

// Writes or references the file and adds its "original" or "original-preview" rendition; false,
// logged, when the file could not be written or recorded (a written file then goes again). Runs on
// the caller's thread and connection.
bool cameraKeepFile(const CameraKeptFile& file, const String& photoFolder, uint32_t device);

// Keeps a file as the first of a new photo: the file is noted with what it is (so that a kill at
// any moment leaves it for the next open to keep), written whole and flushed under a temporary
// name, then moved to the name of the number the photo is to take and its folder flushed; only then
// do the photo's row (taking that number), its rendition row, the session filing and the import
// object's "imported" mark (when `importSource` is given) go in one transaction of rows alone. So no
// reader sees the photo without its file, no write lock waits on the photo folder's disk, and a
// file that could not be kept leaves no row and uses up no number. A library found busy is tried
// again at once, and noted (dbTakeBusy) when it stays so. The photo's uuid (`file.photoUuid` is
// ignored), or nothing, logged, when the file could not be kept.
std::optional<String> cameraKeepNewPhoto(PhotoT photo, CameraKeptFile file, const String& photoFolder,
                                         const String& sessionUuid, uint32_t device,
                                         const String& importSource = String(), const String& importKey = String());

// The path `cameraKeepFile` writes the file to: the camera's folder and the photo's name for it.
std::filesystem::path cameraKeptFilePath(const CameraKeptFile& file, const String& photoFolder);

// The second half of `cameraKeepFile`, for a file that already lies whole at path (written by the
// caller piece by piece, or kept in place): its pixel size from `content` (the file's bytes, or
// as many of its first bytes as the caller has) else the file's own, and its rendition row of
// `byteSize` bytes; false, logged by the statement layer, when the row could not be added.
// `file.bytes` is not read.
bool cameraRecordKeptFile(const CameraKeptFile& file, const std::filesystem::path& path,
                          std::span<const uint8_t> content, uint64_t byteSize, uint32_t device);

// `cameraRecordKeptFile` in two halves, for a caller that records several files in one outer
// transaction: the rows (pixel size and rendition), and, once they are committed, clearing the
// photo's being-kept note and announcing the rendition. Clearing the note before the commit would
// let a kill leave a photo without its file that the next open does not take back.
bool cameraRecordKeptFileRows(const CameraKeptFile& file, const std::filesystem::path& path,
                              std::span<const uint8_t> content, uint64_t byteSize);
void cameraKeptFileRecorded(const String& photoUuid, uint32_t device);

// Queues the photo's thumbnail and display copy from the bytes of its original; true when at least
// one was queued or made.
bool cameraDeriveRenditions(const String& photoUuid, const String& cameraUuid, const String& photoFolder,
                            uint32_t device, const Bytes& bytes);

// The same for an original already kept at `keptPath` and shown whole by `content` (a mapped
// view, not a copy): an embedded picture of the kind is queued as it is; otherwise the worker
// renders the thumbnail from the kept file, and the display copy too for HEIF and CR3 files (a
// JPEG's display copy is asked for when a page shows the photo). Without `display`, only the
// thumbnail. `seqnum` is the photo's number (0: read from its row).
bool cameraDeriveRenditionsFromKept(const String& photoUuid, uint64_t seqnum, const String& cameraUuid,
                                    const String& photoFolder, uint32_t device, std::span<const uint8_t> content,
                                    const String& keptPath, bool display = true);

// True when the photo has a display copy or one was queued from its stored original. The request
// `done`, when given, is then completed: at once when the copy is there, else by the rendition
// worker once it is written (waiting while the photo folder cannot take it). False leaves it alone.
bool cameraDeriveDisplay(const String& photoUuid, std::shared_ptr<RouterPending> done = nullptr);

// The photo row an imported file makes (capture time `now` when the file has none), for a caller
// that inserts it itself.
PhotoT cameraImportedPhoto(const ImportObjectT& object, bool paired, PhotoOrigin origin, int64_t now);

// Announces photos and kept files whose rows the caller committed.
void cameraAnnouncePhotoAdded(uint32_t device);
void cameraAnnounceRenditionAdded(uint32_t device);

// Links the photo to the session and puts the session's tags on it; `now` in microseconds since
// the Unix epoch.
void cameraFileInSession(const String& photoUuid, const String& sessionUuid, int64_t now);

}  // namespace qz
