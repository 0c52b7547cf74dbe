// Opening and closing server sync, the requests intake hands it, the display asks that feed the
// puller, the files a folder kept out, and the relay hookup. Close aborts every client's request
// first, so no thread waits out a long transfer, then joins the threads, closes the relay (which
// waits for a handler in progress), and only then drops the clients.
#include "sync/qzsync_context.h"

#include <algorithm>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "db/qzdm_account_devices.h"
#include "db/qzdm_holders.h"
#include "db/qzdm_library.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "db/qzdm_transfers.h"
#include "db/qzdb_busy_wait.h"
#include "folder/qzfolder_watch.h"
#include "sync/qzsync_download.h"
#include "sync/qzsync_pull.h"
#include "sync/qzsync_relay.h"
#include "sync/qzsync_requests.h"

namespace qz {

namespace {

SyncContext ctx;

constexpr int64_t kDefaultPatienceMicros = 120'000'000;

}  // namespace

std::string syncRelayAddress(std::string_view base) {
    std::string address(base);
    if (address.rfind("https://", 0) == 0)
        address.replace(0, 8, "wss://");
    else if (address.rfind("http://", 0) == 0)
        address.replace(0, 7, "ws://");
    if (!address.empty() && address.back() == '/')
        address.pop_back();
    return address + "/ws/device";
}

namespace {

void storeState(SyncState state) { (void)dmSetSyncState(state); }

void onRelayMessage(std::string_view text, const String& baseUrl, const String& token,
                    const std::shared_ptr<HttpClient>& http) {
    if (isRelayChangedMessage(text)) {
        std::lock_guard lock(ctx.mutex);
        ctx.pullDue = true;
        ctx.pullerWake.notify_all();
        return;
    }
    dbMarkWaitsEndable();  // closing never waits for a lock the relay waits on
    handleRelayFetchMessage(text, baseUrl.view(), token.view(), *http);
}

// Keeps the relay's notices in their order while one is written into the library. The sync lock is
// never held across a library write: a pass's transaction takes it, and so does the event
// listener, which would hold up every event behind the write.
std::mutex relayNoticeOrder;

}  // namespace

void syncOnRelayState(bool connected) {
    if (connected)
        logPrint(QZ_LOG_INFO, "qzsync: relay WS connected");
    else
        logPrint(QZ_LOG_WARNING, "qzsync: relay WS disconnected");
    std::lock_guard order(relayNoticeOrder);
    {
        std::lock_guard lock(ctx.mutex);
        if (connected == ctx.relayConnected)
            return;
        ctx.relayConnected = connected;
    }
    (void)dmSetRelayConnected(connected);
    std::lock_guard lock(ctx.mutex);
    if (connected)
        ctx.pullDue = true;
    ctx.pullerWake.notify_all();
}

namespace {

// Makes the relay's clients with the lock held; none when they cannot be made (sync goes on
// without the relay).
std::unique_ptr<WsClient> makeRelayLocked() {
    std::unique_ptr<WsClient> ws = makeWsClient(ctx.timings.ws, ctx.timings.caFile);
    if (!ws) {
        logPrint(QZ_LOG_WARNING, "qzsync: ws client init failed - relay disabled");
        return nullptr;
    }
    ctx.relayHttp = makeHttpClient(ctx.timings.http, ctx.timings.caFile);
    if (!ctx.relayHttp) {
        logPrint(QZ_LOG_WARNING, "qzsync: relay http client unavailable - relay disabled");
        return nullptr;
    }
    return ws;
}

// Opens the relay outside the lock (its notices take the lock on the client's threads while the
// client holds its own), then keeps it in the context.
void openRelay(std::unique_ptr<WsClient> ws, const String& baseUrl, const String& token,
               const std::shared_ptr<HttpClient>& http) {
    const std::string address = syncRelayAddress(baseUrl.view());
    auto onMessage = [baseUrl, token, http](std::string_view text) { onRelayMessage(text, baseUrl, token, http); };
    if (!ws->open(address, token.view(), onMessage, syncOnRelayState)) {
        logPrintf(QZ_LOG_WARNING, "qzsync: ws open({}) failed - relay disabled", loggable(address));
        return;
    }
    std::lock_guard lock(ctx.mutex);
    ctx.ws = std::move(ws);
}

}  // namespace

SyncContext& syncContext() { return ctx; }

namespace {

// The downloads whose last try the disk refused (not written, not recorded, no room), before this
// opening: the first pass tries each once more whatever its pause, as it would once a folder it
// watched took files again. One the disk still refuses pauses as before.
KeptOutFiles keptOutBefore() {
    KeptOutFiles keptOut;
    for (const TransferT& transfer : dmGetTransfers()) {
        if (transfer.direction != TransferDirection::Down || transfer.outcome != TransferOutcome::Failed)
            continue;
        const std::string_view reason = transfer.reason.view();
        if (reason != kWriteFailedReason && reason != kRecordFailedReason && reason != kNoRoomReason)
            continue;
        switch (transfer.kind) {
        case TransferKind::Original:
            keptOut.originals.insert(transfer.photo_uuid);
            break;
        case TransferKind::Thumbnail:
            keptOut.copies.emplace(transfer.photo_uuid, String("original-thumbnail"));
            break;
        case TransferKind::Display:
            keptOut.copies.emplace(transfer.photo_uuid, String("original-display"));
            break;
        }
    }
    return keptOut;
}

}  // namespace

void syncNoteKeptOut(const String& photoUuid, std::string_view kind) {
    std::lock_guard lock(ctx.mutex);
    if (kind == "original")
        ctx.keptOut.originals.insert(photoUuid);
    else
        ctx.keptOut.copies.emplace(photoUuid, String(kind));
}

KeptOutFiles syncTakeKeptOutDue() {
    std::lock_guard lock(ctx.mutex);
    if (!ctx.keptOutDue)
        return {};
    ctx.keptOutDue = false;
    return std::exchange(ctx.keptOut, {});
}

std::vector<String> syncOriginalAsks() {
    std::lock_guard lock(ctx.mutex);
    return ctx.originalAsks.newestFirst();
}

void syncOriginalAskTried(const String& photoUuid) {
    std::lock_guard lock(ctx.mutex);
    ctx.originalAsks.remove(photoUuid);
}

void OriginalAsks::ask(const String& photoUuid) {
    remove(photoUuid);
    m_asks.push_back(photoUuid);
    if (m_asks.size() > kMostAsks)
        m_asks.pop_front();
}

void OriginalAsks::remove(const String& photoUuid) {
    if (const auto found = std::find(m_asks.begin(), m_asks.end(), photoUuid); found != m_asks.end())
        m_asks.erase(found);
}

bool syncAskOriginal(const String& photoUuid) {
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened || ctx.closing)
        return false;
    ctx.originalAsks.ask(photoUuid);
    ctx.pullDue = true;
    ctx.pullerWake.notify_all();
    return true;
}

void DisplayAsks::ask(const String& photoUuid, int64_t deadline) {
    m_asks[photoUuid] = Ask{++m_counter, deadline};
    while (m_asks.size() > kMostAsks) {
        const auto oldest = std::min_element(m_asks.begin(), m_asks.end(),
                                             [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        m_asks.erase(oldest);
    }
}

std::optional<String> DisplayAsks::next(const std::set<String>& tried, int64_t now) const {
    std::optional<String> newest;
    int64_t newestOrder = 0;
    for (const auto& [uuid, ask] : m_asks)
        if (ask.deadline > now && !tried.count(uuid) && (!newest || ask.order > newestOrder)) {
            newest = uuid;
            newestOrder = ask.order;
        }
    return newest;
}

void DisplayAsks::prune(int64_t now) {
    std::erase_if(m_asks, [&](const auto& entry) { return entry.second.deadline <= now; });
}

void syncSetTimingsForTests(const SyncTimings& timings) {
    std::lock_guard lock(ctx.mutex);
    ctx.timings = timings;
}

uint32_t syncPhotoPageSize() {
    std::lock_guard lock(ctx.mutex);
    return ctx.timings.photoPageSize == 0 ? kPhotoPageSize : ctx.timings.photoPageSize;
}

bool syncOpen(std::string_view baseUrl, const String& token, const String& nodeUuid, const String& nodeName,
              SyncLevel level, const String& serverLetter, const String& accountId) {
    if (!dmSetAccountDevices({}))
        logPrint(QZ_LOG_WARNING, "qzsync: could not clear the account's devices");
    (void)dmEndInterruptedTransfers(nowMicros());
    if (!dmClearHolderChecks())
        logPrint(QZ_LOG_WARNING, "qzsync: could not clear the holder checks");
    // A run that ended without closing may have left the relay marked connected.
    if (!dmSetRelayConnected(false))
        logPrint(QZ_LOG_WARNING, "qzsync: could not clear the relay state");
    if (baseUrl.empty()) {
        storeState(SyncState::Off);
        return true;
    }
    if (!serverLetter.empty() && !accountId.empty()) {
        switch (dmBindLibrary(serverLetter, accountId)) {
        case LibraryBinding::OtherAccount:
            logPrint(QZ_LOG_WARNING, "qzsync: this library belongs to another account - sync stays off");
            storeState(SyncState::OtherAccount);
            return true;
        case LibraryBinding::Failed:
            logPrint(QZ_LOG_WARNING, "qzsync: could not tell whose library this is - sync stays off");
            storeState(SyncState::OtherAccount);
            return true;
        case LibraryBinding::Bound:
            logPrintf(QZ_LOG_INFO, "qzsync: this library now belongs to account {} on {}", loggable(accountId),
                      loggable(serverLetter));
            break;
        case LibraryBinding::SameAccount: break;
        }
    }

    KeptOutFiles keptOut = keptOutBefore();
    std::unique_lock lock(ctx.mutex);
    if (ctx.opened) {
        logPrint(QZ_LOG_WARNING, "qzsync: already open; close first");
        return false;
    }
    std::shared_ptr<HttpClient> http = makeHttpClient(ctx.timings.http, ctx.timings.caFile);
    if (!http) {
        logPrint(QZ_LOG_ERROR, "qzsync: HTTP client init failed");
        return false;
    }
    ctx.http = std::move(http);
    ctx.baseUrl = String(baseUrl);
    ctx.serverKey = !serverLetter.empty() ? serverLetter : String(baseUrl);
    ctx.unauthorized = false;
    ctx.token = token;
    ctx.nodeUuid = !nodeUuid.empty() && !nodeName.empty() ? nodeUuid : String();
    ctx.level = level;
    ctx.keptOut = std::move(keptOut);
    ctx.keptOutDue = !ctx.keptOut.originals.empty() || !ctx.keptOut.copies.empty();
    std::unique_ptr<WsClient> relay = token.empty() ? nullptr : makeRelayLocked();
    ctx.opened = true;
    ctx.closing = false;
    ctx.worker = std::thread(syncWorkerLoop);
    if (!token.empty()) {
        ctx.pullHttp = makeHttpClient(ctx.timings.http, ctx.timings.caFile);
        if (ctx.pullHttp)
            ctx.puller = std::thread(syncPullerLoop);
        else
            logPrint(QZ_LOG_WARNING, "qzsync: no HTTP client for pulling - this device will send but not receive");
    }
    ctx.listener.reset();
    ctx.listener.emplace(syncOnBusEvent, nullptr);
    syncEnqueueUnsyncedLocked();
    storeState(token.empty() ? SyncState::Off : SyncState::On);
    const std::shared_ptr<HttpClient> relayHttp = ctx.relayHttp;
    lock.unlock();
    // A folder that takes files again has the puller fetch what it kept out at once; the listener
    // only wakes it.
    const uint64_t folderListener = folderWatchListen([](WatchedFolder) {
        std::lock_guard wake(ctx.mutex);
        ctx.keptOutDue = true;
        ctx.pullDue = true;
        ctx.pullerWake.notify_all();
    });
    {
        std::lock_guard relock(ctx.mutex);
        ctx.folderListener = folderListener;
    }
    if (relay)
        openRelay(std::move(relay), String(baseUrl), token, relayHttp);
    logPrintf(QZ_LOG_INFO, "qzsync: opened against {}", loggable(baseUrl));
    return true;
}

void syncClose() {
    ctx.listener.reset();  // unregisters the bus listener, open or not
    uint64_t folderListener = 0;
    {
        std::lock_guard lock(ctx.mutex);
        folderListener = std::exchange(ctx.folderListener, 0);
    }
    // Outside the lock, which a call of the listener in progress takes.
    if (folderListener != 0)
        folderWatchUnlisten(folderListener);
    std::thread worker;
    std::thread puller;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return;
        ctx.closing = true;
        // Nor does closing wait for a lock the sync threads wait on: what they could not write is
        // written again by a later pass, as after a kill.
        dbEndEndableWaits(true);
        // A transfer may run for minutes: every request ends now, as a transport failure.
        for (const std::shared_ptr<HttpClient>& client : {ctx.http, ctx.pullHttp, ctx.relayHttp})
            if (client)
                client->abort();
        ctx.workerWake.notify_all();
        ctx.pullerWake.notify_all();
        worker = std::move(ctx.worker);
        puller = std::move(ctx.puller);
    }
    if (worker.joinable())
        worker.join();
    if (puller.joinable())
        puller.join();
    std::unique_ptr<WsClient> ws;
    {
        std::lock_guard lock(ctx.mutex);
        ws = std::move(ctx.ws);
    }
    if (ws)
        ws->close();  // waits for a relay handler in progress; none starts after it
    ws.reset();
    dbEndEndableWaits(false);
    std::lock_guard lock(ctx.mutex);
    ctx.relayHttp.reset();
    ctx.pullHttp.reset();
    ctx.http.reset();
    ctx.baseUrl = String();
    ctx.token = String();
    ctx.nodeUuid = String();
    ctx.touchDue = false;
    ctx.rescanDue = false;
    ctx.queuedCameras.clear();
    ctx.queuedCounterRows.clear();
    ctx.jobs.clear();
    ctx.displayAsks.clear();
    ctx.originalAsks.clear();
    ctx.keptOut = {};
    ctx.keptOutDue = false;
    ctx.pullDue = false;
    ctx.relayConnected = false;
    (void)dmSetRelayConnected(false);
    ctx.opened = false;
    ctx.closing = false;
    logPrint(QZ_LOG_INFO, "qzsync: closed");
}

bool syncIsOpen() {
    std::lock_guard lock(ctx.mutex);
    return ctx.opened;
}

bool syncResyncAll() {
    const auto running = [] { return ctx.opened && !ctx.closing; };
    {
        std::lock_guard lock(ctx.mutex);
        if (!running()) {
            logPrint(QZ_LOG_WARNING, "qzsync: resync requested but sync is not running");
            return false;
        }
    }
    // Cleared without the sync lock, which is never held across a library write.
    const bool cleared = dmClearRenditionSyncState() && dmClearPhotoSyncState() && dmClearSessionSyncState() &&
                         dmClearTagSyncState() && dmClearPhotoSessionSyncState();
    if (!cleared) {
        logPrint(QZ_LOG_WARNING, "qzsync: resync could not clear the sync record - nothing re-queued");
        return false;
    }
    logPrint(QZ_LOG_INFO, "qzsync: resync - re-pushing the whole library");
    std::lock_guard lock(ctx.mutex);
    if (running())
        syncEnqueueUnsyncedLocked();
    return true;
}

bool syncRequestDisplay(const String& photoUuid, uint32_t patienceSeconds) {
    if (photoUuid.empty())
        return false;
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened || ctx.closing)
        return false;
    const int64_t wait = patienceSeconds == 0 ? kDefaultPatienceMicros : int64_t(patienceSeconds) * 1'000'000;
    ctx.displayAsks.ask(photoUuid, nowMicros() + wait);
    ctx.pullDue = true;
    ctx.pullerWake.notify_all();
    return true;
}

bool syncCheckHolders(const String& photoUuid) {
    if (photoUuid.empty())
        return false;
    {
        std::lock_guard lock(ctx.mutex);
        // The token is read under the lock, with the flags.
        if (!ctx.opened || ctx.closing || ctx.unauthorized || ctx.token.empty())
            return false;
    }
    if (!dmAskHolders(photoUuid, nowMicros()))
        return false;
    std::lock_guard lock(ctx.mutex);
    ctx.pullDue = true;
    ctx.pullerWake.notify_all();
    return true;
}

}  // namespace qz
