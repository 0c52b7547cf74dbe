// The notes of files being placed: one file "placing-<uuid>" in the journal folder per note,
// fields separated by NUL bytes. A note is rewritten as a new file before the old one goes, so a
// kill finds a whole note, old or new, and a file is settled by what lies on disk and in the
// library, not by which note names it.
#include "camera/qzcamera_placing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_unfinished.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_test_points.h"
#include "core/qzcore_text.h"
#include "core/qzcore_uuid.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_watch.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotePrefix = "placing-";
constexpr std::string_view kNoteHead = "placing 1";
constexpr size_t kFields = 25;
constexpr std::string_view kNoteTopic = "placing-note";

int64_t number(const std::string& text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::vector<std::string> fieldsOf(const CameraPlacedFile& placed) {
    const PhotoT& photo = placed.photo;
    const CameraKeptFile& file = placed.file;
    return {placed.path.native(),
            placed.staged.native(),
            placed.source.native(),
            photo.uuid.str(),
            photo.camera_uuid.str(),
            std::to_string(photo.seqnum),
            photo.camera_filename.str(),
            std::to_string(photo.captured_at),
            std::to_string(photo.recorded_at),
            std::to_string(photo.width),
            std::to_string(photo.height),
            std::to_string(photo.source),
            std::to_string(photo.format),
            std::to_string(photo.capture_mode),
            std::to_string(photo.capture_group),
            std::to_string(static_cast<int>(photo.origin)),
            file.name.str(),
            file.original ? "1" : "0",
            std::to_string(file.format),
            std::to_string(file.width),
            std::to_string(file.height),
            file.contentHash.str(),
            placed.sessionUuid.str(),
            placed.importSource.str(),
            placed.importKey.str()};
}

CameraPlacedFile placedOf(const std::vector<std::string>& fields, size_t at) {
    const auto field = [&](size_t i) { return fields[at + i]; };
    CameraPlacedFile placed;
    placed.path = field(0);
    placed.staged = field(1);
    placed.source = field(2);
    PhotoT& photo = placed.photo;
    photo.uuid = String(field(3));
    photo.camera_uuid = String(field(4));
    photo.seqnum = number(field(5));
    photo.camera_filename = String(field(6));
    photo.captured_at = number(field(7));
    photo.recorded_at = number(field(8));
    photo.width = static_cast<uint32_t>(number(field(9)));
    photo.height = static_cast<uint32_t>(number(field(10)));
    photo.source = static_cast<uint8_t>(number(field(11)));
    photo.format = static_cast<uint8_t>(number(field(12)));
    photo.capture_mode = static_cast<uint8_t>(number(field(13)));
    photo.capture_group = static_cast<uint64_t>(number(field(14)));
    photo.origin = static_cast<PhotoOrigin>(number(field(15)));
    CameraKeptFile& file = placed.file;
    file.photoUuid = photo.uuid;
    file.cameraUuid = photo.camera_uuid;
    file.name = String(field(16));
    file.original = field(17) == "1";
    file.format = static_cast<uint8_t>(number(field(18)));
    file.width = static_cast<uint32_t>(number(field(19)));
    file.height = static_cast<uint32_t>(number(field(20)));
    file.contentHash = String(field(21));
    placed.sessionUuid = String(field(22));
    placed.importSource = String(field(23));
    placed.importKey = String(field(24));
    return placed;
}

// Writes the whole note under its new name; with `durable`, its bytes and its folder's entry reach
// the disk before it returns. A refusal is logged once for its cause, until a note is written again.
bool writeNote(const fs::path& note, const std::string& content, bool durable) {
    if (cameraWriteJournalNote(note, content, durable)) {
        logForgetCauses(kNoteTopic);
        return true;
    }
    const int error = errno;
    logPrintOnce(QZ_LOG_WARNING, kNoteTopic, std::generic_category().message(error),
                 format("camera: could not note files being placed in \"{}\" - {}", pathToUtf8(note.parent_path()),
                        std::generic_category().message(error)));
    // The journal lies in the data folder: a full or read-only one is said as the data folder's,
    // held until the journal folder itself takes files again.
    folderWatchWriteFailed(WatchedFolder::Data, error, content.size(), note.parent_path());
    errno = error;
    return false;
}

std::optional<bool> named(const fs::path& path) { return dmIsRenditionPath(String(repaired(pathToUtf8(path)))); }

void removeFile(const fs::path& path) {
    std::error_code error;
    if (!path.empty())
        fs::remove(path, error);
}

// Whether the standing photo has a file of this kind already.
bool hasFileOfKind(const String& photoUuid, bool original) {
    for (const RenditionT& rendition : dmGetRenditions(photoUuid))
        if (rendition.kind == (original ? "original" : "original-preview"))
            return true;
    return false;
}

// Adopts the whole file at `at` as its photo's: into the photo that stands, else as a new photo
// with its noted uuid, filed and marked as noted. False when the library refused it.
bool adopt(CameraPlacedFile placed, const fs::path& at, Bytes bytes, const String& photoFolder) {
    CameraKeptFile file = placed.file;
    file.bytes = std::move(bytes);
    String photoUuid = placed.photo.uuid;
    if (dmGetPhoto(photoUuid)) {
        if (hasFileOfKind(photoUuid, file.original))
            return true;  // the photo has its file: this one is a copy
        file.seqnum = 0;  // named by the photo's own number
        if (!cameraKeepFile(file, photoFolder, 0) ||
            (!placed.importSource.empty() &&
             !dmSetImportObjectState(placed.importSource, placed.importKey, "imported", photoUuid)))
            return false;
    } else {
        placed.photo.seqnum = 0;  // the number is taken as the file is kept, named again if need be
        const std::optional<String> uuid = cameraKeepNewPhoto(placed.photo, file, photoFolder, placed.sessionUuid, 0,
                                                              placed.importSource, placed.importKey);
        if (!uuid)
            return false;
        photoUuid = *uuid;
    }
    // Its thumbnail comes with the open's backfill of originals that lack one.
    logPrintf(QZ_LOG_INFO, "camera: \"{}\", placed as the last run stopped, is kept as photo {}", pathToUtf8(at),
              photoUuid);
    return true;
}

// Settles one noted file; false while it must stay noted.
bool settle(const CameraPlacedFile& placed, const String& photoFolder, size_t& adopted) {
    const std::optional<bool> atName = named(placed.path);
    if (!atName)
        return false;
    if (*atName) {
        if (placed.staged != placed.path)
            removeFile(placed.staged);  // a name it lay under before, not the library's
        return true;
    }
    std::error_code error;
    fs::path at;
    for (const fs::path& candidate : {placed.path, placed.staged})
        if (!candidate.empty() && fs::is_regular_file(candidate, error)) {
            at = candidate;
            break;
        }
    if (at.empty())
        return true;  // never placed, or gone since
    // A rendition is made again; a copy whose source stands is copied again when asked.
    if (placed.photo.uuid.empty() || (!placed.source.empty() && fs::exists(placed.source, error))) {
        removeFile(at);
        return true;
    }
    std::optional<Bytes> bytes = cameraReadFile(at, 0);
    if (!bytes || bytes->empty() || sha256Hex(bytes->span()) != placed.file.contentHash.view()) {
        logPrintf(QZ_LOG_INFO, "camera: \"{}\" was not whole as the last run stopped - removed", pathToUtf8(at));
        removeFile(at);
        return true;
    }
    if (!adopt(placed, at, std::move(*bytes), photoFolder))
        return false;
    ++adopted;
    // Kept under the name its number gives it: the file it came from goes unless that is the name.
    if (!named(at).value_or(true))
        removeFile(at);
    return true;
}

}  // namespace

bool CameraPlacingNote::write(std::span<const CameraPlacedFile> files, bool durable) {
    const fs::path folder = cameraUnfinishedFolder();
    if (folder.empty())
        return true;
    std::string content(kNoteHead);
    content.push_back('\0');
    for (const CameraPlacedFile& placed : files)
        for (const std::string& field : fieldsOf(placed))
            content.append(field).push_back('\0');
    const fs::path note = folder / format("{}{}", kNotePrefix, uuidV7()).str();
    if (!writeNote(note, content, durable))
        return false;
    testPoint("note-replacing");
    drop();  // the older note goes only once the newer one stands
    m_path = note;
    return true;
}

void CameraPlacingNote::drop() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

CameraPlaced cameraPlaceNotedFile(CameraPlacingNote& note, CameraPlacedFile placed, std::span<const uint8_t> bytes,
                                  bool durable) {
    placed.staged = placed.path;
    placed.staged += ".part";
    placed.file.bytes = Bytes();
    if (!note.write(std::span(&placed, 1), durable))
        return CameraPlaced::NotNoted;
    return cameraWriteFileWhole(placed.path, bytes, durable) ? CameraPlaced::Yes : CameraPlaced::NotWritten;
}

CameraPlaced cameraPlaceFileForPhoto(CameraPlacingNote& note, const CameraKeptFile& file, const fs::path& path,
                                     uint32_t device, const String& importSource, const String& importKey) {
    CameraPlacedFile placing{.path = path, .file = file, .importSource = importSource, .importKey = importKey};
    placing.photo.uuid = file.photoUuid;
    placing.photo.camera_uuid = file.cameraUuid;
    const CameraPlaced placed = cameraPlaceNotedFile(note, std::move(placing), file.bytes.span(), true);
    if (placed == CameraPlaced::NotWritten) {
        const int error = errno;
        logPrintf(QZ_LOG_WARNING, "camera {}: could not write photo to \"{}\"", device, pathToUtf8(path));
        errno = error;
    }
    return placed;
}

bool cameraIsPlacingNote(const fs::path& note) { return note.filename().string().starts_with(kNotePrefix); }

size_t cameraSettlePlacedFiles(const String& photoFolder) {
    const fs::path folder = cameraUnfinishedFolder();
    // A photo folder that is away hides what lies on its disk: its notes wait for the next open.
    if (folder.empty() || photoFolder.empty() || folderWatchPhotoFolderGone())
        return 0;
    std::vector<fs::path> notes;
    std::error_code error;
    for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error))
        if (cameraIsPlacingNote(entry->path()))
            notes.push_back(entry->path());
    std::sort(notes.begin(), notes.end());  // oldest first: their names are time-ordered
    size_t adopted = 0;
    for (const fs::path& note : notes) {
        const std::string content = folderReadSmallFile(note);
        std::vector<std::string> fields;
        for (size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(content.substr(start, end - start));
        bool settled = true;
        if (!fields.empty() && fields.front() == kNoteHead)
            for (size_t at = 1; at + kFields <= fields.size(); at += kFields)
                settled = settle(placedOf(fields, at), photoFolder, adopted) && settled;
        if (settled)
            ::unlink(note.c_str());
    }
    return adopted;
}

}  // namespace qz
