// The import run of a folder or card-reader source: each chosen file becomes a photo with its kept
// (or referenced) file, its rendition rows and its derived thumbnail and display copy, and every
// step is written into the import object's state. An object is "imported" only once its file was
// kept, a photo made for a file that could not be kept is deleted again at once, and a referenced
// file is recorded by a path that finds it.
#include <set>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_reconcile.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_photos.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// One photo to import: its primary file and the companion kept with it as its camera preview.
struct Item {
    ImportObjectT object;
    std::optional<ImportObjectT> companion;
};

// What every file of one run shares.
struct Run {
    String source;
    fs::path folder;
    String sessionUuid;
    bool reference = false;  // keep files where they lie
    PhotoOrigin origin = PhotoOrigin::Folder;
};

// The items of the chosen keys in list order; every object when keys is empty.
std::vector<Item> itemsOf(const std::vector<ImportObjectT>& objects, const std::vector<String>& keys,
                          bool restoreDeleted) {
    const std::set<String, std::less<>> chosen(keys.begin(), keys.end());
    std::set<String, std::less<>> groups;
    for (const ImportObjectT& object : objects) {
        if (keys.empty() || chosen.count(object.key))
            groups.insert(object.pair_key.empty() ? object.key : object.pair_key);
    }
    std::vector<Item> items;
    for (const ImportObjectT& object : objects) {
        if (!groups.count(object.key) || !cameraImportTakes(object, restoreDeleted))
            continue;
        Item item{object, std::nullopt};
        for (const ImportObjectT& other : objects) {
            if (other.pair_key == object.key)
                item.companion = other;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Imports one file of an item. The primary's call makes the photo and fills photoUuid; the
// companion's uses it. derived is set once the photo's thumbnail and display copy are queued.
bool importFile(const Run& run, const ImportObjectT& object, bool primary, const Item& item, String& photoUuid,
                bool& derived) {
    const std::optional<fs::path> path = fileUnderSource(run.folder, object.key);
    const std::optional<Bytes> bytes = path ? cameraReadFile(*path, 0) : std::nullopt;
    if (!bytes || bytes->empty()) {
        logPrintf(QZ_LOG_WARNING, "import: \"{}\" could not be read",
                  shownText(pathToUtf8(run.folder / fs::path(object.key.str()))));
        return false;
    }
    const int64_t now = nowMicros();
    if (primary) {
        const std::optional<String> uuid =
            cameraAddImportedPhoto(object, item.companion.has_value(), run.origin, run.sessionUuid, 0, now);
        if (!uuid)
            return false;
        photoUuid = *uuid;
    }
    CameraKeptFile file;
    file.photoUuid = photoUuid;
    file.cameraUuid = object.camera_uuid;
    file.name = object.filename;
    file.bytes = *bytes;
    file.original = primary;
    file.format = object.format;
    file.width = object.width;
    file.height = object.height;
    file.contentHash = String(sha256Hex(bytes->span()));
    // The library keeps paths as UTF-8 text: a name that is not UTF-8 could not be found again
    // by its recorded path, so such a file is copied rather than referenced.
    if (run.reference && isUtf8(path->native()))
        file.keepInPlacePath = pathToUtf8(*path);
    const String photoFolder = cameraDownloadDir();
    if (!cameraKeepFile(file, photoFolder, 0)) {
        // The photo must not stand for a file the library does not have: a later listing would
        // take the file for imported.
        if (primary)
            dmDeletePhoto(photoUuid, now);
        return false;
    }
    if (!derived)
        derived = cameraDeriveRenditions(photoUuid, object.camera_uuid, photoFolder, 0, *bytes);
    return true;
}

// Imports the file and writes the object's outcome.
bool importAndRecord(const Run& run, const ImportObjectT& object, bool primary, const Item& item, String& photoUuid,
                     bool& derived) {
    const bool kept = importFile(run, object, primary, item, photoUuid, derived);
    dmSetImportObjectState(run.source, object.key, kept ? "imported" : "failed", photoUuid);
    return kept;
}

}  // namespace

void importFromSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                      const String& sessionUuid, bool reference) {
    const std::optional<String> scanState = dmGetImportScanState(source);
    const std::optional<fs::path> folder = sourceFolder(source);
    if (!folder || !scanState || (*scanState != "done" && *scanState != "stopped"))
        return;
    const bool card = dmGetImportSourceKind(source).value_or(String()) == "card";
    const Run run{source, *folder, sessionUuid, reference && !card, card ? PhotoOrigin::CardReader : PhotoOrigin::Folder};
    for (const Item& item : itemsOf(dmListImportObjects(source), keys, restoreDeleted)) {
        if (stopRequested(source))
            return;
        dmSetImportObjectState(source, item.object.key, "importing", String());
        String photoUuid;
        bool derived = false;
        if (importAndRecord(run, item.object, true, item, photoUuid, derived) && item.companion)
            importAndRecord(run, *item.companion, false, item, photoUuid, derived);
    }
}

}  // namespace qz
