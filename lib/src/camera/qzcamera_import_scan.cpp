// Listing a folder or a mounted card into the import tables. A listing never leaves its source: it
// enters no linked folder and no hidden folder or the photo folder, and a linked file counts only
// when its target lies inside the source. Names are stored repaired to UTF-8.
#include <chrono>
#include <map>
#include <string>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_reconcile.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_kind.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_imports.h"
#include "ptp/qzptp_datetime.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFactsHeadBytes = 65'536;
constexpr uint64_t kFactsLongHeadBytes = 524'288;
constexpr size_t kObjectsPerBatch = 64;

// Camera uuids by make, model and serial, for one scan.
using CameraCache = std::map<std::string, String>;

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An EXIF offset "+hh:mm" as the PTP zone "+hhmm"; empty for anything else.
std::string ptpZoneOf(std::string_view offset) {
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' ||
        !isDigits(offset.substr(1, 2)) || !isDigits(offset.substr(4, 2)))
        return {};
    return std::string(offset.substr(0, 3)) + std::string(offset.substr(4, 2));
}

// The EXIF original time as microseconds; 0 when it is missing or does not decode. Without an
// offset the time is this computer's local time; an offset wins.
int64_t captureTimeOf(const ImageCaptureFacts& facts) {
    const std::string& exif = facts.dateTimeOriginal;
    if (exif.size() < 19)
        return 0;
    std::string text = exif.substr(0, 4) + exif.substr(5, 2) + exif.substr(8, 2) + "T" + exif.substr(11, 2) +
                       exif.substr(14, 2) + exif.substr(17, 2);
    if (isDigits(facts.subSecTimeOriginal))
        text += "." + facts.subSecTimeOriginal;
    text += ptpZoneOf(facts.offsetTimeOriginal);
    return ptpDecodeDateTime(text).value_or(0);
}

// The make and model a camera is registered under: the known makers' own spellings.
CameraModelT canonicalModel(std::string_view make, std::string_view model) {
    std::string firstWord(make.substr(0, make.find(' ')));
    for (char& c : firstWord)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CameraModelT canonical{String(), String(make), String(model)};
    if (firstWord == "sony") {
        canonical.make = "Sony Corporation";
    } else if (firstWord == "canon") {
        canonical.make = "Canon.Inc";
    } else if (firstWord == "nikon") {
        canonical.make = "Nikon Corporation";
        if (model.size() > 6 && model[5] == ' ' && strToLower(String(model.substr(0, 5))) == "nikon")
            canonical.model = String(model.substr(6));
    }
    return canonical;
}

// The uuid of the camera that made the file; empty when registering it failed.
String identifyCamera(const std::optional<ImageCaptureFacts>& facts, CameraCache& cache) {
    std::string_view make = facts ? trimmed(facts->make) : std::string_view();
    std::string_view model = facts ? trimmed(facts->model) : std::string_view();
    const std::string_view serial = facts ? trimmed(facts->serial) : std::string_view();
    if (make.empty() && model.empty()) {
        make = "Unknown";
        model = "Unknown camera";
    }
    std::string identity = std::string(make) + '\x1f' + std::string(model) + '\x1f' + std::string(serial);
    if (const auto known = cache.find(identity); known != cache.end())
        return known->second;
    std::optional<String> uuid = dmFindCameraByIdentity(make, model, serial);
    if (!uuid)
        uuid = dmRegisterCamera(canonicalModel(make, model), String(serial));
    const String cameraUuid = uuid.value_or(String());
    cache.emplace(std::move(identity), cameraUuid);
    return cameraUuid;
}

// Camera, capture time and pixel size from the head of an image file.
void readImageFacts(const fs::path& path, ImportObjectT& object, CameraCache& cache) {
    std::optional<Bytes> bytes = cameraReadFile(path, kFactsHeadBytes);
    std::optional<ImageCaptureFacts> facts;
    if (bytes)
        facts = imageReadCaptureFacts(bytes->span());
    if (!facts || facts->dateTimeOriginal.empty() || facts->serial.empty()) {
        if (std::optional<Bytes> longer = cameraReadFile(path, kFactsLongHeadBytes)) {
            bytes = std::move(longer);
            facts = imageReadCaptureFacts(bytes->span());
        }
    }
    object.camera_uuid = identifyCamera(facts, cache);
    object.captured_at = facts ? captureTimeOf(*facts) : 0;
    if (const std::optional<ImageDimensions> size = bytes ? imageReadDimensions(bytes->span()) : std::nullopt) {
        object.width = size->width;
        object.height = size->height;
    }
}

int64_t modifiedMicros(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::file_time_type written = entry.last_write_time(error);
    if (error)
        return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::file_clock::to_sys(written).time_since_epoch())
        .count();
}

// The objects of the previous listing whose modification time is known, by key: an unchanged
// file's facts are taken from there instead of being read again.
using PreviousObjects = std::map<std::string, ImportObjectT>;

PreviousObjects previousObjects(const String& source) {
    PreviousObjects previous;
    for (ImportObjectT& object : dmListImportObjects(source)) {
        if (object.modified_at != 0)
            previous.emplace(object.key.str(), std::move(object));
    }
    return previous;
}

class Listing {
public:
    Listing(const String& source, const fs::path& folder, const fs::path& photoFolder, PreviousObjects previous)
        : m_source(source), m_folder(folder), m_photoFolder(photoFolder), m_previous(std::move(previous)) {}

    // Walks the root; "done", or "stopped" when a stop was asked for on the way.
    std::string_view walk(const fs::path& root) {
        std::error_code error;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (stopRequested(m_source))
                return "stopped";
            if (m_writeFailed)
                return "failed";
            visit(it);
        }
        return "done";
    }

    std::vector<ImportObjectT>& objects() { return m_objects; }

    // Writes the objects appended since the last write once a batch is full, so a long listing
    // shows progress.
    void writeFullBatch() {
        if (m_objects.size() - m_written < kObjectsPerBatch)
            return;
        // A batch the library could not take ends the listing: the rest would not be kept either.
        m_writeFailed = !dmAddImportObjects(std::span(m_objects).subspan(m_written));
        m_written = m_objects.size();
    }

private:
    void visit(fs::recursive_directory_iterator& it) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().native();
        std::error_code error;
        const fs::file_status status = entry.status(error);
        if (name.starts_with(".") || (fs::is_directory(status) && liesWithin(entry.path(), m_photoFolder))) {
            it.disable_recursion_pending();
            return;
        }
        if (!fs::is_regular_file(status))
            return;
        if (entry.is_symlink(error) && !liesWithin(fs::canonical(entry.path(), error), m_folder))
            return;  // a link out of the source is not the source's file
        const String filename(repaired(name));
        const ImageFileKind format = cameraFormatOfName(filename);
        if (format == ImageFileKind::Unknown && !cameraIsVideoName(filename))
            return;
        const uint64_t byteSize = entry.file_size(error);
        if (error)
            return;  // gone since the folder was read
        m_objects.push_back(objectFor(entry, filename, format, byteSize));
        writeFullBatch();
    }

    ImportObjectT objectFor(const fs::directory_entry& entry, const String& filename, ImageFileKind format,
                            uint64_t byteSize) {
        ImportObjectT object;
        object.source = m_source;
        object.key = keyUnder(entry.path(), m_folder);
        const fs::path parent = entry.path().parent_path();
        object.folder = parent == m_folder ? String() : keyUnder(parent, m_folder);
        object.filename = filename;
        object.format = static_cast<uint8_t>(format);
        object.byte_size = byteSize;
        object.modified_at = modifiedMicros(entry);
        object.state = "listed";
        const auto previous = m_previous.find(object.key.str());
        if (previous != m_previous.end() && previous->second.byte_size == byteSize &&
            previous->second.modified_at == object.modified_at) {
            object.camera_uuid = previous->second.camera_uuid;
            object.captured_at = previous->second.captured_at;
            object.width = previous->second.width;
            object.height = previous->second.height;
        } else if (format != ImageFileKind::Unknown) {
            readImageFacts(entry.path(), object, m_cameras);
        }
        if (object.captured_at == 0)
            object.captured_at = object.modified_at;
        return object;
    }

    String m_source;
    fs::path m_folder;
    fs::path m_photoFolder;
    PreviousObjects m_previous;
    std::vector<ImportObjectT> m_objects;
    size_t m_written = 0;
    bool m_writeFailed = false;
    CameraCache m_cameras;
};

}  // namespace

Status scanSource(const String& source, bool card) {
    PreviousObjects previous = previousObjects(source);
    if (!dmBeginImportScan(source, card ? "card" : "folder", String(), source, nowMicros()))
        return Status::Failed;
    const std::optional<fs::path> folder = sourceFolder(source);
    const String photoFolderText = cameraDownloadDir();
    const fs::path photoFolder = photoFolderText.empty() ? fs::path() : fs::path(photoFolderText.str());
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error) || liesWithin(*folder, photoFolder)) {
        dmEndImportScan(source, "unsupported");
        return Status::Failed;
    }
    if (!card)
        dmSetImportSourceKept(source, true);
    fs::path root = *folder;
    if (card && fs::symlink_status(*folder / "DCIM", error).type() == fs::file_type::directory)
        root = *folder / "DCIM";
    Listing listing(source, *folder, photoFolder, std::move(previous));
    std::string_view result = listing.walk(root);
    if (!cameraReconcileImport(listing.objects(), [&] { return stopRequested(source); }) && result == "done")
        result = "stopped";
    if (result == "failed" || !dmAddImportObjects(listing.objects()) || !dmEndImportScan(source, result)) {
        dmEndImportScan(source, "failed");
        result = "failed";
    }
    logPrintf(QZ_LOG_INFO, "import: {} holds {} files", shownText(source), listing.objects().size());
    return result == "done" ? Status::Ok : result == "stopped" ? Status::Cancelled : Status::Failed;
}

}  // namespace qz
