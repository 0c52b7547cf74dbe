// The recursive walk over the objects of one storage: depth-first, each object handed to the
// visitor before a folder's contents, nine levels (depths 0 to 8) at most. Objects whose
// information cannot be read are skipped; nothing is reported about them.
#pragma once

#include <cstdint>
#include <functional>

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_session.h"

namespace qz {

struct PtpStorageWalkStep {
    uint32_t handle = 0;
    PtpObjectInfo info;
};

using PtpStorageVisitor = std::function<void(const PtpStorageWalkStep&)>;

// Each handle is visited at most once per walk, so a camera whose folders list one another (or
// themselves) cannot make the walk repeat objects.
void ptpWalkStorage(PtpSession& session, uint32_t storageId, const PtpStorageVisitor& visitor);

}  // namespace qz
