#include "folder/qzfolder_check.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/qzcore_uuid.h"

namespace qz {

namespace fs = std::filesystem;

FolderProblem folderProblemOfError(int error) {
    switch (error) {
    case EROFS:
        return FolderProblem::ReadOnly;
    case EACCES:
    case EPERM:
        return FolderProblem::NoPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FolderProblem::Full;
    case ENOENT:
    case ENOTDIR:
        return FolderProblem::Missing;
    default:
        return FolderProblem::Other;
    }
}

const char* folderProblemText(FolderProblem problem) {
    switch (problem) {
    case FolderProblem::None:
        return "writable";
    case FolderProblem::ReadOnly:
        return "read-only";
    case FolderProblem::Full:
        return "full";
    case FolderProblem::Missing:
        return "missing";
    default:
        return "not writable";
    }
}

std::optional<uint64_t> folderFreeBytes(const fs::path& folder) {
    struct statvfs disk {};
    for (fs::path at = folder; ::statvfs(at.c_str(), &disk) != 0; at = at.parent_path())
        if (errno != ENOENT || at == at.parent_path())
            return std::nullopt;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

FolderState folderCheck(const fs::path& folder, uint64_t bytesNeeded) {
    FolderState state;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        state.problem = folderProblemOfError(error.value());
        return state;
    }
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0) {
        state.freeBytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
        if ((disk.f_flag & ST_RDONLY) != 0) {
            state.problem = FolderProblem::ReadOnly;
            return state;
        }
    }
    const fs::path probe = folder / (".tambri-check-" + uuidV7().str());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.problem = folderProblemOfError(errno);
        return state;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    if (state.freeBytes < bytesNeeded)
        state.problem = FolderProblem::Full;
    return state;
}

}  // namespace qz
