// The import run of a folder or card-reader source: each chosen file becomes a photo with its kept
// (or referenced) file, its rendition rows and its derived thumbnail and display copy, and every
// step is written into the import object's state. A photo, its files' rows and its objects'
// "imported" marks are recorded in one transaction or not at all, so an object is "imported" only
// with its photo and its file, and no photo stands for a file the library does not have. Copied
// files go through the copy lanes of one copier for the whole run (qzcamera_copy), so the next
// files are read, hashed and written while these are recorded. They are kept in groups: the
// group's copies are flushed, read for what their rows say, renamed to the names of the photos they
// are to be (their folders flushed), and only then, in one transaction of rows alone, their photos
// are recorded, their files recorded and the objects marked: no write lock of the library waits on
// the photo folder's disk, none opens, maps, reads or closes a file there.
// A kill or a refusal before the commit leaves no row, and a refused group's copies are removed
// again. Objects the library would not even mark failed wait in memory until it takes the marks.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_copy.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_held_frame.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_import_marks.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_reconcile.h"
#include "camera/qzimage_container.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_test_points.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_seqnums.h"
#include "db/qzdm_word_index.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_reason.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// One photo to import: its primary file and the companion kept with it as its camera preview.
struct Item {
    ImportObjectT object;
    std::optional<ImportObjectT> companion;
    String intoPhoto;  // the live photo the library holds the frame in, which takes the files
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

// The items of the chosen keys in list order; every object when keys is empty. Each companion is
// found by its pair key in one pass, so a listing of any size is paired in about the time it is read.
std::vector<Item> itemsOf(const std::vector<ImportObjectT>& objects, const std::vector<String>& keys,
                          bool restoreDeleted) {
    const std::set<String, std::less<>> chosen(keys.begin(), keys.end());
    std::set<String, std::less<>> groups;
    std::map<std::string_view, const ImportObjectT*> companionOf;  // the last object naming each key
    for (const ImportObjectT& object : objects) {
        if (keys.empty() || chosen.count(object.key))
            groups.insert(object.pair_key.empty() ? object.key : object.pair_key);
        if (!object.pair_key.empty())
            companionOf[object.pair_key.view()] = &object;
    }
    std::vector<Item> items;
    for (const ImportObjectT& object : objects) {
        if (!groups.count(object.key) || !cameraImportTakes(object, restoreDeleted))
            continue;
        Item item{object, std::nullopt};
        if (const auto companion = companionOf.find(object.key.view()); companion != companionOf.end())
            item.companion = *companion->second;
        items.push_back(std::move(item));
    }
    return items;
}

// Sets the photo each item's files go into when the library holds its frame already; an item whose
// frame is kept here (imported from another source since it was listed) is marked imported with
// its photo and taken no further. Each item costs a look at the library and the disk: false, with
// the items not yet looked at left as they were, when a stop was asked for on the way.
bool holdFrames(const Run& run, std::vector<Item>& items) {
    std::vector<ImportObjectState> kept;
    bool stopped = false;
    std::erase_if(items, [&](Item& item) {
        if (stopped || (stopped = stopRequested(run.source)))
            return false;
        testPoint("frame-looked-at");
        const HeldFrame frame = cameraHeldFrame(item.object);
        if (cameraImportsIntoHeldPhoto(frame.held))
            item.intoPhoto = frame.photoUuid;
        if (frame.held != FrameHeld::Kept)
            return false;
        kept.push_back({item.object.key, "imported", frame.photoUuid});
        if (item.companion)
            kept.push_back({item.companion->key, "imported", frame.photoUuid});
        return true;
    });
    dmSetImportObjectStates(run.source, kept);  // refused, they stay for a later import to find kept
    return !stopped;
}

// The photo an item's files are kept in, in the caller's transaction: the live photo that holds its
// frame, readied to take them (its originals `lost`, looked at on the disk before the transaction;
// none when the photo folder could not be looked at), else a new one (with its uuid and number when
// `numbered`), inserted by the caller once its file is placed. Empty when the library refused it.
struct ItemPhoto {
    PhotoT photo;
    bool isNew = true;
};
std::optional<ItemPhoto> photoFor(const Run& run, const Item& item, int64_t now, bool numbered,
                                  const std::optional<std::vector<String>>& lost) {
    if (!item.intoPhoto.empty()) {
        if (std::optional<PhotoT> held = dmGetPhoto(item.intoPhoto); held && held->deleted_at == 0) {
            if (!lost || !cameraReadyHeldPhoto(held->uuid, *lost))
                return std::nullopt;
            return ItemPhoto{std::move(*held), false};
        }
    }
    ItemPhoto made{cameraImportedPhoto(item.object, item.companion.has_value(), run.origin, now)};
    if (!numbered)
        return made;
    made.photo.uuid = uuidV7();
    made.photo.seqnum = dmNextSeqnum(made.photo.camera_uuid, made.photo.captured_at).value_or(0);
    if (made.photo.seqnum == 0)
        return std::nullopt;
    return made;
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

// A group ends at this many files or bytes: each group costs one flush of the file system's
// journal and one commit, and its copies wait on disk, unrecorded, until it is recorded. Many
// small files share a flush and commits; large ones reach the byte bound first.
constexpr size_t kGroupFiles = 256;
// The first group holds one file and each next one twice as many, up to the bound: the first photo
// is recorded after one copy and one flush, not after a whole group's.
constexpr size_t kFirstGroupFiles = 1;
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
    fs::path path;  // its kept name, once renamed
    bool ok = false;
    std::string_view failure = kImportFailureOther;  // why it was given up
    std::shared_ptr<CameraMappedFile> mapped;  // a larger copy, read for its rows, again for its thumbnail
    std::optional<ImageDimensions> dimensions;  // its pixel size, read before its rows are written

    std::span<const uint8_t> content() const { return mapped ? mapped->view() : std::span(copy.bytes); }
};

// One item of a group: its photo and its one or two files.
struct GroupItem {
    const Item* item = nullptr;
    String photoUuid;  // once its photo is named (and, the group recorded, once it is recorded)
    uint64_t seqnum = 0;
    std::optional<ItemPhoto> photo;  // its photo, once its files are placed
    std::vector<String> lostOriginals;  // of a held photo: its originals' rows whose files are not there
    std::vector<GroupFile> files;
};

// Why a file failed whose write into the photo folder failed with `error`; the folder watch hears
// it, so the host is told where it happened. A file too large for the room the folder still has
// failed for want of room too, though the folder takes other files. Which folder is to blame is
// looked at (a disk pulled mid-file answers any error), and kept for the run's completion.
std::string_view photoFolderFailure(int error, uint64_t bytes) {
    const std::optional<FolderCause> earlier = folderTakeCause();  // an earlier file's, not this one's
    const FolderProblem told = folderWatchWriteFailed(WatchedFolder::Photo, error, bytes);
    const std::optional<FolderCause> cause = folderCauseOfFailure(folderTakeCause());
    if (!cause && earlier)
        folderKeepCause(*earlier);
    return cause ? cameraImportFailureOf(cause) : dmImportFailureOf(told);
}

// Why a file was given up that did not fail for its own sake (a copy stopped, a flush that failed):
// the folder found in trouble, else "other".
std::string_view folderFailure() { return cameraImportFailureOf(folderCauseOfFailure()); }

// Fails the objects whose records the library refused, with the cause kept for the run's completion
// (a photo folder gone, else the refusal's own, else `earlier`, a copy's, else a folder held in
// trouble); the states wait in memory when even they cannot be written. A refusal because the
// library stayed busy is no folder's: the objects without a failure of their own fail as "other",
// whatever state a folder is held in, and only a copy's own cause stays the run's.
void failRefused(const Run& run, std::vector<ImportObjectState> states, size_t photos,
                 const std::optional<FolderCause>& earlier = std::nullopt) {
    const std::optional<FolderCause> refusal = folderTakeCause();
    const bool busy = dbTakeBusy();
    const std::optional<FolderCause> cause =
        busy ? std::nullopt : folderCauseOfFailure(refusal ? refusal : earlier);
    if (busy && earlier)
        folderKeepCause(*earlier);
    for (ImportObjectState& state : states)
        if (state.failure.empty() || state.failure == kImportFailureOther)
            state.failure = cameraImportFailureOf(cause);
    logPrintf(QZ_LOG_WARNING, "import: the library could not record {} photo(s){} - none of them is kept", photos,
              busy ? " while it was busy" : "");
    cameraNoteImportStates(run.source, std::move(states));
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
        file.failure = folderFailure();
        break;
    }
    logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(file.partial));
    return false;
}

// Gives a file up: its copy is removed under whichever name it has now (the sweep of unfinished
// files takes a temporary one that cannot go now).
void giveUp(GroupFile& file) {
    if (file.path.empty()) {
        std::error_code error;
        fs::remove(file.partial, error);
    } else {
        folderRemoveUnrecorded(file.path);
    }
    file.ok = false;
}

// The states the group's objects take: each kept file "imported" with its photo, each other file
// "failed" with its reason. A companion is tried only with its photo: without one it stays as it
// was listed.
std::vector<ImportObjectState> statesOf(const std::vector<GroupItem>& group) {
    std::vector<ImportObjectState> states;
    for (const GroupItem& member : group)
        for (const GroupFile& file : member.files) {
            const bool kept = file.ok && !member.photoUuid.empty();
            if (file.primary || !member.photoUuid.empty())
                states.push_back({file.object->key, kept ? "imported" : "failed", kept ? member.photoUuid : String(),
                                  kept ? "" : file.failure});
        }
    return states;
}

// How many times a group's rows are written: again when a camera's numbers were taken meanwhile
// (its files are named again) or the library was busy.
constexpr int kRecordTries = 4;

// Names the group's files and places them, before any row is written: each item's photo (the live
// one that holds its frame, else a new one numbered from its camera's next number, not yet taken),
// its files noted in `note` (so that a kill before their rows leaves them for the next open to
// settle), renamed to that photo's names, and their folders flushed. A primary that cannot be
// placed leaves its item out. `numbers` answers each camera's first number used and how many.
// False when the library could not be read, the note not written or a folder not flushed.
bool placeGroup(const Run& run, std::vector<GroupItem>& group, int64_t now,
                std::map<String, std::pair<int64_t, int64_t>>& numbers, CameraPlacingNote& note) {
    numbers.clear();
    std::vector<CameraPlacedFile> noted;
    for (GroupItem& member : group) {
        const Item& item = *member.item;
        if (!member.files.front().ok)
            continue;
        PhotoT photo;
        bool isNew = true;
        if (!item.intoPhoto.empty())
            if (std::optional<PhotoT> held = dmGetPhoto(item.intoPhoto); held && held->deleted_at == 0) {
                // Which of its originals are lost is seen before the new files take their names.
                std::optional<std::vector<String>> lost = member.photo ? std::optional(member.lostOriginals)
                                                                       : cameraLostOriginalsOf(held->uuid);
                if (!lost)
                    return false;
                member.lostOriginals = std::move(*lost);
                photo = std::move(*held);
                isNew = false;
            }
        if (isNew) {
            photo = cameraImportedPhoto(item.object, item.companion.has_value(), run.origin, now);
            photo.uuid = member.photoUuid.empty() ? uuidV7() : member.photoUuid;  // named again: the same uuid
            auto [at, added] = numbers.try_emplace(photo.camera_uuid, 0, 0);
            if (added) {
                const std::optional<int64_t> next = dmPeekSeqnum(photo.camera_uuid);
                if (!next)
                    return false;
                at->second.first = *next;
            }
            photo.seqnum = at->second.first + at->second.second++;
        }
        member.photoUuid = photo.uuid;
        member.seqnum = static_cast<uint64_t>(photo.seqnum);
        for (GroupFile& file : member.files) {
            if (!file.ok)
                continue;
            CameraPlacedFile& placing = noted.emplace_back(CameraPlacedFile{
                .staged = file.path.empty() ? file.partial : file.path,
                .source = run.folder / fs::path(file.object->key.str()),
                .photo = photo,
                .file = keptFile(*file.object, file.primary, photo.uuid, member.seqnum),
                .sessionUuid = run.sessionUuid,
                .importSource = run.source,
                .importKey = file.object->key});
            placing.file.contentHash = String(file.copy.hash);
            placing.path = cameraKeptFilePath(placing.file, run.photoFolder);
        }
        member.photo = ItemPhoto{std::move(photo), isNew};
    }
    if (!note.write(noted, true))
        return false;
    testPoint("group-staged");
    std::set<fs::path> folders;
    auto placing = noted.begin();
    for (GroupItem& member : group) {
        if (!member.photo)
            continue;
        for (GroupFile& file : member.files) {
            if (!file.ok)
                continue;
            const fs::path kept = (placing++)->path;
            if (kept == file.path)
                continue;
            if (!cameraPlaceStagedFile(file.path.empty() ? file.partial : file.path, kept, false)) {
                file.failure = photoFolderFailure(errno, 0);
                logPrintf(QZ_LOG_WARNING, "camera 0: could not write photo to \"{}\"", pathToUtf8(kept));
                giveUp(file);
                continue;
            }
            file.path = kept;
            folders.insert(kept.parent_path());
        }
        if (!member.files.front().ok) {
            for (GroupFile& file : member.files)
                if (file.ok)
                    giveUp(file);
            member.photoUuid = String();
            member.photo.reset();
        }
    }
    // The new names reach the disk before the rows that name the files are written.
    bool flushed = true;
    for (const fs::path& folder : folders)
        flushed = cameraFlushFolder(folder) && flushed;
    return flushed;
}

// Writes the rows of a placed group in one transaction of rows alone: the cameras' numbers taken,
// each item's photo (a held one readied), its files' rows and every object's state. False, with the
// transaction undone, when the library refused any of it; `numbersTaken` false when a camera's
// numbers had been taken meanwhile.
bool writeGroupRows(const Run& run, std::vector<GroupItem>& group, int64_t now,
                    const std::map<String, std::pair<int64_t, int64_t>>& numbers, bool& numbersTaken) {
    DbTransaction transaction(dbGetConnection());
    bool usable = transaction.isUsable() && dmHoldWordIndexes(transaction);
    numbersTaken = true;
    for (const auto& [camera, range] : numbers)
        if (usable && !dmTakeSeqnums(camera, range.first, range.second, now))
            numbersTaken = usable = false;
    for (GroupItem& member : group) {
        if (!usable || !member.photo)
            continue;
        const PhotoT& photo = member.photo->photo;
        usable = member.photo->isNew ? dmInsertPhoto(photo).has_value()
                                     : cameraReadyHeldPhoto(photo.uuid, member.lostOriginals);
        if (usable && !run.sessionUuid.empty())
            cameraFileInSession(photo.uuid, run.sessionUuid, now);
    }
    for (GroupItem& member : group) {
        for (GroupFile& file : member.files) {
            if (!usable || !file.ok || !member.photo)
                continue;
            CameraKeptFile kept = keptFile(*file.object, file.primary, member.photoUuid, member.seqnum);
            kept.contentHash = String(file.copy.hash);
            if (file.dimensions) {
                kept.width = file.dimensions->width;
                kept.height = file.dimensions->height;
            }
            usable = cameraRecordKeptFileRows(kept, file.path, {}, file.copy.size);
        }
    }
    usable = usable && dmSetImportObjectStates(run.source, statesOf(group)) && dmIndexHeldWords(transaction);
    if (!usable)
        transaction.markFailed();
    return transaction.commit();
}

// Records the group: its files named and placed first (placeGroup), then its rows written in one
// transaction that waits on no disk of the photo folder (writeGroupRows); written again at once
// when the library was busy, and named again when a camera's numbers were taken meanwhile. False
// when the library refused it.
bool recordGroup(const Run& run, std::vector<GroupItem>& group, CameraPlacingNote& note) {
    const int64_t now = nowMicros();
    std::map<String, std::pair<int64_t, int64_t>> numbers;
    bool placed = false;
    for (int tries = 1; tries <= kRecordTries; ++tries) {
        if (!placed && !placeGroup(run, group, now, numbers, note))
            return false;
        placed = true;
        testPoint("group-placed");
        dbTakeBusy();  // an earlier statement's
        bool numbersTaken = true;
        if (writeGroupRows(run, group, now, numbers, numbersTaken)) {
            testPoint("group-recorded");
            return true;
        }
        if (!numbersTaken) {
            placed = false;  // named again from the cameras' numbers as they stand now
            continue;
        }
        if (!dbTakeBusy())
            return false;
        if (tries == kRecordTries)
            dbNoteBusy();  // for the refusal's cause: the library's, no folder's
    }
    return false;
}

// Keeps a group of items whose copies were taken, all or nothing: the copies flushed, then the
// group placed and recorded (recordGroup). When the library refused it, no photo of it
// stands and no copy of it stays; its objects fail with the reason, or keep their states when even
// that cannot be written. Then thumbnails are queued.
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
            if (file.ok && !flushed[at++]) {
                giveUp(file);
                file.failure = folderFailure();
            }
    // A companion is kept only with its photo: one whose primary failed leaves no copy either.
    for (GroupItem& member : group)
        if (!member.files.front().ok)
            for (GroupFile& file : member.files)
                if (file.ok)
                    giveUp(file);
    // What the rows say of a file is read now: the rows' transaction opens, maps and reads no file of
    // the photo folder (a disk that flushes at each close would hold the library's lock meanwhile).
    for (GroupItem& member : group)
        for (GroupFile& file : member.files) {
            if (!file.ok)
                continue;
            if (file.copy.bytes.empty() && !file.mapped)
                file.mapped = std::make_shared<CameraMappedFile>(file.partial);
            file.dimensions = imageReadDimensions(file.content());
        }
    // A copy's cause is told with its own object, and stays the run's unless the library's refusal
    // of the group is the newer one.
    const std::optional<FolderCause> copyCause = folderTakeCause();
    CameraPlacingNote note;  // dropped once the group's files are recorded or gone again
    const bool recorded = recordGroup(run, group, note);
    if (recorded && copyCause)
        folderKeepCause(*copyCause);
    if (!recorded) {
        std::vector<ImportObjectState> states;
        for (GroupItem& member : group) {
            for (GroupFile& file : member.files) {
                if (file.ok)
                    giveUp(file);
                if (file.primary || !member.photoUuid.empty())
                    states.push_back({file.object->key, "failed", String(), file.failure});
            }
            member.photoUuid = String();
        }
        failRefused(run, std::move(states), group.size(), copyCause);
        return;
    }
    for (GroupItem& member : group) {
        if (member.photoUuid.empty())
            continue;
        cameraAnnouncePhotoAdded(0);
        // Deriving waits for room among the renders; a close waits on none of that, and the next
        // open's backfill makes the copies of the photos kept without them.
        bool derived = filesClosing();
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

// Imports an item whose files are kept where they lie: each read once whole, for its hash, its
// pixel size and its renditions; then its photo, its files' rows and its objects' states are
// recorded in one transaction, or none of them. A companion that cannot be read fails alone.
void referenceItem(const Run& run, const Item& item, const Plan& plan) {
    dmSetImportObjectState(run.source, item.object.key, "importing", String());
    struct Read {
        const ImportObjectT* object;
        fs::path path;
        std::optional<Bytes> bytes;
    };
    std::vector<Read> reads{{&item.object, *plan.primary.path, std::nullopt}};
    if (item.companion)
        reads.push_back({&*item.companion, *plan.companion.path, std::nullopt});
    for (Read& read : reads) {
        read.bytes = cameraReadFile(read.path, 0);
        if (!read.bytes || read.bytes->empty()) {
            logPrintf(QZ_LOG_WARNING, "import: \"{}\" could not be read", shownPath(run, *read.object));
            read.bytes.reset();
        }
    }
    if (!reads.front().bytes) {
        cameraNoteImportStates(run.source, {{item.object.key, "failed", String(), kImportFailureUnreadable}});
        return;  // its companion is not tried
    }
    const int64_t now = nowMicros();
    std::vector<ImportObjectState> states;
    String photoUuid;
    bool recorded = false;
    const std::optional<FolderCause> earlier = folderTakeCause();  // an earlier item's, kept for the run
    // Which originals of the photo that holds its frame are lost is looked at before the write lock.
    const std::optional<std::vector<String>> lost =
        item.intoPhoto.empty() ? std::optional(std::vector<String>()) : cameraLostOriginalsOf(item.intoPhoto);
    {
        dbTakeBusy();  // an earlier statement's
        DbTransaction transaction(dbGetConnection());
        const std::optional<ItemPhoto> held = photoFor(run, item, now, false, lost);
        const std::optional<String> uuid =
            !held ? std::nullopt : held->isNew ? dmInsertPhoto(held->photo) : std::optional(held->photo.uuid);
        bool usable = uuid.has_value();
        if (usable) {
            photoUuid = *uuid;
            if (!run.sessionUuid.empty())
                cameraFileInSession(photoUuid, run.sessionUuid, now);
        }
        for (size_t i = 0; usable && i < reads.size(); ++i) {
            const Read& read = reads[i];
            if (!read.bytes) {
                states.push_back({read.object->key, "failed", String(), kImportFailureUnreadable});
                continue;
            }
            CameraKeptFile file = keptFile(*read.object, i == 0, photoUuid);
            file.contentHash = String(sha256Hex(read.bytes->span()));
            file.keepInPlacePath = pathToUtf8(read.path);
            usable = cameraRecordKeptFileRows(file, read.path, read.bytes->span(), read.bytes->size());
            states.push_back({read.object->key, "imported", photoUuid});
        }
        usable = usable && dmSetImportObjectStates(run.source, states);
        if (!usable)
            transaction.markFailed();
        recorded = transaction.commit();
    }
    if (!recorded) {
        std::vector<ImportObjectState> failed;
        for (const Read& read : reads)
            if (read.object == &item.object || !photoUuid.empty())
                failed.push_back({read.object->key, "failed", String(),
                                  read.bytes ? kImportFailureOther : kImportFailureUnreadable});
        failRefused(run, std::move(failed), 1, earlier);
        return;
    }
    if (earlier)
        folderKeepCause(*earlier);
    cameraAnnouncePhotoAdded(0);
    bool derived = false;
    for (const Read& read : reads) {
        if (!read.bytes)
            continue;
        cameraAnnounceRenditionAdded(0);
        if (!derived)
            derived = cameraDeriveRenditionsFromKept(photoUuid, 0, read.object->camera_uuid, run.photoFolder, 0,
                                                     read.bytes->span(), String(pathToUtf8(read.path)));
    }
}

// Where each file of the items comes from, in the order the run takes them; the files to copy
// are listed in that order as the copier's jobs, each with a temporary in its camera's folder.
std::vector<Plan> planFiles(const Run& run, const std::vector<Item>& items, std::string_view copyPrefix,
                            std::vector<CameraCopyJob>& copies) {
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
                             fmt::format("{}{}.part", copyPrefix, copies.size());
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

// Whether the library records every chosen item of the source as imported: none is left that an
// import would take (new, failed, or left "importing"), and each item the run took reads imported
// with its companion. An item whose state could not even be written (a full data folder) counts as
// not imported.
bool everyItemImported(const String& source, const std::vector<String>& keys, bool restoreDeleted,
                       const std::vector<Item>& items) {
    const std::vector<ImportObjectT> objects = dmListImportObjects(source);
    if (!itemsOf(objects, keys, restoreDeleted).empty())
        return false;
    std::set<String, std::less<>> imported;
    for (const ImportObjectT& object : objects)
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
    const std::vector<ImportObjectT> listed = dmListImportObjects(source);
    testPoint("listing-read");
    std::vector<Item> items = itemsOf(listed, keys, restoreDeleted);
    if (!holdFrames(run, items))
        return Status::Cancelled;
    // The time of the run names its copies, so their names are its own; the sweep of unfinished
    // files leaves them while it runs.
    const FolderUnfinishedName copying(fmt::format(".TB_import-{}-", uuidV7().view().substr(0, 13)));
    std::vector<CameraCopyJob> copies;
    const std::vector<Plan> plans = planFiles(run, items, copying.prefix(), copies);
    // The lanes start on the first files at once and copy ahead of the run, so the next files are
    // copied while this group is flushed and recorded; on a stop, the copies ahead are given up
    // when the copier goes.
    std::optional<CameraCopier> copier;
    if (!copies.empty())
        copier.emplace(std::move(copies),
                       CameraCopier::Limits{.ahead = kCopiesAhead, .keepBytes = kCopyHandedOnBytes});
    const auto copied = [&](size_t i) { return plans[i].primary.copyIndex.has_value(); };
    size_t groupFiles = kFirstGroupFiles;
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
        for (; i < items.size() && copied(i) && group.size() < groupFiles && bytes < kGroupBytes; ++i) {
            if (!group.empty() && stopRequested(source))
                break;
            // An item whose copy is still under way reads "importing" while the run waits for it;
            // the others are marked with their photos, sparing a commit each.
            const bool waits = !copier->done(*plans[i].primary.copyIndex) ||
                               (items[i].companion && !copier->done(*plans[i].companion.copyIndex));
            if (waits)
                dmSetImportObjectState(source, items[i].object.key, "importing", String());
            GroupItem& member = group.emplace_back(GroupItem{.item = &items[i]});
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
        groupFiles = std::min(kGroupFiles, groupFiles * 2);
    }
    return everyItemImported(source, keys, restoreDeleted, items) ? Status::Ok : Status::Failed;
}

}  // namespace qz
