// The camera engine's card work: the card requests, and the steps that list the card into the
// import tables, fetch thumbnails and import chosen files as new photos. Each step is one PTP
// transaction; the tick runs steps for about 50 ms while no other request is outstanding.
// Thumbnails go first, then the listing, then imports. An object is "imported" only once its file
// lies in the photo folder.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>

#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_held_frame.h"
#include "camera/qzcamera_import_files.h"
#include "camera/qzcamera_import_marks.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_reconcile.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_photos.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_reason.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"

namespace qz {
namespace {

constexpr uint64_t kReadPiece = uint64_t(1) << 20;
// Listed objects reach the library in batches of this many while the listing runs.
constexpr size_t kListingBatch = 32;
// The camera states a file's size: up to this much is set aside before the first piece, beyond
// it the buffer grows with the pieces, so a wrong size cannot claim memory the file never fills.
constexpr uint64_t kReserveLimit = uint64_t(256) << 20;

}  // namespace

String cameraCardKey(uint32_t handle) { return format("{}", handle); }

uint32_t cameraCardHandle(std::string_view key) {
    size_t at = key.find_first_not_of('0');
    uint64_t value = 0;
    for (; at < key.size() && key[at] >= '0' && key[at] <= '9'; ++at) {
        value = value * 10 + uint64_t(key[at] - '0');
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

void CameraEngine::submitCard(uint64_t requestId, const Request& request) {
    if (m_cameraUuid.empty()) {
        complete(requestId, Status::Failed);
        return;
    }
    if (!m_cardWork)
        m_cardWork = std::make_unique<CardWork>();
    CardWork& work = *m_cardWork;
    switch (request.op_type()) {
    case RequestOp::ScanCard:
        // A listing in progress is joined; one cannot start under a running import.
        if (work.items.empty() && !work.reading)
            work.scanRequests.push_back(requestId);
        else
            complete(requestId, Status::Failed);
        return;
    case RequestOp::ImportCardObjects:
        submitCardImport(requestId, request.op_as_ImportCardObjects());
        return;
    case RequestOp::RequestCardThumbnails:
        if (const RequestCardThumbnails* table = request.op_as_RequestCardThumbnails(); table && table->handles())
            work.thumbnailQueue.insert(work.thumbnailQueue.end(), table->handles()->begin(), table->handles()->end());
        work.thumbnailRequests.push_back(requestId);
        return;
    case RequestOp::StopCardImport:
        submitCardStop(requestId);
        return;
    default:
        complete(requestId, Status::Unsupported);
        return;
    }
}

void CameraEngine::submitCardImport(uint64_t requestId, const ImportCardObjects* table) {
    CardWork& work = *m_cardWork;
    const String source = cardSource();
    const std::optional<String> scanState = dmGetImportScanState(source);
    if (!table || !work.scanRequests.empty() || !scanState || (*scanState != "done" && *scanState != "stopped")) {
        complete(requestId, Status::Failed);
        return;
    }
    const std::vector<ImportObjectT> objects = dmListImportObjects(source);
    std::map<uint32_t, const ImportObjectT*> byHandle;
    std::map<String, uint32_t, std::less<>> companionOf;  // a raw file's key to its companion's handle
    for (const ImportObjectT& object : objects) {
        byHandle[cameraCardHandle(object.key)] = &object;
        if (!object.pair_key.empty())
            companionOf[object.pair_key] = cameraCardHandle(object.key);
    }
    // A chosen companion brings its raw file, which is imported first.
    std::set<uint32_t> leads;
    auto lead = [&](uint32_t handle) {
        if (auto found = byHandle.find(handle); found != byHandle.end())
            leads.insert(found->second->pair_key.empty() ? handle : cameraCardHandle(found->second->pair_key));
    };
    if (table->handles() && table->handles()->size() > 0) {
        for (uint32_t handle : *table->handles())
            lead(handle);
    } else {
        for (const auto& [handle, object] : byHandle)
            lead(handle);
    }
    std::set<uint32_t> queued;
    for (const CardWork::Item& item : work.items)
        queued.insert(item.handle);
    const String sessionUuid = table->session_uuid() ? String(table->session_uuid()->string_view()) : String();
    bool any = false;
    for (const ImportObjectT& object : objects) {
        const uint32_t handle = cameraCardHandle(object.key);
        if (!leads.count(handle) || !queued.insert(handle).second || !cameraImportTakes(object, table->restore_deleted()))
            continue;
        const auto companion = companionOf.find(object.key);
        work.items.push_back({handle, companion == companionOf.end() ? 0 : companion->second, requestId, sessionUuid});
        any = true;
    }
    if (any)
        work.outcomes[requestId] = {};
    else
        complete(requestId, Status::Ok);
}

void CameraEngine::submitCardStop(uint64_t requestId) {
    CardWork& work = *m_cardWork;
    if (!work.scanRequests.empty()) {
        // What was found so far stays, classified, and can be imported.
        if (work.scanStarted)
            endCardListing(work, "stopped");
        finishCardScan(work, Status::Cancelled);
    }
    if (work.reading) {
        dmSetImportObjectState(cardSource(), work.reading->object.key, work.reading->object.state,
                               work.reading->object.photo_uuid);
        work.reading.reset();
    }
    std::set<uint64_t> ids;
    for (const CardWork::Item& item : work.items)
        ids.insert(item.requestId);
    work.items.clear();
    for (uint64_t id : ids) {
        complete(id, Status::Cancelled);
        work.outcomes.erase(id);
    }
    complete(requestId, Status::Ok);
}

bool CameraEngine::stepCard(std::chrono::steady_clock::time_point deadline) {
    if (!m_cardWork || !m_cardWork->busy()) {
        closeCard();
        return false;
    }
    if (!m_cardOpen) {
        if (!m_driver->openCard()) {
            logPrintf(QZ_LOG_INFO, "camera {}: its card cannot be read from here", m_deviceId);
            failCard(Status::Unsupported);
            return false;
        }
        m_cardOpen = true;
    }
    CardWork& work = *m_cardWork;
    while (work.busy()) {
        // A camera that went away ends its card work at the next tick, not one failed read at a time.
        if (m_driver->lost())
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!work.scanRequests.empty())
                return true;
            break;
        }
        if (!work.thumbnailQueue.empty() || !work.thumbnailRequests.empty())
            stepCardThumbnail(work);
        else if (!work.scanRequests.empty())
            stepCardScan(work);
        else
            stepCardImport(work);
    }
    if (!work.items.empty() || work.reading || !work.thumbnailQueue.empty() || !work.thumbnailRequests.empty())
        return true;
    closeCard();
    return false;
}

void CameraEngine::failCard(Status status) {
    if (!m_cardWork)
        return;
    CardWork& work = *m_cardWork;
    const String source = cardSource();
    if (!work.scanRequests.empty())
        dmEndImportScan(source, status == Status::Unsupported ? "unsupported" : "failed");
    std::set<uint64_t> ids(work.scanRequests.begin(), work.scanRequests.end());
    for (const CardWork::Item& item : work.items)
        ids.insert(item.requestId);
    ids.insert(work.thumbnailRequests.begin(), work.thumbnailRequests.end());
    for (uint64_t id : ids)
        complete(id, status);
    if (work.reading)  // the camera went while it was read
        cameraNoteImportStates(source, {{work.reading->object.key, "failed", String(), kImportFailureUnreadable}});
    m_cardWork = std::make_unique<CardWork>();
}

void CameraEngine::stepCardThumbnail(CardWork& work) {
    if (!work.thumbnailQueue.empty()) {
        const uint32_t handle = work.thumbnailQueue.front();
        work.thumbnailQueue.pop_front();
        if (std::optional<Bytes> bytes = m_driver->cardThumbnail(handle))
            dmSetImportThumbnail(cardSource(), cameraCardKey(handle), bytes->span());
        return;
    }
    // Answered together once the queue is drained, missing thumbnails or not.
    for (uint64_t id : work.thumbnailRequests)
        complete(id, Status::Ok);
    work.thumbnailRequests.clear();
}

void CameraEngine::stepCardScan(CardWork& work) {
    const String source = cardSource();
    if (!work.scanStarted) {
        const std::optional<std::vector<uint32_t>> storages = m_driver->cardStorages();
        if (!storages || !dmBeginImportScan(source, "camera", m_cameraUuid, String(), nowMicros())) {
            dmEndImportScan(source, "failed");
            finishCardScan(work, Status::Failed);
            return;
        }
        work.scanStarted = true;
        for (uint32_t storage : *storages)
            work.folderQueue.push_back({storage, 0, String()});
        return;
    }
    if (!work.objectQueue.empty()) {
        const CardWork::Pending entry = work.objectQueue.front();
        work.objectQueue.pop_front();
        const std::optional<CameraCardObject> object = m_driver->cardObject(entry.handle);
        if (!object) {
            logPrintf(QZ_LOG_WARNING, "camera {}: card object {} could not be read", m_deviceId, entry.handle);
        } else if (object->isFolder) {
            work.folderQueue.push_back({object->storage, entry.handle, object->filename});
        } else {
            ImportObjectT listed;
            listed.source = source;
            listed.key = cameraCardKey(entry.handle);
            listed.camera_uuid = m_cameraUuid;
            listed.volume = format("{}", object->storage);
            listed.folder = entry.folder;
            listed.filename = object->filename;
            listed.format = fileKind(object->format);
            listed.byte_size = object->byteSize;
            listed.captured_at = object->capturedAt;
            listed.width = object->width;
            listed.height = object->height;
            listed.state = "listed";
            work.listed.push_back(std::move(listed));
        }
        if (work.listed.size() - work.flushed >= kListingBatch) {
            dmAddImportObjects(std::span<const ImportObjectT>(work.listed).subspan(work.flushed));
            work.flushed = work.listed.size();
        }
        return;
    }
    if (work.folderQueue.empty()) {
        const bool written = endCardListing(work, "done");
        logPrintf(QZ_LOG_INFO, "camera {}: its card holds {} files", m_deviceId, work.listed.size());
        finishCardScan(work, written ? Status::Ok : Status::Failed);
        return;
    }
    const CardWork::Folder folder = work.folderQueue.front();
    work.folderQueue.pop_front();
    const std::optional<std::vector<uint32_t>> children = m_driver->cardChildren(folder.storage, folder.parent);
    if (!children) {
        logPrintf(QZ_LOG_WARNING, "camera {}: its card's folders could not be listed", m_deviceId);
        dmEndImportScan(source, "failed");
        finishCardScan(work, Status::Failed);
        return;
    }
    for (uint32_t child : *children) {
        // A camera that lists a folder inside itself would otherwise be walked for ever.
        if (work.seen.insert(child).second)
            work.objectQueue.push_back({child, folder.name});
    }
}

bool CameraEngine::endCardListing(CardWork& work, std::string_view state) {
    const String source = cardSource();
    cameraReconcileImport(work.listed);
    const bool written = dmAddImportObjects(work.listed) && dmEndImportScan(source, state);
    // A listing whose objects could not be written must not stay "scanning".
    if (!written)
        dmEndImportScan(source, "failed");
    return written;
}

void CameraEngine::finishCardScan(CardWork& work, Status status) {
    for (uint64_t id : work.scanRequests)
        complete(id, status);
    work.scanRequests.clear();
    work.scanStarted = false;
    work.folderQueue.clear();
    work.objectQueue.clear();
    work.listed.clear();
    work.seen.clear();
    work.flushed = 0;
}

void CameraEngine::stepCardImport(CardWork& work) {
    if (work.items.empty())
        return;
    if (!work.reading) {
        const CardWork::Item& item = work.items.front();
        const std::optional<ImportObjectT> object = dmGetImportObject(cardSource(), cameraCardKey(item.handle));
        if (!object || object->byte_size == 0) {
            cardItemFails(work, kImportFailureUnreadable);
            return;
        }
        const HeldFrame frame = cameraHeldFrame(*object);
        if (frame.held == FrameHeld::Kept) {
            // Kept here since it was listed (from another source): not read again.
            std::vector<ImportObjectState> kept{{object->key, "imported", frame.photoUuid}};
            if (item.pair != 0)
                kept.push_back({cameraCardKey(item.pair), "imported", frame.photoUuid});
            cardItemDone(work, !dmSetImportObjectStates(cardSource(), kept));
            return;
        }
        startCardReading(work, *object, true, cameraImportsIntoHeldPhoto(frame.held) ? frame.photoUuid : String());
        return;
    }
    CardWork::Reading& reading = *work.reading;
    const uint64_t done = reading.bytes.size();
    const uint64_t length = std::min(reading.object.byte_size - done, kReadPiece);
    const std::optional<Bytes> piece =
        m_driver->cardRead(cameraCardHandle(reading.object.key), done, static_cast<uint32_t>(length));
    if (!piece || piece->empty()) {
        logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" could not be read from the card", m_deviceId,
                  shownText(reading.object.filename));
        cardItemFails(work, kImportFailureUnreadable);
        return;
    }
    // Bytes beyond those asked for are not the file's.
    const std::span<const uint8_t> bytes = piece->span().first(std::min<uint64_t>(piece->size(), length));
    reading.hash.update(bytes);
    reading.bytes.insert(reading.bytes.end(), bytes.begin(), bytes.end());
    if (reading.bytes.size() >= reading.object.byte_size)
        finishCardReading(work);
}

void CameraEngine::startCardReading(CardWork& work, const ImportObjectT& object, bool original,
                                    const String& photoUuid) {
    dmSetImportObjectState(cardSource(), object.key, "importing", photoUuid);
    work.reading.emplace();
    work.reading->object = object;
    work.reading->original = original;
    work.reading->bytes.reserve(std::min(object.byte_size, kReserveLimit));
    work.reading->photoUuid = photoUuid;
}

void CameraEngine::finishCardReading(CardWork& work) {
    const CardWork::Item item = work.items.front();
    CardWork::Reading& reading = *work.reading;
    const ImportObjectT& object = reading.object;
    const String source = cardSource();
    StoredFile file;
    file.name = object.filename;
    file.original = reading.original;
    file.format = object.format;
    file.width = object.width;
    file.height = object.height;
    file.contentHash = String(reading.hash.finishHex());
    file.bytes = Bytes(std::move(reading.bytes));
    folderTakeCause();  // only what keeping this file meets says why it failed
    dbTakeBusy();
    const auto markImported = [&](const String& photoUuid) {
        return dmSetImportObjectState(source, object.key, "imported", photoUuid);
    };
    bool kept = false;
    if (reading.original && reading.photoUuid.empty()) {
        // The photo, its original and the object's mark commit together: no photo stands for a
        // file the library does not have, and no object reads imported without its photo.
        const std::optional<String> uuid = cameraKeepNewPhoto(
            cameraImportedPhoto(object, item.pair != 0, PhotoOrigin::CameraCard, nowMicros()),
            keptFileOf(String(), file), m_downloadDir, item.sessionUuid, m_deviceId, source, object.key);
        if (uuid) {
            reading.photoUuid = *uuid;
            fileKept(*uuid, file);
            kept = true;
        }
    } else {
        // A file into a photo that stands (a companion, or the original of a photo that holds the
        // frame): written and flushed first, then its rows and its mark commit together, in a
        // transaction that waits on no disk; a file whose rows were undone (the commit refused, or
        // its mark) goes.
        const CameraKeptFile kept0 = keptFileOf(reading.photoUuid, file);
        const std::filesystem::path path = cameraKeptFilePath(kept0, m_downloadDir);
        const std::optional<std::vector<String>> lost =
            reading.original ? cameraLostOriginalsOf(reading.photoUuid) : std::optional(std::vector<String>());
        CameraPlacingNote note;
        const bool written =
            lost && cameraPlaceFileForPhoto(note, kept0, path, m_deviceId, source, object.key) == CameraPlaced::Yes;
        if (written) {
            DbTransaction transaction(dbGetConnection());
            kept = transaction.isUsable() && (!reading.original || cameraReadyHeldPhoto(reading.photoUuid, *lost)) &&
                   cameraRecordKeptFileRows(kept0, path, file.bytes.span(), file.bytes.size()) &&
                   markImported(reading.photoUuid);
            if (!kept)
                transaction.markFailed();
            kept = transaction.commit() && kept;
            if (kept) {
                cameraKeptFileRecorded(reading.photoUuid, m_deviceId);
                fileKept(reading.photoUuid, file);
            } else {
                folderRemoveUnrecorded(path);
            }
        }
    }
    if (!kept && dbTakeBusy()) {
        // The library stayed busy past its wait: no folder's trouble, whatever state the folders
        // are held in.
        folderTakeCause();
        cardItemFails(work, kImportFailureOther);
        return;
    }
    if (!kept) {
        // The file was read whole: a folder in trouble is why it failed, whichever error its
        // writes met. Keeping tells the watch of a photo folder gone, not of one that refused
        // the file: that is looked at here.
        std::optional<FolderCause> met = folderTakeCause();
        if (!met) {
            const std::filesystem::path folder = pathFromUtf8(m_downloadDir.view());
            int error = folderErrorOfRefusal(folder);
            if (error == 0 && folderFreeBytes(folder).value_or(UINT64_MAX) < file.bytes.size())
                error = ENOSPC;
            if (error != 0)
                folderWatchWriteFailed(WatchedFolder::Photo, error, file.bytes.size());
            met = folderTakeCause();
        }
        const std::optional<FolderCause> cause = folderCauseOfFailure(met);
        cardItemFails(work, cameraImportFailureOf(cause), cause);
        return;
    }
    if (reading.original && item.pair != 0) {
        const std::optional<ImportObjectT> companion = dmGetImportObject(source, cameraCardKey(item.pair));
        if (companion && companion->byte_size != 0) {
            startCardReading(work, *companion, false, String(reading.photoUuid));
            return;
        }
    }
    cardItemDone(work, false);
}

void CameraEngine::cardItemFails(CardWork& work, std::string_view failure, const std::optional<FolderCause>& cause) {
    const CardWork::Item& item = work.items.front();
    std::vector<ImportObjectState> states;
    // Once the original is imported only its companion failed: marking the original "failed" too
    // would have a retry import it a second time.
    if (!work.reading || work.reading->original)
        states.push_back({cameraCardKey(item.handle), "failed", String(), failure});
    if (item.pair != 0)
        states.push_back({cameraCardKey(item.pair), "failed", String(), failure});
    // Marks a full or read-only data folder refuses wait until it takes files.
    cameraNoteImportStates(cardSource(), std::move(states));
    CardWork::Outcome& outcome = work.outcomes[item.requestId];
    if (cause && outcome.problem == FolderProblem::None) {
        outcome.problem = cause->problem;
        outcome.folder = cause->path;
        outcome.freeBytes = cause->freeBytes;
    }
    cardItemDone(work, true);
}

void CameraEngine::cardItemDone(CardWork& work, bool failed) {
    work.reading.reset();
    const uint64_t requestId = work.items.front().requestId;
    work.items.pop_front();
    CardWork::Outcome& outcome = work.outcomes[requestId];
    outcome.failed = outcome.failed || failed;
    for (const CardWork::Item& item : work.items)
        if (item.requestId == requestId)
            return;
    if (!outcome.failed)
        complete(requestId, Status::Ok);
    else
        m_completions.push_back({requestId, Status::Failed, outcome.problem, outcome.folder, outcome.freeBytes});
    work.outcomes.erase(requestId);
}

}  // namespace qz
