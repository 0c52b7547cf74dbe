/*
 * Finds out whether a folder can take files by asking its file system and, in folderCheck, by
 * creating a probe file there. Failures surface as errno values, which folderProblemOfError turns
 * into the problem that events and log lines carry. The functions share no state, so each answer
 * holds only for the moment it was taken.
 */
#include "folder/qzfolder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/qzcore_uuid.h"

namespace qz {

namespace fs = std::filesystem;

// A quota used up or a file over the size limit counts as full, and a path that runs through a
// plain file counts as missing.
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
    case FolderProblem::OtherLibrary:
        return "holding a library file that is not the one in use";
    default:
        return "not writable";
    }
}

std::optional<uint64_t> folderFreeBytes(const fs::path& folder) {
    struct statvfs disk {};
    // Climbs while the path does not exist: for /a/b/c with only /a there, it asks c, b, then /a.
    // A path that is its own parent, such as the root, ends the climb, as does an error other than
    // ENOENT.
    for (fs::path at = folder; ::statvfs(at.c_str(), &disk) != 0; at = at.parent_path())
        if (errno != ENOENT || at == at.parent_path())
            return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; the cast keeps
    // the product in 64 bits.
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

int folderErrorOfRefusal(const fs::path& folder) {
    struct statvfs disk {};
    // Other failures of the look itself say nothing about the folder, so they answer 0.
    if (::statvfs(folder.c_str(), &disk) != 0)
        return errno == ENOENT || errno == ENOTDIR ? errno : 0;
    if ((disk.f_flag & ST_RDONLY) != 0)
        return EROFS;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kFolderRoomForAnyFile ? ENOSPC : 0;
}

bool folderIsMountPoint(const fs::path& folder) {
    struct stat own {};
    struct stat parent {};
    // A mounted file system has another device number than the directory above it. The root is its
    // own parent, so it answers false.
    return ::stat(folder.c_str(), &own) == 0 && ::stat((folder / "..").c_str(), &parent) == 0 &&
           own.st_dev != parent.st_dev;
}

FolderState folderCheck(const fs::path& folder, uint64_t bytesNeeded, bool make) {
    FolderState state;
    std::error_code error;
    // Making a folder that already exists is no error. Without `make`, a path that is something
    // other than a directory sets no error, so one that maps to Missing is supplied.
    if (make)
        fs::create_directories(folder, error);
    else if (!fs::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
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
    // The fresh uuid and O_EXCL ensure that the probe never opens, and then unlinks, a file that
    // was already there.
    const fs::path probe = folder / (".tambri-check-" + uuidV7().str());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.problem = folderProblemOfError(errno);
        return state;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    // Room is judged last, so a refused probe is reported ahead of Full. Exactly `bytesNeeded`
    // free is enough.
    if (state.freeBytes < bytesNeeded)
        state.problem = FolderProblem::Full;
    return state;
}

}  // namespace qz
