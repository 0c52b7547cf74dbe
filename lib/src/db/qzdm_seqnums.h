// Per-camera sequence numbers: photos of one camera are numbered 1, 2, 3, ... and the counter is
// merged with the server's, so numbers keep rising across devices. A counter only ever grows.
#pragma once

#include <cstdint>
#include <optional>

#include "core/qzcore_string.h"

namespace qz {

struct CameraSeqnumT {
    String camera_uuid;
    int64_t next_seqnum = 0;  // the number the camera's next photo gets
    int64_t updated_at = 0;
};

// Takes the camera's next number (1 for a camera without a counter) and stores the one after it.
// Opens no transaction of its own: photo insertion calls it inside its transaction, so a number
// is used by the photo committed with it or not at all.
std::optional<int64_t> dmNextSeqnum(const String& cameraUuid, int64_t time);
// For a file named by its photo's number before the photo's row is written (so that no write lock
// waits on the file's flush): the camera's next number, read without taking it (1 for a camera
// without a counter); then, inside the transaction that writes the rows, `count` numbers from
// `first` on taken, only while the camera's next number is still `first`. False when another
// writer took it meanwhile (the file is named again) or the write failed.
std::optional<int64_t> dmPeekSeqnum(const String& cameraUuid);
bool dmTakeSeqnums(const String& cameraUuid, int64_t first, int64_t count, int64_t time);
std::optional<CameraSeqnumT> dmGetSeqnum(const String& cameraUuid);
// Each value only grows; nothing is written (and no event raised) unless one of them grows.
bool dmMergeSeqnum(const CameraSeqnumT& seqnum);
std::optional<String> dmGetSeqnumCameraUuidByRowid(int64_t rowid);

}  // namespace qz
