// Temporary stand-in for the event queue until it lands; removed with the merge.
#pragma once
#include <cstdint>
#include "core/qzcore_string.h"
namespace qz {
enum class EventKind : uint8_t { RowInserted = 7, RowUpdated = 8, RowDeleted = 9 };
enum class Status : uint8_t { Ok = 0, Failed = 1 };
enum class TableId : uint8_t {
    None = 0, CameraModels = 1, Cameras = 2, CameraSeqnums = 3, Photos = 4, Ratings = 5,
    Renditions = 6, CameraPropertyStates = 7, Nodes = 8, CaptureSessions = 9, Tags = 10,
    PhotoSessions = 11, PullWanted = 12, AccountDevices = 13, PhotoHistograms = 14, Library = 15,
    Transfers = 16, RenditionReleases = 17, Holders = 18, Imports = 19
};
inline Bytes buildEvent(EventKind, uint32_t, uint64_t, uint64_t, Status, TableId) { return Bytes(); }
inline void eventPost(const Bytes&) {}
}  // namespace qz
