// The names held by writes in progress and the removals owed, under one mutex that is held through
// each removal of the sweep: a write that holds its name before it creates its file, or voids an
// owed removal before it places its file, is never swept. A removal owed carries what identifies the
// file the library wrote (inode, size, modification time); the file at its path goes only when it
// is that one. The removals owed are kept in a file of the data folder too, so that a close while
// the photo disk is away does not forget them.
#include "folder/qzfolder_unfinished.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

// How many placed files' identities are remembered, for a file whose rows then refuse it: the
// placements of the last few minutes of the busiest import.
constexpr size_t kPlacedRemembered = 4096;
// The first record of the owed removals' file, before the pairs of path and identity.
constexpr std::string_view kOwedHead = "owed-removals 2";

std::mutex stateLock;  // guards held, owed, owedFile, placed and placedOrder
std::multiset<std::string, std::less<>> held;
std::map<std::filesystem::path, FolderFileIdentity> owed;
std::filesystem::path owedFile;  // empty while no library is open
std::map<std::filesystem::path, FolderFileIdentity> placed;
std::deque<std::filesystem::path> placedOrder;  // oldest first

std::string identityText(const FolderFileIdentity& identity) {
    return std::to_string(identity.inode) + " " + std::to_string(identity.bytes) + " " +
           std::to_string(identity.modifiedNanos);
}

std::optional<FolderFileIdentity> identityOfText(const std::string& text) {
    FolderFileIdentity identity;
    if (std::sscanf(text.c_str(), "%ju %ju %jd", &identity.inode, &identity.bytes, &identity.modifiedNanos) != 3)
        return std::nullopt;
    return identity;
}

// Writes the removals owed to their file (stateLock held). A data folder that refuses it keeps them
// in memory only, which a close then forgets.
void saveOwed() {
    if (owedFile.empty())
        return;
    std::error_code error;
    if (owed.empty()) {
        std::filesystem::remove(owedFile, error);
        return;
    }
    std::string content(kOwedHead);
    content.push_back('\0');
    for (const auto& [path, identity] : owed)
        content.append(path.native()).append(1, '\0').append(identityText(identity)).append(1, '\0');
    if (!folderReplaceFile(owedFile, content))
        logPrintf(QZ_LOG_WARNING, "folders: could not keep the files owed removal in \"{}\"", pathToUtf8(owedFile));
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

// Does every owed removal it can: the file the library wrote goes; a path where nothing lies, or
// another file lies, is owed no longer (the other file stays).
size_t removeOwed() {
    std::lock_guard lock(stateLock);
    size_t removed = 0;
    const size_t before = owed.size();
    for (auto entry = owed.begin(); entry != owed.end();) {
        const auto& [path, identity] = *entry;
        std::error_code error;
        const std::optional<FolderFileIdentity> lying = folderFileIdentity(path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            ++entry;  // cannot be told now
            continue;
        }
        if (lying && *lying != identity) {
            logPrintf(QZ_LOG_WARNING, "folders: \"{}\" is not the file the library wrote there - it stays",
                      pathToUtf8(path));
        } else if (lying) {
            removed += std::filesystem::remove(path, error);
            if (error) {
                ++entry;
                continue;
            }
        }
        entry = owed.erase(entry);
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

std::optional<FolderFileIdentity> folderFileIdentity(const std::filesystem::path& path, std::error_code& error) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();
    return FolderFileIdentity{static_cast<uintmax_t>(status.st_ino), static_cast<uintmax_t>(status.st_size),
                              static_cast<intmax_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

bool folderRemoveUnrecorded(const std::filesystem::path& path) {
    std::optional<FolderFileIdentity> wrote;
    {
        std::lock_guard lock(stateLock);
        if (const auto found = placed.find(path); found != placed.end())
            wrote = found->second;
    }
    std::error_code error;
    const std::optional<FolderFileIdentity> lying = folderFileIdentity(path, error);
    if (lying && wrote && *lying != *wrote) {
        logPrintf(QZ_LOG_WARNING, "folders: \"{}\" is not the file the library wrote there - it stays",
                  pathToUtf8(path));
        return false;
    }
    if (lying) {
        std::filesystem::remove(path, error);
        if (!error)
            return true;
    } else if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        error.clear();
    }
    // Not there reads as removed, though on a disk that is away the file is only out of sight.
    if (!error && !folderWatchPhotoFolderGone())
        return false;
    const std::optional<FolderFileIdentity> identity = lying ? lying : wrote;
    if (!identity) {
        logPrintf(QZ_LOG_WARNING, "folders: \"{}\" cannot be told from another file now - it stays",
                  pathToUtf8(path));
        return false;
    }
    logPrintf(QZ_LOG_INFO, "folders: \"{}\" goes once the photo folder takes files again", pathToUtf8(path));
    std::lock_guard lock(stateLock);
    owed[path] = *identity;
    saveOwed();
    return false;
}

void folderPlacingFile(const std::filesystem::path& path) {
    std::lock_guard lock(stateLock);
    if (owed.erase(path) > 0)
        saveOwed();
}

void folderPlacedFile(const std::filesystem::path& path, const FolderFileIdentity& identity) {
    std::lock_guard lock(stateLock);
    if (placed.insert_or_assign(path, identity).second)
        placedOrder.push_back(path);
    if (placedOrder.size() > kPlacedRemembered) {
        placed.erase(placedOrder.front());
        placedOrder.pop_front();
    }
}

void folderKeepOwedRemovals(const std::filesystem::path& file) {
    std::lock_guard lock(stateLock);
    owedFile = file;
    owed.clear();
    placed.clear();
    placedOrder.clear();
    if (file.empty())
        return;
    const std::string content = folderReadSmallFile(file);
    std::vector<std::string> records;
    for (size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
        records.push_back(content.substr(start, end - start));
    // Paths owed without what identifies their file (kept before removals carried it) cannot be
    // told from a file the user put there since: they are forgotten, and their files stay.
    if (records.empty() || records.front() != kOwedHead) {
        for (const std::string& path : records)
            logPrintf(QZ_LOG_WARNING, "folders: \"{}\" was owed removal without its identity - it stays", path);
        return;
    }
    for (size_t i = 1; i + 1 < records.size(); i += 2)
        if (const std::optional<FolderFileIdentity> identity = identityOfText(records[i + 1]))
            owed[records[i]] = *identity;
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
