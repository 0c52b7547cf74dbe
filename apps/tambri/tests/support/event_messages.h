// Event messages as the core posts them, built for the tests of the readers and the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qz_generated.h"

namespace tambri::test {

using Message = std::vector<uint8_t>;

Message eventMessage(qz::EventKind kind, uint32_t device = 0, uint64_t request = 0, int64_t rowid = 0,
                     qz::TableId table = qz::TableId::None, qz::Status status = qz::Status::Ok);
Message connecting(uint32_t device);
Message attach(uint32_t device);
Message detach(uint32_t device);
Message cameraRowid(uint32_t device, int64_t rowid);
// A completion; one that failed because a folder could not take a file names it and why.
Message completed(uint64_t request, qz::Status status = qz::Status::Ok, const std::string& folder = "",
                  qz::FolderProblem problem = qz::FolderProblem::None);
Message resync();
// A camera's report; of its waiting frames, `kept` stay in the camera and `onCard` on its card if it
// closes first, the rest are lost then.
Message photoFolder(uint32_t device, const std::string& folder, qz::FolderProblem problem, uint64_t freeBytes,
                    uint64_t waiting, uint64_t kept = 0, uint64_t onCard = 0);
// `kept`: where the library in use was kept, while another file stands in its place.
Message dataFolder(const std::string& folder, qz::FolderProblem problem, uint64_t freeBytes,
                   const std::string& kept = "");
Message frameLost(uint32_t device, const std::string& name);

}  // namespace tambri::test
