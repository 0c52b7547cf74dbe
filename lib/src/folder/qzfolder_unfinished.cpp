// The names held by writes in progress and the removals owed, under one mutex that is held through
// each removal of the sweep: a write that holds its name before it creates its file, or voids an
// owed removal before it places its file, is never swept.
#include "folder/qzfolder_unfinished.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

std::mutex stateLock;  // guards held and owed
std::multiset<std::string, std::less<>> held;
std::set<std::filesystem::path> owed;

bool isUnfinished(const std::string& name) {
    return name.ends_with(".part") && (name.starts_with("TB_") || name.starts_with(".TB_import-"));
}

// Removes the temporary file unless a write holds its name.
bool removeUnlessHeld(const std::filesystem::path& path, const std::string& name) {
    std::lock_guard lock(stateLock);
    if (std::any_of(held.begin(), held.end(), [&](const std::string& prefix) { return name.starts_with(prefix); }))
        return false;
    std::error_code error;
    return std::filesystem::remove(path, error);
}

// Does every owed removal it can: a file gone (removed, or not there) is owed no longer.
size_t removeOwed() {
    std::lock_guard lock(stateLock);
    size_t removed = 0;
    for (auto path = owed.begin(); path != owed.end();) {
        std::error_code error;
        removed += std::filesystem::remove(*path, error);
        path = error ? std::next(path) : owed.erase(path);
    }
    return removed;
}

}  // namespace

FolderUnfinishedName::FolderUnfinishedName(std::string namePrefix) : m_prefix(std::move(namePrefix)) {
    std::lock_guard lock(stateLock);
    held.insert(m_prefix);
}

FolderUnfinishedName::~FolderUnfinishedName() {
    std::lock_guard lock(stateLock);
    held.erase(held.find(m_prefix));
}

bool folderRemoveUnrecorded(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::remove(path, error))
        return true;
    // Not there reads as removed, though on a disk that is away the file is only out of sight.
    if (error || folderWatchPhotoFolderGone()) {
        logPrintf(QZ_LOG_INFO, "folders: \"{}\" goes once the photo folder takes files again", pathToUtf8(path));
        std::lock_guard lock(stateLock);
        owed.insert(path);
    }
    return false;
}

void folderPlacingFile(const std::filesystem::path& path) {
    std::lock_guard lock(stateLock);
    owed.erase(path);
}

size_t folderRemoveUnfinishedFiles(const std::filesystem::path& photoFolder) {
    size_t removed = removeOwed();
    std::error_code error;
    for (auto folder = std::filesystem::directory_iterator(photoFolder, error);
         !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
        if (!folder->is_directory(error) || !folder->path().filename().string().starts_with("CAM_"))
            continue;
        std::error_code inner;
        for (auto file = std::filesystem::directory_iterator(folder->path(), inner);
             !inner && file != std::filesystem::directory_iterator(); file.increment(inner)) {
            const std::string name = file->path().filename().string();
            std::error_code kind;
            if (isUnfinished(name) && file->is_regular_file(kind) && removeUnlessHeld(file->path(), name))
                ++removed;
        }
    }
    if (removed > 0)
        logPrintf(QZ_LOG_INFO, "folders: removed {} unfinished file(s) from the photo folder", removed);
    return removed;
}

}  // namespace qz
