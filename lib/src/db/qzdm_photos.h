// Photos: one frame of one camera, whatever files exist for it. Photos are never removed: the
// deletion and files-deletion times only move forward, so a deletion made anywhere wins over an
// older state. synced_at is 0 while the row waits to be sent; changes from the server keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// How a photo entered the library (photos.origin).
enum class PhotoOrigin : uint8_t {
    Unknown = 0,     // rows older than the column
    Capture = 1,     // tethered capture
    CameraCard = 2,  // the camera's card over the camera connection
    CardReader = 3,  // a memory card in a card reader
    Folder = 4,
};

struct PhotoT {
    String uuid;                // empty on insertion: a new time-ordered uuid
    String camera_uuid;
    int64_t seqnum = 0;         // from 1; 0 on insertion: the camera's next number
    String camera_filename;
    int64_t captured_at = 0;
    int64_t recorded_at = 0;    // when the photo entered a library; 0 for older rows
    uint32_t width = 0;         // 0 while unknown
    uint32_t height = 0;
    uint8_t source = 0;         // 1: a tethered capture from the camera's buffer, not its card
    uint8_t format = 0;         // image file kind
    uint8_t capture_mode = 0;   // 1: the capture has more than one file
    uint64_t capture_group = 0; // the driver's group of one capture's files; 0 = none
    int64_t deleted_at = 0;     // 0 = live
    int64_t files_deleted_at = 0;
    PhotoOrigin origin = PhotoOrigin::Unknown;
};

// Inserts a photo of a registered camera, numbering it when its seqnum is 0, unsent. A uuid that
// exists already leaves that photo unchanged and is returned. Empty on failure, which takes no
// number.
std::optional<String> dmInsertPhoto(const PhotoT& photo);
// The same for a photo pulled from the server: it counts as sent (synced_at now).
std::optional<String> dmInsertPulledPhoto(const PhotoT& photo);

std::optional<PhotoT> dmGetPhoto(const String& uuid);  // deleted photos included
std::optional<String> dmGetPhotoUuidByRowid(int64_t rowid);
// The newest photo of the camera with the group, deleted ones included; empty for group 0.
std::optional<String> dmFindPhotoByCaptureGroup(const String& cameraUuid, uint64_t captureGroup);

// Local deletions: the time is stored only when it is later than the stored one, and then the
// photo is due to be sent. True also when the time did not win.
bool dmDeletePhoto(const String& uuid, int64_t time);
// Takes back a photo an import or download made moments ago and could not keep a file for: the row,
// its session links, tags, renditions, rating and histogram go without a deletion mark, so the file is "new"
// again to a later listing, never "deleted". One transaction; false when it did not commit.
bool dmRemoveUnkeptPhoto(const String& uuid);
bool dmDeletePhotoFilesEverywhere(const String& uuid, int64_t time);
// The server's deletions: the same rule, synced_at untouched.
bool dmApplyServerPhotoDeletion(const String& uuid, int64_t time);
bool dmApplyServerFilesDeletion(const String& uuid, int64_t time);

// Fills width and height while either is unknown; true only when the photo was updated.
bool dmSetPhotoDimensionsIfUnknown(const String& uuid, uint32_t width, uint32_t height);

bool dmPhotoNeedsSync(const String& uuid);
// Deleted photos included: their deletion must be sent.
std::vector<String> dmGetUnsyncedPhotoUuids();
// True only when the photo exists.
bool dmMarkPhotoSynced(const String& uuid, int64_t time);
bool dmClearPhotoSyncState();

}  // namespace qz
