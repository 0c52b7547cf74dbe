#include "camera/qzcamera_unfinished.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_placing.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_uuid.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

std::mutex folderLock;  // guards journalFolder: set on the opening thread, read by import and camera threads
fs::path journalFolder;

fs::path notePath(const String& name) {
    std::lock_guard lock(folderLock);
    return journalFolder.empty() ? fs::path() : journalFolder / name.str();
}

// The files in the photo's camera folder named after it ("TB_<seqnum>-<uuid's last group>..."),
// whatever kind they are: renditions made before its original failed, an original renamed into
// place just before a kill.
void removeFilesNamedAfter(const PhotoT& photo) {
    if (cameraDownloadDir().empty())
        return;
    const fs::path folder = photoDir(photo.camera_uuid, cameraDownloadDir());
    const std::string stem =
        cameraRenditionFilename(static_cast<uint64_t>(photo.seqnum), photo.uuid, "x", String()).str();
    const std::string prefix = stem.substr(0, stem.size() - 2);  // without ".x"
    std::error_code error;
    for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code removal;
        if (name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '.' ||
                                         name[prefix.size()] == '-'))
            fs::remove(entry->path(), removal);
    }
}

// Writes a note; false, logged, when it could not be.
bool writeNote(const fs::path& note, std::string_view content, const String& what) {
    if (cameraWriteJournalNote(note, content, false))
        return true;
    logPrintf(QZ_LOG_WARNING, "camera: could not note photo {} as being kept in \"{}\"", what, pathToUtf8(note));
    return false;
}

// A noted photo that has no file of its own is taken back; false while it must stay noted (it
// could not be taken back).
bool settleNoted(const String& uuid, size_t& takenBack) {
    const std::optional<PhotoT> photo = dmGetPhoto(uuid);
    if (!photo || cameraPhotoHasOwnFile(uuid))
        return true;
    if (!cameraTakeBackPhoto(uuid))
        return false;
    logPrintf(QZ_LOG_INFO, "camera: photo {} (\"{}\") was never kept - taken back", uuid, photo->camera_filename);
    ++takenBack;
    return true;
}

constexpr std::string_view kGroupPrefix = "group-";

}  // namespace

bool cameraWriteJournalNote(const fs::path& note, std::string_view content, bool durable) {
    int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        // The folder is made with the first note, inside the data folder only: a data folder whose
        // disk went away is not made again under its mount point.
        std::error_code error;
        fs::create_directory(note.parent_path(), error);
        fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    bool written = fd >= 0;
    while (written && !content.empty()) {
        const ssize_t wrote = ::write(fd, content.data(), content.size());
        written = wrote > 0;
        if (written)
            content.remove_prefix(static_cast<size_t>(wrote));
    }
    written = written && (!durable || ::fdatasync(fd) == 0);
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (written && durable)
        written = cameraFlushFolder(note.parent_path());
    if (!written) {
        const int error = errno;
        ::unlink(note.c_str());
        errno = error;
    }
    return written;
}

void cameraSetUnfinishedFolder(const fs::path& folder) {
    std::lock_guard lock(folderLock);
    journalFolder = folder;
}

fs::path cameraUnfinishedFolder() {
    std::lock_guard lock(folderLock);
    return journalFolder;
}

std::optional<String> cameraInsertPhotoBeingKept(PhotoT photo) {
    if (photo.uuid.empty())
        photo.uuid = uuidV7();
    if (const fs::path note = notePath(photo.uuid); !note.empty())
        writeNote(note, std::string_view(), photo.uuid);
    std::optional<String> uuid = dmInsertPhoto(photo);
    if (!uuid)
        cameraPhotoKept(photo.uuid);
    return uuid;
}

bool cameraPhotoHasOwnFile(const String& photoUuid) {
    for (const RenditionT& rendition : dmGetRenditions(photoUuid))
        if (rendition.kind == "original" || rendition.kind == "original-preview")
            return true;
    return false;
}

void cameraPhotoKept(const String& photoUuid) {
    if (const fs::path note = notePath(photoUuid); !note.empty())
        ::unlink(note.c_str());
}

bool cameraTakeBackPhoto(const String& photoUuid) {
    if (const std::optional<PhotoT> photo = dmGetPhoto(photoUuid))
        removeFilesNamedAfter(*photo);
    const bool removed = dmRemoveUnkeptPhoto(photoUuid);
    if (removed)
        cameraPhotoKept(photoUuid);
    return removed;
}

fs::path cameraNoteGroupBeingKept(std::span<const String> photoUuids) {
    if (photoUuids.empty())
        return fs::path();
    const fs::path note = notePath(String(std::string(kGroupPrefix) + uuidV7().str()));
    if (note.empty())
        return note;
    std::string content;
    for (const String& uuid : photoUuids)
        content.append(uuid.view()).push_back('\n');
    if (writeNote(note, content, format("{} and {} more", photoUuids.front(), photoUuids.size() - 1)))
        return note;
    std::error_code error;
    fs::remove(note, error);
    return fs::path();
}

void cameraGroupKept(const fs::path& note) {
    if (!note.empty())
        ::unlink(note.c_str());
}

size_t cameraTakeBackUnfinishedPhotos() {
    fs::path folder;
    {
        std::lock_guard lock(folderLock);
        folder = journalFolder;
    }
    size_t takenBack = 0;
    std::error_code error;
    for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The placing notes are settled on their own and stay while their photo folder is away;
        // a folder check's probe is no note.
        if (cameraIsPlacingNote(entry->path()) || name.starts_with("."))
            continue;
        if (!name.starts_with(kGroupPrefix)) {
            if (settleNoted(String(name), takenBack))
                cameraPhotoKept(String(name));
            continue;
        }
        bool settled = true;
        std::ifstream group(entry->path());
        for (std::string uuid; std::getline(group, uuid);)
            if (!uuid.empty())
                settled = settleNoted(String(uuid), takenBack) && settled;
        if (settled && !group.bad())
            cameraGroupKept(entry->path());  // else the note stays for the next open
    }
    return takenBack;
}

}  // namespace qz
