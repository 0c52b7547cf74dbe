// Server sync: the one process-wide context that keeps a paired library in step with the account
// server. While open it runs an upload worker, a puller (with a token) and the relay WebSocket
// (with a token). One mutex guards every field; no HTTP request, thread join or WebSocket close
// runs under it. The folder watch calls its listener under its own lock, which comes before this
// mutex: sync adds and removes its listener outside it. The token lives only here and in the
// "Authorization" header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/qzcore_string.h"
#include "event/qzevent_context.h"
#include "qz_generated.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_ws.h"

namespace qz {

// The pending asks for display copies, newest first, at most 8.
class DisplayAsks {
public:
    struct Ask {
        int64_t order = 0;     // higher is newer
        int64_t deadline = 0;  // microseconds since the Unix epoch
    };
    static constexpr size_t kMostAsks = 8;

    // Records (or renews) an ask; the oldest goes when more than 8 are held.
    void ask(const String& photoUuid, int64_t deadline);
    // The newest ask still in time whose photo is not in tried; none when there is none.
    std::optional<String> next(const std::set<String>& tried, int64_t now) const;
    // Drops every ask whose deadline is not later than now.
    void prune(int64_t now);
    void remove(const String& photoUuid) { m_asks.erase(photoUuid); }
    void clear() { m_asks.clear(); }
    size_t size() const { return m_asks.size(); }

private:
    std::map<String, Ask> m_asks;
    int64_t m_counter = 0;  // never reset while the process lives
};

enum class UploadKind : uint8_t {
    Photo = 0,
    Camera = 1,
    Node = 2,
    Rendition = 3,
    Rating = 4,
    Session = 5,
    PhotoSession = 6,
    Tag = 7,
    Histogram = 8,
    CameraCounter = 9,
    Release = 10,
    // A committed row change (or a camera's row) that the worker looks up when it comes to it: the
    // bus listener reads nothing of the library, so that it keeps up with the largest import.
    RowChange = 11,
};

struct UploadJob {
    UploadKind kind = UploadKind::Photo;
    String uuid;
    int64_t rowid = 0;
    // A row change's event and table.
    EventKind change = EventKind::RowInserted;
    TableId table = TableId::None;
    // Queued by a reading of the library after dropped events: skipped when the row no longer
    // needs sending by the time the worker comes to it (a row event's job sent it meanwhile).
    bool whenUnsynced = false;
};

// Files a folder kept out (the photo folder full or read-only, the data folder full): fetched again
// as soon as the folder takes files rather than after their pause.
struct KeptOutFiles {
    std::set<String> originals;                  // photo uuids
    std::set<std::pair<String, String>> copies;  // photo uuid and rendition kind
};

// The clocks and clients of sync. The product's defaults; tests shorten them through
// syncSetTimingsForTests, never through the public interface or the environment.
struct SyncTimings {
    std::chrono::milliseconds heartbeat{30'000};
    std::chrono::milliseconds pullRelayUp{60'000};
    std::chrono::milliseconds pullRelayDown{5'000};
    HttpTimeouts http;
    WsTimings ws;
    String caFile;  // a private authority for the test server; empty for the system's
    uint32_t photoPageSize = 0;  // photos per listing request; 0 for kPhotoPageSize
    // How long the next try at a file waits after a try that counted against it (the server sends
    // other files, not this one): three such tries fail it, so they span twice this at least.
    std::chrono::milliseconds missRetryPause{300'000};
    // How long the next try at a file the server does not have yet waits after the first such try;
    // each wait is half as long again as the one before, up to kLongestNotThereWait.
    std::chrono::milliseconds notThereRetryPause{4'000};
    // While the server sends no file, how long after the try that found it so the server is tried
    // again (a few files); each wait twice the last, up to troubleRetryLongest, so that its
    // recovery is found within that long.
    std::chrono::milliseconds troubleRetryPause{2'000};
    std::chrono::milliseconds troubleRetryLongest{60'000};
    // Once the server sends files again after files waited for it, the most files asked in the
    // first second; twice as many each second after, up to recoveryMostFilesPerSecond, until
    // recoveryPaceSpan has passed: a server just back is not met by every waiting file at once.
    uint32_t recoveryFirstFilesPerSecond = 10;
    uint32_t recoveryMostFilesPerSecond = 100;
    std::chrono::milliseconds recoveryPaceSpan{60'000};
};

// The originals the user asked for that no try asked since, the newest ask last; at most
// kMostAsks, the oldest ask dropped beyond (its want stays, asked among the others).
class OriginalAsks {
public:
    static constexpr size_t kMostAsks = 64;

    // Records an ask, or moves the photo's ask to the newest.
    void ask(const String& photoUuid);
    // The asks, the newest first.
    std::vector<String> newestFirst() const { return {m_asks.rbegin(), m_asks.rend()}; }
    void remove(const String& photoUuid);
    void clear() { m_asks.clear(); }

private:
    std::deque<String> m_asks;
};

struct SyncContext {
    std::mutex mutex;
    std::condition_variable workerWake;
    String baseUrl;
    String token;
    // Clients are shared: a call that copied one out of the lock keeps it alive through a close.
    std::shared_ptr<HttpClient> http;
    std::unique_ptr<WsClient> ws;
    std::shared_ptr<HttpClient> relayHttp;
    std::deque<UploadJob> jobs;
    std::thread worker;
    std::thread puller;
    std::condition_variable pullerWake;
    std::shared_ptr<HttpClient> pullHttp;
    std::optional<EventListener> listener;
    String nodeUuid;
    bool touchDue = false;
    std::set<String> queuedCameras;
    std::set<int64_t> queuedCounterRows;  // camera_seqnums rows whose change waits, each at most once
    // Events were dropped: the worker reads the library for every row not accepted yet.
    bool rescanDue = false;
    SyncLevel level = SyncLevel::Ingest;
    DisplayAsks displayAsks;
    OriginalAsks originalAsks;
    bool pullDue = false;
    bool relayConnected = false;
    String serverKey;
    bool unauthorized = false;
    KeptOutFiles keptOut;
    bool keptOutDue = false;      // a folder takes files again: the kept-out files are fetched now
    uint64_t folderListener = 0;  // the folder watch's token; 0 when none
    bool opened = false;
    bool closing = false;
    SyncTimings timings;
};

// The context; its fields only under its mutex.
SyncContext& syncContext();

bool syncOpen(std::string_view baseUrl, const String& token, const String& nodeUuid, const String& nodeName,
              SyncLevel level, const String& serverLetter, const String& accountId);
// Aborts the clients' requests, joins the threads, closes the relay, then drops the clients.
void syncClose();
bool syncIsOpen();
// The relay's address for a server base: https gives wss, http gives ws, one trailing "/" dropped,
// then "/ws/device".
std::string syncRelayAddress(std::string_view baseUrl);
// The relay's connection notice (true: connected), on the WS client's threads: kept in the context
// and written into the library, in the order the notices came, never under the lock.
void syncOnRelayState(bool connected);
void syncSetTimingsForTests(const SyncTimings& timings);
// The most photos one listing request asks for: kPhotoPageSize, unless a test set fewer.
uint32_t syncPhotoPageSize();

// Upload side (qzsync_upload.cpp).
void syncOnBusEvent(void* context, const uint8_t* data, size_t size);
void syncEnqueueJob(UploadJob job);
// Queues every row the server has not accepted; the caller holds the lock.
void syncEnqueueUnsyncedLocked();
// Queues, off the lock, every row the server has not accepted that is still unsent when the worker
// comes to it: what the dropped events would have queued. On the worker thread.
void syncEnqueueUnsyncedAgain();
void syncWorkerLoop();
// The server refused the token: uploads and pulls stop until the next open.
void syncNoteUnauthorized();
std::optional<int64_t> syncExtractJsonInt(std::string_view text, std::string_view key);
// Uploads a photo's chain on the calling thread: 0 uploaded, 1 missing locally, 2 failed, 4 sync
// not open, 5 held for another account.
int syncUploadPhoto(const String& photoUuid);
void syncEnqueueUploadJob(const String& photoUuid);

// Puller side (qzsync_puller.cpp).
void syncPullerLoop();
// A file of the photo (kind "original", else a copy's kind) that a folder kept out. Any thread.
void syncNoteKeptOut(const String& photoUuid, std::string_view kind);
// The files kept out so far once a folder took files again, handed over and forgotten; empty
// until then.
KeptOutFiles syncTakeKeptOutDue();
// The originals the user asked for that no try asked since, the newest ask first.
std::vector<String> syncOriginalAsks();
// The photo's ask got its try (or its want is gone): it waits among the others from now.
void syncOriginalAskTried(const String& photoUuid);
}  // namespace qz
