// The rendition workers' unit of work and what it does with it: write a ready picture, render
// an original (queued or stored), or compute a batch of missing histograms. Jobs run on one worker
// thread per core, in queue order for any one photo. The renditions they write are recorded a
// batch at a time, in one transaction, and announced only once it committed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "camera/qzimage_orientation.h"
#include "camera/qzimage_types.h"
#include "core/qzcore_string.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_renditions.h"

namespace qz {

class CameraPlacingNote;
class RouterPending;

constexpr const char* kThumbnailKind = "original-thumbnail";
constexpr const char* kDisplayKind = "original-display";
constexpr int kRenditionQuality = 85;

struct RenditionJob {
    uint32_t device = 0;  // put into the RenditionAdded event; 0 when not from a camera
    String photoUuid;
    String path;  // where the rendition file is written
    String kind;  // kThumbnailKind or kDisplayKind
    Bytes bytes;  // a JPEG, RGB pixels (pixels set), or a whole original (counted set)
    uint32_t width = 0;
    uint32_t height = 0;
    bool pixels = false;
    // How the original of a ready picture taken from it was shot: the worker turns the picture
    // upright (and shrinks it to its kind's bound) before writing it.
    ImageOrientation orientation = kUpright;
    bool counted = false;  // a whole original whose size counts against the queued-bytes budget
    EmbeddedImageKind embeddedKind = EmbeddedImageKind::Thumbnail;
    int quality = kRenditionQuality;
    String sourcePath;  // when set: render from the original stored here instead of bytes
    // For a display copy decoded from a JPEG original (counted): the thumbnail is made from the
    // same decode and written first, to this path.
    String thumbnailPath;
    // Both copies from the original kept at sourcePath (the display copy to path, the thumbnail to
    // thumbnailPath, an empty path not wanted), recorded at once and the photo's note of copies to
    // derive cleared.
    bool derive = false;
    bool backfill = false;           // histograms of display copies made without one
    bool thumbnailBackfill = false;  // thumbnails of kept originals that lack one
    bool deriveBackfill = false;     // the notes of copies to derive left by an earlier run
    bool asksForRoom = false;        // the display asks that waited for the photo folder, asked again
    // A display copy a request asked for (sourcePath set): the request completes once the copy is
    // recorded, or was already; while the photo folder cannot take it, the ask waits for the folder.
    std::shared_ptr<RouterPending> done;
    String afterPhoto;               // the derive backfill's paging cursor
    int64_t afterRowid = 0;          // a backfill batch's paging cursor
    int64_t untilRowid = 0;          // the thumbnail backfill's last row, the newest at open
};

// A display ask whose copy the photo folder kept out, with its request still pending.
struct CameraAskForRoom {
    String photoUuid;
    std::shared_ptr<RouterPending> done;
};

// Keeps the ask until the photo folder takes files again (or another one is chosen), when it is
// asked again; a folder said missing meanwhile fails it, naming the folder, within a second or two.
// The newest asks are kept; an older one beyond them completes Failed, naming the folder. Any thread.
void cameraKeepAskForRoom(CameraAskForRoom ask);
// The asks kept for room, oldest first; none are kept after the call.
std::vector<CameraAskForRoom> cameraTakeAsksForRoom();
// Called once work the photo folder kept out has been noted or kept to wait for room: when the
// folder takes files again already (the watch saw it before the work waited), the work is taken up
// now instead of at the folder's next return.
void cameraWaitForRoom();

// Queues a job for the worker, starting it when it is not running. False only for a counted job
// that does not fit the 128 MiB budget of queued originals; a backfill job is dropped (true)
// while the worker is stopping.
bool cameraEnqueueJob(RenditionJob job);

// Sets job's bytes, size and orientation to the picture of the kind embedded in content; false,
// changing nothing, when content embeds none that can be the copy as it is (imageEmbeddedServes).
bool cameraTakeEmbeddedPicture(RenditionJob& job, ByteSpan content, EmbeddedImageKind embeddedKind);

// Queues the picture of the kind embedded in content as a ready picture for job (its device,
// photo, path and kind set); false, queuing nothing, when content embeds none that can serve.
bool cameraEnqueueEmbeddedPicture(RenditionJob job, ByteSpan content, EmbeddedImageKind embeddedKind);

// A rendition whose file is written whole and whose row waits to be recorded, with the histogram
// of a display copy whose photo has none.
struct RenditionRecord {
    uint32_t device = 0;
    RenditionT row;
    std::optional<PhotoHistogramT> histogram;
    std::shared_ptr<CameraPlacingNote> placing;  // the file's note, dropped once its row is written or it is gone
};
using RenditionRecords = std::vector<RenditionRecord>;

// Carries out one job on the calling (worker) thread, adding what it wrote to `records`; a
// rendition found in the library or in `records` is not made twice. Failures are logged, never
// recorded. A backfill job reads the library for what is missing: record first.
void cameraProcessJob(const RenditionJob& job, RenditionRecords& records);

// Records the renditions in one transaction and then announces each, and empties `records`. A row
// that cannot be added is left out (the statement layer logs it); when the commit fails, none is
// recorded or announced and their files are left as they are.
void cameraRecordRenditions(RenditionRecords& records);
// For tests: called on the worker thread before each try at recording a batch of renditions, with
// the try's number from 1. Set and cleared while no rendition is made; empty by default.
void cameraSetRecordRenditionsHookForTests(std::function<void(int tries)> hook);
// For tests: called on the worker thread once a try's rows are written, before its commit; true has
// the try end there as one whose statement met the library busy. Empty by default.
void cameraSetRecordRenditionsBusyForTests(std::function<bool(int tries)> busy);

}  // namespace qz
