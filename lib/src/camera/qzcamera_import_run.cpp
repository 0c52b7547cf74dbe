// The import run of a folder or card-reader source: each chosen file becomes a photo with its kept
// (or referenced) file, its rendition rows and its derived thumbnail and display copy, and every
// step is written into the import object's state. An object is "imported" only once its file was
// kept, a photo stands only for a file the library has, and a referenced file is recorded by a path
// that finds it. Copied files go through the copy lanes of one copier for the whole run
// (qzcamera_copy), so the next files are read, hashed and written while this one is recorded.
#include <set>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_copy.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_unfinished.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_reconcile.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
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
    String photoFolder;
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

enum class Outcome { Kept, Failed };

// Where the bytes of one file of an item come from: read whole where the file lies when it is
// kept in place, else copied by the run's copier as the job of that index, into the temporary.
struct Origin {
    std::optional<fs::path> path;
    std::optional<size_t> copyIndex;
    fs::path partial;
};

// One item's files.
struct Plan {
    Origin primary;
    Origin companion;
};

String shownPath(const Run& run, const ImportObjectT& object) {
    return String(shownText(pathToUtf8(run.folder / fs::path(object.key.str()))));
}

CameraKeptFile keptFile(const ImportObjectT& object, bool primary, const String& photoUuid) {
    CameraKeptFile file;
    file.photoUuid = photoUuid;
    file.cameraUuid = object.camera_uuid;
    file.name = object.filename;
    file.original = primary;  // a companion is kept as the photo's "original-preview"
    file.format = object.format;
    file.width = object.width;
    file.height = object.height;
    return file;
}

// Imports one file of an item that is kept in place: read once whole, for its hash, its pixel
// size and its renditions. The primary's call makes the photo and fills photoUuid; the
// companion's uses it. derived is set once the photo's thumbnail and display copy are queued.
Outcome referenceFile(const Run& run, const fs::path& path, const ImportObjectT& object, bool primary,
                      const Item& item, String& photoUuid, bool& derived) {
    const std::optional<Bytes> bytes = cameraReadFile(path, 0);
    if (!bytes || bytes->empty()) {
        logPrintf(QZ_LOG_WARNING, "import: \"{}\" could not be read", shownPath(run, object));
        return Outcome::Failed;
    }
    const int64_t now = nowMicros();
    if (primary) {
        const std::optional<String> uuid =
            cameraAddImportedPhoto(object, item.companion.has_value(), run.origin, run.sessionUuid, 0, now);
        if (!uuid)
            return Outcome::Failed;
        photoUuid = *uuid;
    }
    CameraKeptFile file = keptFile(object, primary, photoUuid);
    file.bytes = *bytes;
    file.contentHash = String(sha256Hex(bytes->span()));
    file.keepInPlacePath = pathToUtf8(path);
    if (!cameraKeepFile(file, run.photoFolder, 0)) {
        // The photo must not stand for a file the library does not have: a later listing would
        // take the file for imported. Taken back, not deleted: the file is "new" again.
        if (primary)
            cameraTakeBackPhoto(photoUuid);
        return Outcome::Failed;
    }
    if (!derived)
        derived = cameraDeriveRenditionsFromKept(photoUuid, object.camera_uuid, run.photoFolder, 0, bytes->span(),
                                                 file.keepInPlacePath);
    return Outcome::Kept;
}

// Imports one file of an item by copy. Its copy lane has read it in pieces, hashed each on the way
// and written it to a temporary beside the photo's other files; only a whole copy becomes the
// photo's file, renamed into place once the photo row gives it its name. A file that could not
// be read or a copy that could not be written (a full disk) leaves no file under either name and
// no photo. Pixel size and renditions are read from the kept
// file, mapped, so no copy of the whole file is ever held.
Outcome copyFile(const Run& run, CameraCopier& copier, size_t index, const fs::path& partial,
                 const ImportObjectT& object, bool primary, const Item& item, String& photoUuid, bool& derived) {
    const CameraCopier::Outcome copy = copier.take(index);
    std::error_code error;
    switch (copy.result) {
    case CameraCopier::Result::Copied:
        if (copy.size > 0)
            break;
        fs::remove(partial, error);
        [[fallthrough]];  // an empty file is not a photo
    case CameraCopier::Result::Unreadable:
        logPrintf(QZ_LOG_WARNING, "import: \"{}\" could not be read", shownPath(run, object));
        return Outcome::Failed;
    case CameraCopier::Result::Unwritable:
    case CameraCopier::Result::Stopped:  // not for a job taken in turn: the run stops between items
        logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(partial));
        return Outcome::Failed;
    }
    const int64_t now = nowMicros();
    if (primary) {
        const std::optional<String> uuid =
            cameraAddImportedPhoto(object, item.companion.has_value(), run.origin, run.sessionUuid, 0, now);
        if (!uuid) {
            fs::remove(partial, error);
            return Outcome::Failed;
        }
        photoUuid = *uuid;
    }
    CameraKeptFile file = keptFile(object, primary, photoUuid);
    file.contentHash = String(copy.hash);
    const fs::path path = cameraKeptFilePath(file, run.photoFolder);
    fs::rename(partial, path, error);
    const bool renamed = !error;
    // The new name reaches the disk before the row that names the file is written.
    bool kept = renamed && cameraFlushFolder(path.parent_path());
    if (!kept) {
        fs::remove(renamed ? path : partial, error);
        logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(path));
    } else {
        const CameraMappedFile mapped(path);
        kept = cameraRecordKeptFile(file, path, mapped.view(), copy.size, 0);
        if (kept && !derived)
            derived = cameraDeriveRenditionsFromKept(photoUuid, object.camera_uuid, run.photoFolder, 0, mapped.view(),
                                                     String(repaired(pathToUtf8(path))));
        if (!kept)
            fs::remove(path, error);  // kept whole, but its row could not be written
    }
    // The photo must not stand for a file the library does not have: a later listing would take
    // the file for imported. Taken back, not deleted: the file is "new" again.
    if (!kept && primary)
        cameraTakeBackPhoto(photoUuid);
    return kept ? Outcome::Kept : Outcome::Failed;
}

Outcome importFile(const Run& run, std::optional<CameraCopier>& copier, const Origin& origin,
                   const ImportObjectT& object, bool primary, const Item& item, String& photoUuid, bool& derived) {
    if (origin.copyIndex)
        return copyFile(run, *copier, *origin.copyIndex, origin.partial, object, primary, item, photoUuid, derived);
    return referenceFile(run, *origin.path, object, primary, item, photoUuid, derived);
}

// Where each file of the items comes from, in the order the run takes them; the files to copy
// are listed in that order as the copier's jobs, each with a temporary in its camera's folder.
std::vector<Plan> planFiles(const Run& run, const std::vector<Item>& items, std::vector<CameraCopyJob>& copies) {
    const std::string tag(uuidV7().view().substr(0, 13));  // the time of the run, so its names are its own
    const auto originOf = [&](const ImportObjectT& object) {
        Origin origin{fileUnderSource(run.folder, object.key.view())};
        // The library keeps paths as UTF-8 text: a name that is not UTF-8 could not be found again
        // by its recorded path, so such a file is copied rather than referenced.
        if (!(run.reference && origin.path && isUtf8(origin.path->native()))) {
            origin.copyIndex = copies.size();
            origin.partial = photoDir(object.camera_uuid, run.photoFolder) /
                             fmt::format(".TB_import-{}-{}.part", tag, copies.size());
            copies.push_back(CameraCopyJob{origin.path, origin.partial});
        }
        return origin;
    };
    std::vector<Plan> plans;
    plans.reserve(items.size());
    for (const Item& item : items) {
        Plan plan;
        plan.primary = originOf(item.object);
        if (item.companion)
            plan.companion = originOf(*item.companion);
        plans.push_back(std::move(plan));
    }
    return plans;
}

}  // namespace

void importFromSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                      const String& sessionUuid, bool reference) {
    const std::optional<String> scanState = dmGetImportScanState(source);
    const std::optional<fs::path> folder = sourceFolder(source);
    if (!folder || !scanState || (*scanState != "done" && *scanState != "stopped"))
        return;
    const bool card = dmGetImportSourceKind(source).value_or(String()) == "card";
    const Run run{source, *folder, sessionUuid, reference && !card,
                  card ? PhotoOrigin::CardReader : PhotoOrigin::Folder, cameraDownloadDir()};
    const std::vector<Item> items = itemsOf(dmListImportObjects(source), keys, restoreDeleted);
    std::vector<CameraCopyJob> copies;
    const std::vector<Plan> plans = planFiles(run, items, copies);
    // The lanes start on the first files at once and stay at most one file each ahead of the run;
    // on a stop, the copies ahead are given up when the copier goes.
    std::optional<CameraCopier> copier;
    if (!copies.empty())
        copier.emplace(std::move(copies));
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (stopRequested(source))
            return;
        dmSetImportObjectState(source, item.object.key, "importing", String());
        String photoUuid;
        bool derived = false;
        const Outcome kept = importFile(run, copier, plans[i].primary, item.object, true, item, photoUuid, derived);
        dmSetImportObjectState(source, item.object.key, kept == Outcome::Kept ? "imported" : "failed", photoUuid);
        if (kept != Outcome::Kept || !item.companion)
            continue;
        const Outcome companion =
            importFile(run, copier, plans[i].companion, *item.companion, false, item, photoUuid, derived);
        dmSetImportObjectState(source, item.companion->key, companion == Outcome::Kept ? "imported" : "failed",
                               photoUuid);
    }
}

}  // namespace qz
