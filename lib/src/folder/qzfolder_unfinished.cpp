// The names held by writes in progress and the removals owed, under one mutex that is held through
// each removal of the sweep: a write that holds its name before it creates its file, or voids an
// owed removal before it places its file, is never swept. The removals owed are kept in a file of
// the data folder too, so that a close while the photo disk is away does not forget them.
#include "folder/qzfolder_unfinished.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

std::mutex stateLock;  // guards held, owed and owedFile
std::multiset<std::string, std::less<>> held;
std::set<std::filesystem::path> owed;
std::filesystem::path owedFile;  // empty while no library is open

// Writes the removals owed to their file, each path ended by a NUL (stateLock held). A data folder
// that refuses it keeps them in memory only, which a close then forgets.
void saveOwed() {
    if (owedFile.empty())
        return;
    std::error_code error;
    if (owed.empty()) {
        std::filesystem::remove(owedFile, error);
        return;
    }
    std::filesystem::path partial = owedFile;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (const std::filesystem::path& path : owed)
            out << path.native() << '\0';
        if (out.flush())
            std::filesystem::rename(partial, owedFile, error);
        else
            error = std::make_error_code(std::errc::io_error);
    }
    if (error) {
        std::filesystem::remove(partial, error);
        logPrintf(QZ_LOG_WARNING, "folders: could not keep the files owed removal in \"{}\"", pathToUtf8(owedFile));
    }
}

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
    const size_t before = owed.size();
    for (auto path = owed.begin(); path != owed.end();) {
        std::error_code error;
        removed += std::filesystem::remove(*path, error);
        path = error ? std::next(path) : owed.erase(path);
    }
    if (owed.size() != before)
        saveOwed();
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
        if (owed.insert(path).second)
            saveOwed();
    }
    return false;
}

void folderPlacingFile(const std::filesystem::path& path) {
    std::lock_guard lock(stateLock);
    if (owed.erase(path) > 0)
        saveOwed();
}

void folderKeepOwedRemovals(const std::filesystem::path& file) {
    std::lock_guard lock(stateLock);
    owedFile = file;
    owed.clear();
    if (file.empty())
        return;
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
        owed.insert(content.substr(start, end - start));
}

size_t folderRemoveUnfinishedFiles(const std::filesystem::path& photoFolder) {
    // A photo folder that is away hides what lies on its disk: "not there" would read as removed.
    if (folderWatchPhotoFolderGone())
        return 0;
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
