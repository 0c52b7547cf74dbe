// The storage walk: GetObjectHandles per folder, GetObjectInfo per object, recursion into
// associations. Bounded by depth and by the set of handles already seen.
#include "ptp/qzptp_storage_walk.h"

#include <unordered_set>

#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

// Starts at the storage root and reads each folder's whole handle list before visiting its
// objects, so the visitor runs between transactions. One set of seen handles is shared by all
// levels of the recursion. A listing that fails ends that folder only, and the walk goes on with
// its siblings.
constexpr uint16_t FORMAT_ASSOCIATION = 0x3001;  // a folder
constexpr uint32_t STORAGE_ROOT = 0xFFFFFFFF;
constexpr int MAX_DEPTH = 8;

struct StorageWalkCursor {
    uint32_t storageId;
    uint32_t parentHandle;
};

void walkLevel(PtpSession& session, const StorageWalkCursor& cursor, int depth, const PtpStorageVisitor& visitor,
               std::unordered_set<uint32_t>& seen) {
    if (depth > MAX_DEPTH)
        return;
    const std::optional<std::vector<uint32_t>> handles =
        ptpGetObjectHandles(session, cursor.storageId, 0, cursor.parentHandle);
    if (!handles)
        return;
    for (uint32_t handle : *handles) {
        // Marked before the info is read, so a handle whose info failed is not asked for again
        // under another folder.
        if (!seen.insert(handle).second)
            continue;
        std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle);
        if (!info)
            continue;
        // Taken before the next line moves the info out.
        const bool folder = info->objectFormat == FORMAT_ASSOCIATION;
        visitor(PtpStorageWalkStep{handle, std::move(*info)});
        if (folder)
            walkLevel(session, {cursor.storageId, handle}, depth + 1, visitor, seen);
    }
}

}  // namespace

void ptpWalkStorage(PtpSession& session, uint32_t storageId, const PtpStorageVisitor& visitor) {
    std::unordered_set<uint32_t> seen;
    walkLevel(session, {storageId, STORAGE_ROOT}, 0, visitor, seen);
}

}  // namespace qz
