// The camera component's process-wide context: the photo folder (given at start-up, changed by
// the host) and this node's uuid, the cameras attached right now, and the rendition worker's queue.
// Open and close run on the main thread while no camera, import or sync thread runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

class RouterPending;

// Keeps both texts and marks the context open; always true. The worker starts on its first job.
bool cameraOpen(const String& photoFolder, const String& nodeUuid);

// Finishes every queued rendition job, ends the worker and clears the folder and node uuid; display
// asks still waiting for the photo folder complete Cancelled.
void cameraClose();

// The photo folder; empty while closed. Any thread may read it.
String cameraDownloadDir();
// Makes an existing folder (an absolute path) the photo folder while open: files kept from now go
// there, frames and display asks waiting for a folder that could not take them are tried there at
// once, and the host hears the new folder's state. False, changing nothing, for anything else.
bool cameraSetPhotoFolder(const String& folder);
// Counts the changes of the photo folder since start, for those that keep a copy of it.
uint64_t cameraPhotoFolderChanges();
// This node's uuid as start-up passed it.
String cameraNodeUuid();

// Held by the camera engine while a camera is attached; a uuid may be held more than once.
class CameraAttachment {
public:
    explicit CameraAttachment(const String& cameraUuid);
    ~CameraAttachment();
    CameraAttachment(const CameraAttachment&) = delete;
    CameraAttachment& operator=(const CameraAttachment&) = delete;

private:
    String m_cameraUuid;
};

// The distinct uuids of the cameras attached right now, in ascending byte order.
std::vector<String> cameraAttachedUuids();

// Queues the thumbnail and display copies of a photo from the bytes of its original, each from
// the embedded picture of its size where the file has one. A path left empty is skipped. True
// when either was queued; false when nothing could be queued or rendered at once.
bool cameraEnqueueDerivedRenditions(uint32_t device, const String& photoUuid, const String& thumbnailPath,
                                    const String& displayPath, const Bytes& bytes);

// Queues the making of a photo's thumbnail and display copy (an empty path: not wanted) from its
// original kept at keptPath; the job holds no byte of the file, which the worker reads itself, and
// ends by clearing the photo's note of copies to derive. With `wait`, waits while two such jobs
// for each worker (at least 8) are queued, at most a minute; false, logged, when there was still
// no room (the note stays for the next start). Never waits on a worker thread: it passes false.
bool cameraEnqueueDeriveFromKept(uint32_t device, const String& photoUuid, const String& thumbnailPath,
                                 const String& displayPath, const String& keptPath, bool wait);

// Queues the first batch of the derive backfill: the notes of copies to derive that a kill left.
void cameraEnqueueDeriveBackfill();

// Queues a display copy rendered from the original stored at sourcePath, written to path. With
// `done`, the request completes Ok once the copy is recorded (or was already), Failed when it cannot
// be made; while the photo folder cannot take the copy, the ask waits until it can, and is asked
// again then.
bool cameraEnqueueDisplayFromOriginal(const String& photoUuid, const String& path, const String& sourcePath,
                                      std::shared_ptr<RouterPending> done = nullptr);

// Queues the first batch of the histogram backfill of display copies made without one.
void cameraEnqueueHistogramBackfill();

// Queues the first batch of the thumbnail backfill: originals kept before now whose thumbnail a
// crash or kill cut off.
void cameraEnqueueThumbnailBackfill();

}  // namespace qz
