// The import run of a folder or card-reader source: each chosen file becomes a photo with its kept
// (or referenced) file, its rendition rows and its derived thumbnail and display copy, and every
// step is written into the import object's state. An object is "imported" only once its file was
// kept, a photo stands only for a file the library has, and a referenced file is recorded by a path
// that finds it. Copied files go through the copy lanes of one copier for the whole run
// (qzcamera_copy), so the next files are read, hashed and written while these are recorded. They
// are kept in groups: the group's copies are flushed, their photos recorded in one transaction
// (which marks "importing" the objects whose copies were done before the run came to them), the
// copies renamed into place and their folders flushed once, and only then are their files
// recorded, in one more transaction; a kill between the two leaves noted photos that the next
// open takes back, and never a recorded file that is not on the disk. Each of the two indexes the
// words of what it added once, for the whole group.
#include <memory>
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
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_seqnums.h"
#include "db/qzdm_word_index.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_watch.h"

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

// A referenced file's outcome: kept, not readable, or not kept for another reason.
enum class Outcome { Kept, Unreadable, Failed };

std::string_view failureOf(Outcome outcome) {
    return outcome == Outcome::Kept ? "" : outcome == Outcome::Unreadable ? kImportFailureUnreadable : kImportFailureOther;
}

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

CameraKeptFile keptFile(const ImportObjectT& object, bool primary, const String& photoUuid, uint64_t seqnum = 0) {
    CameraKeptFile file;
    file.photoUuid = photoUuid;
    file.seqnum = seqnum;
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
        return Outcome::Unreadable;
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
        derived = cameraDeriveRenditionsFromKept(photoUuid, 0, object.camera_uuid, run.photoFolder, 0, bytes->span(),
                                                 file.keepInPlacePath);
    return Outcome::Kept;
}

// A group ends at this many files or bytes: each group costs one flush of the file system's
// journal and two commits, and its copies wait on disk, unrecorded, until it is recorded. Many
// small files share a flush and commits; large ones reach the byte bound first.
constexpr size_t kGroupFiles = 256;
constexpr uint64_t kGroupBytes = uint64_t{256} << 20;
// The lanes copy this many files beyond the one the run takes next, while a group is recorded.
constexpr size_t kCopiesAhead = 64;
// A copy of up to this many bytes comes from its lane with its bytes, so that its rows and its
// thumbnail do not read it again; a group's worth of them stays small.
constexpr size_t kCopyHandedOnBytes = size_t{256} << 10;

// One copied file of a group on its way to being kept.
struct GroupFile {
    const ImportObjectT* object = nullptr;
    bool primary = true;
    fs::path partial;
    CameraCopier::Outcome copy;
    fs::path kept;  // its kept name, once its photo is recorded
    fs::path path;  // its kept name, once renamed
    bool ok = false;
    std::string_view failure = kImportFailureOther;  // why it was given up
    std::shared_ptr<CameraMappedFile> mapped;  // a larger copy, read for its rows, again for its thumbnail

    std::span<const uint8_t> content() const { return mapped ? mapped->view() : std::span(copy.bytes); }
};

// One item of a group: its photo and its one or two files.
struct GroupItem {
    const Item* item = nullptr;
    String noted;      // the uuid its photo is noted by as being kept, before the row is written
    String photoUuid;  // once its photo is recorded
    uint64_t seqnum = 0;
    std::vector<GroupFile> files;
    bool marked = false;    // "importing" written while the run waited for its copy
    bool stranded = false;  // its photo could not be taken back: it stays noted
};

// Why a file failed whose write into the photo folder failed with `error`; the folder watch hears
// it, so the host is told where it happened. A file too large for the room the folder still has
// failed for want of room too, though the folder takes other files.
std::string_view photoFolderFailure(int error, uint64_t bytes) {
    folderWatchWriteFailed(WatchedFolder::Photo, error, bytes);
    return dmImportFailureOf(folderProblemOfError(error));
}

// Takes the copy of a file from the copier; false, logged and with its failure, when it cannot be
// kept.
bool takeCopy(const Run& run, CameraCopier& copier, size_t index, GroupFile& file) {
    file.copy = copier.take(index);
    std::error_code error;
    switch (file.copy.result) {
    case CameraCopier::Result::Copied:
        if (file.copy.size > 0)
            return true;
        fs::remove(file.partial, error);
        [[fallthrough]];  // an empty file is not a photo
    case CameraCopier::Result::Unreadable:
        logPrintf(QZ_LOG_WARNING, "import: \"{}\" could not be read", shownPath(run, *file.object));
        file.failure = kImportFailureUnreadable;
        return false;
    case CameraCopier::Result::Unwritable:
        file.failure = photoFolderFailure(file.copy.error, file.object->byte_size);
        break;
    case CameraCopier::Result::Stopped:  // not for a job taken in turn: the run stops between groups
        break;
    }
    logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(file.partial));
    return false;
}

// Marks a file given up: its copy removed under either name; a primary takes its photo back (it
// must not stand for a file the library does not have, and "new" again, not deleted).
void giveUp(GroupItem& member, GroupFile& file) {
    std::error_code error;
    fs::remove(file.path.empty() ? file.partial : file.path, error);
    if (file.ok && !file.path.empty())
        logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(file.path));
    file.ok = false;
    if (file.primary && !member.photoUuid.empty()) {
        member.stranded = !cameraTakeBackPhoto(member.photoUuid);
        member.photoUuid = String();
    }
}

// Every photo of the group has its file recorded or was taken back: the group's note goes, unless
// one could not be taken back (the next open tries again).
void dropNote(const std::vector<GroupItem>& group, const fs::path& note) {
    for (const GroupItem& member : group)
        if (member.stranded)
            return;
    cameraGroupKept(note);
}

// Keeps a group of items whose copies were taken: flushed, photos recorded, renamed into place,
// folders flushed, files recorded, states written; then thumbnails are queued.
void keepGroup(const Run& run, std::vector<GroupItem>& group) {
    std::vector<fs::path> partials;
    for (const GroupItem& member : group)
        for (const GroupFile& file : member.files)
            if (file.ok)
                partials.push_back(file.partial);
    // Every copy reaches the disk before anything names it.
    const std::vector<bool> flushed = cameraFlushFiles(partials);
    size_t at = 0;
    for (GroupItem& member : group)
        for (GroupFile& file : member.files)
            if (file.ok && !flushed[at++])
                giveUp(member, file);
    // The photos, in one transaction with the "importing" states not yet written; they are noted
    // as being kept, in one note, until their files are recorded.
    const int64_t now = nowMicros();
    std::vector<ImportObjectState> states;
    std::vector<String> uuids;
    for (GroupItem& member : group) {
        if (!member.marked)
            states.push_back({member.item->object.key, "importing", String()});
        if (member.files.front().ok)
            uuids.push_back(member.noted = uuidV7());
    }
    const fs::path note = cameraNoteGroupBeingKept(uuids);
    {
        DbTransaction transaction(dbGetConnection());
        dmHoldWordIndexes(transaction);
        dmSetImportObjectStates(run.source, states);
        for (GroupItem& member : group) {
            const Item& item = *member.item;
            if (!member.files.front().ok)
                continue;
            PhotoT photo = cameraImportedPhoto(item.object, item.companion.has_value(), run.origin, now);
            photo.uuid = member.noted;
            photo.seqnum = dmNextSeqnum(photo.camera_uuid, photo.captured_at).value_or(0);
            if (photo.seqnum == 0 || !dmInsertPhoto(photo))
                continue;
            if (!run.sessionUuid.empty())
                cameraFileInSession(photo.uuid, run.sessionUuid, now);
            member.photoUuid = photo.uuid;
            member.seqnum = static_cast<uint64_t>(photo.seqnum);
            for (GroupFile& file : member.files)
                file.kept = cameraKeptFilePath(keptFile(*file.object, file.primary, photo.uuid, member.seqnum),
                                               run.photoFolder);
        }
        dmIndexHeldWords(transaction);
        if (!transaction.commit()) {
            for (GroupItem& member : group)
                member.photoUuid = String();
        }
    }
    std::set<fs::path> folders;
    for (GroupItem& member : group) {
        for (GroupFile& file : member.files) {
            if (!file.ok)
                continue;
            if (member.photoUuid.empty()) {
                giveUp(member, file);
                continue;
            }
            std::error_code error;
            fs::rename(file.partial, file.kept, error);
            if (error) {
                file.failure = photoFolderFailure(error.value(), 0);
                giveUp(member, file);
                continue;
            }
            file.path = file.kept;
            folders.insert(file.path.parent_path());
        }
    }
    // The new names reach the disk before the rows that name the files are written.
    for (const fs::path& folder : folders) {
        if (cameraFlushFolder(folder))
            continue;
        for (GroupItem& member : group)
            for (GroupFile& file : member.files)
                if (file.ok && file.path.parent_path() == folder)
                    giveUp(member, file);
    }
    states.clear();
    {
        DbTransaction transaction(dbGetConnection());
        dmHoldWordIndexes(transaction);
        for (GroupItem& member : group) {
            for (GroupFile& file : member.files) {
                if (!file.ok || member.photoUuid.empty())
                    continue;
                CameraKeptFile kept = keptFile(*file.object, file.primary, member.photoUuid, member.seqnum);
                kept.contentHash = String(file.copy.hash);
                if (file.copy.bytes.empty())
                    file.mapped = std::make_shared<CameraMappedFile>(file.path);
                if (!cameraRecordKeptFileRows(kept, file.path, file.content(), file.copy.size))
                    giveUp(member, file);
            }
            // A companion is tried only with its photo: without one it stays as it was listed.
            for (GroupFile& file : member.files) {
                const bool kept = file.ok && !member.photoUuid.empty();
                if (file.primary || !member.photoUuid.empty())
                    states.push_back({file.object->key, kept ? "imported" : "failed",
                                      kept ? member.photoUuid : String(), kept ? "" : file.failure});
            }
        }
        dmSetImportObjectStates(run.source, states);
        dmIndexHeldWords(transaction);
        if (!transaction.commit()) {
            for (GroupItem& member : group)
                for (GroupFile& file : member.files)
                    if (file.ok)
                        giveUp(member, file);
            for (GroupItem& member : group)
                for (GroupFile& file : member.files)
                    dmSetImportObjectState(run.source, file.object->key, "failed", String(), kImportFailureOther);
            dropNote(group, note);
            return;
        }
    }
    dropNote(group, note);
    for (GroupItem& member : group) {
        if (member.photoUuid.empty())
            continue;
        cameraAnnouncePhotoAdded(0);
        bool derived = false;
        for (const GroupFile& file : member.files) {
            if (!file.ok)
                continue;
            cameraAnnounceRenditionAdded(0);
            if (derived)
                continue;
            derived = cameraDeriveRenditionsFromKept(member.photoUuid, member.seqnum, file.object->camera_uuid,
                                                     run.photoFolder, 0, file.content(),
                                                     String(repaired(pathToUtf8(file.path))));
        }
    }
}

// Imports an item whose files are kept where they lie, file by file.
void referenceItem(const Run& run, const Item& item, const Plan& plan) {
    dmSetImportObjectState(run.source, item.object.key, "importing", String());
    String photoUuid;
    bool derived = false;
    const Outcome kept = referenceFile(run, *plan.primary.path, item.object, true, item, photoUuid, derived);
    dmSetImportObjectState(run.source, item.object.key, kept == Outcome::Kept ? "imported" : "failed", photoUuid,
                           failureOf(kept));
    if (kept != Outcome::Kept || !item.companion)
        return;
    const Outcome companion =
        referenceFile(run, *plan.companion.path, *item.companion, false, item, photoUuid, derived);
    dmSetImportObjectState(run.source, item.companion->key, companion == Outcome::Kept ? "imported" : "failed",
                           photoUuid, failureOf(companion));
}

// Where each file of the items comes from, in the order the run takes them; the files to copy
// are listed in that order as the copier's jobs, each with a temporary in its camera's folder.
std::vector<Plan> planFiles(const Run& run, const std::vector<Item>& items, std::vector<CameraCopyJob>& copies) {
    const std::string tag(uuidV7().view().substr(0, 13));  // the time of the run, so its names are its own
    // The library keeps paths as UTF-8 text: a name that is not UTF-8 could not be found again by
    // its recorded path, so such a file is copied rather than referenced, and its item's other
    // file with it (an item is kept one way).
    const auto referenced = [&](const ImportObjectT& object) {
        if (!run.reference)
            return false;
        const std::optional<fs::path> path = fileUnderSource(run.folder, object.key.view());
        return path && isUtf8(path->native());
    };
    const auto originOf = [&](const ImportObjectT& object, bool reference) {
        Origin origin{fileUnderSource(run.folder, object.key.view())};
        if (!reference) {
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
        const bool reference = referenced(item.object) && (!item.companion || referenced(*item.companion));
        plan.primary = originOf(item.object, reference);
        if (item.companion)
            plan.companion = originOf(*item.companion, reference);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Whether the library records every item as imported: an item whose state could not even be
// written (a full data folder) counts as not imported.
bool everyItemImported(const String& source, const std::vector<Item>& items) {
    std::set<String, std::less<>> imported;
    for (const ImportObjectT& object : dmListImportObjects(source))
        if (object.state == "imported")
            imported.insert(object.key);
    for (const Item& item : items)
        if (!imported.count(item.object.key) || (item.companion && !imported.count(item.companion->key)))
            return false;
    return true;
}

}  // namespace

Status importFromSource(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                        const String& sessionUuid, bool reference) {
    const std::optional<String> scanState = dmGetImportScanState(source);
    const std::optional<fs::path> folder = sourceFolder(source);
    if (!folder || !scanState || (*scanState != "done" && *scanState != "stopped"))
        return Status::Failed;
    const bool card = dmGetImportSourceKind(source).value_or(String()) == "card";
    const Run run{source, *folder, sessionUuid, reference && !card,
                  card ? PhotoOrigin::CardReader : PhotoOrigin::Folder, cameraDownloadDir()};
    const std::vector<Item> items = itemsOf(dmListImportObjects(source), keys, restoreDeleted);
    std::vector<CameraCopyJob> copies;
    const std::vector<Plan> plans = planFiles(run, items, copies);
    // The lanes start on the first files at once and copy ahead of the run, so the next files are
    // copied while this group is flushed and recorded; on a stop, the copies ahead are given up
    // when the copier goes.
    std::optional<CameraCopier> copier;
    if (!copies.empty())
        copier.emplace(std::move(copies),
                       CameraCopier::Limits{.ahead = kCopiesAhead, .keepBytes = kCopyHandedOnBytes});
    const auto copied = [&](size_t i) { return plans[i].primary.copyIndex.has_value(); };
    for (size_t i = 0; i < items.size();) {
        if (stopRequested(source))
            return Status::Cancelled;
        if (!copied(i)) {
            referenceItem(run, items[i], plans[i]);
            ++i;
            continue;
        }
        // A stop while the group gathers ends it there: the files taken are kept, the rest stay.
        std::vector<GroupItem> group;
        uint64_t bytes = 0;
        for (; i < items.size() && copied(i) && group.size() < kGroupFiles && bytes < kGroupBytes; ++i) {
            if (!group.empty() && stopRequested(source))
                break;
            // An item whose copy is still under way reads "importing" while the run waits for it;
            // the others are marked with their photos, sparing a commit each.
            const bool waits = !copier->done(*plans[i].primary.copyIndex) ||
                               (items[i].companion && !copier->done(*plans[i].companion.copyIndex));
            if (waits)
                dmSetImportObjectState(source, items[i].object.key, "importing", String());
            GroupItem& member = group.emplace_back(GroupItem{.item = &items[i], .marked = waits});
            member.files.push_back(GroupFile{&items[i].object, true, plans[i].primary.partial});
            if (items[i].companion)
                member.files.push_back(GroupFile{&*items[i].companion, false, plans[i].companion.partial});
            for (GroupFile& file : member.files) {
                const Origin& origin = file.primary ? plans[i].primary : plans[i].companion;
                file.ok = takeCopy(run, *copier, *origin.copyIndex, file);
                bytes += file.ok ? file.copy.size : 0;
            }
        }
        keepGroup(run, group);
    }
    return everyItemImported(source, items) ? Status::Ok : Status::Failed;
}

}  // namespace qz
