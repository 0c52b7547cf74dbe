// The photo folder's marker and the record of the folders used. The record is a file of the data
// folder holding, for each folder, its path and its marker's uuid, each ended by a NUL; it is read
// at open and rewritten whenever a folder is adopted.
#include "folder/qzfolder_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_uuid.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerHead = "Tambri photo folder\n";

std::mutex recordLock;  // guards recordFile and known
fs::path recordFile;     // empty while no library is open
std::map<fs::path, std::string> known;

// A folder's path as the record keeps it: normal, without a trailing separator.
fs::path keyOf(const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

bool lies(const std::pair<fs::path, uint64_t>& file) {
    struct stat status {};
    return ::lstat(file.first.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) == file.second;
}

}  // namespace

std::string folderReadSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool folderReplaceFile(const fs::path& file, const std::string& content) {
    fs::path partial = file;
    partial += ".part";
    std::error_code error;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            error = std::make_error_code(std::errc::io_error);
    }
    if (!error)
        fs::rename(partial, file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return false;
    }
    return true;
}

std::optional<std::string> folderReadMarker(const fs::path& folder) {
    const std::string text = folderReadSmallFile(folder / kFolderMarkerName);
    if (!text.starts_with(kMarkerHead))
        return std::nullopt;
    std::string uuid = text.substr(kMarkerHead.size());
    while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == '\r'))
        uuid.pop_back();
    if (uuid.empty() || uuid.size() > 64)
        return std::nullopt;
    return uuid;
}

bool folderWriteMarker(const fs::path& folder, const std::string& uuid) {
    return folderReplaceFile(folder / kFolderMarkerName, std::string(kMarkerHead) + uuid + "\n");
}

void folderKeepKnownFolders(const fs::path& file) {
    std::lock_guard lock(recordLock);
    recordFile = file;
    known.clear();
    if (file.empty())
        return;
    const std::string content = folderReadSmallFile(file);
    size_t start = 0;
    for (size_t end; (end = content.find('\0', start)) != std::string::npos;) {
        const size_t uuidEnd = content.find('\0', end + 1);
        if (uuidEnd == std::string::npos)
            break;
        known[keyOf(content.substr(start, end - start))] = content.substr(end + 1, uuidEnd - end - 1);
        start = uuidEnd + 1;
    }
}

std::optional<std::string> folderKnownUuid(const fs::path& folder) {
    std::lock_guard lock(recordLock);
    const auto found = known.find(keyOf(folder));
    if (found == known.end())
        return std::nullopt;
    return found->second;
}

bool folderRecordKnown(const fs::path& folder, const std::string& uuid) {
    std::lock_guard lock(recordLock);
    if (recordFile.empty())
        return false;
    std::string& recorded = known[keyOf(folder)];
    if (recorded == uuid)
        return true;
    recorded = uuid;
    std::string content;
    for (const auto& [path, marker] : known)
        content.append(path.native()).append(1, '\0').append(marker).append(1, '\0');
    if (folderReplaceFile(recordFile, content))
        return true;
    logPrintf(QZ_LOG_WARNING, "folders: could not record the photo folder \"{}\" in \"{}\"", pathToUtf8(folder),
              pathToUtf8(recordFile));
    return false;
}

bool folderIsTheOne(const fs::path& folder, const FolderIdentity& identity) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    if (!identity.uuid.empty())
        return folderReadMarker(folder) == identity.uuid;
    if (identity.keptFiles.empty())
        return true;  // a folder never marked is taken as it lies
    return std::ranges::any_of(identity.keptFiles, lies);
}

bool folderAdopt(const fs::path& folder, FolderIdentity& identity) {
    // Two threads taking up a returning folder at once would each find no marker and each write a
    // uuid of its own: the one the watch kept would then disagree with the marker.
    static std::mutex adopting;
    std::lock_guard lock(adopting);
    identity.used = true;
    const std::optional<std::string> marker = folderReadMarker(folder);
    std::string uuid = marker.value_or(identity.uuid);
    if (uuid.empty())
        uuid = uuidV7().str();
    if (!marker && !folderWriteMarker(folder, uuid)) {
        logPrintf(QZ_LOG_WARNING, "folders: could not mark the photo folder \"{}\" as the library's",
                  pathToUtf8(folder));
        return false;
    }
    identity.uuid = uuid;
    identity.keptFiles.clear();
    folderRecordKnown(folder, uuid);
    return true;
}

}  // namespace qz
