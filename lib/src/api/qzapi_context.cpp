// Start-up and shut-down of the core. The open order is fixed; the close order is its exact
// reverse, and every close does nothing for a component that is not open, which is what lets a
// failed open simply close everything.
#include "api/qzapi_context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_unfinished.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdm_library.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_nodes.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "ptp/qzptp_context.h"
#include "router/qzrouter_context.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_servers.h"
#include "transport/qztransport_context.h"

namespace qz {

namespace {

struct ApiContext {
    String appName;  // non-empty while the core is open
    String dataDir;
    String logPath;
    String dbPath;
    int libraryLock = -1;  // held while open: one process per library
};

ApiContext ctx;

// True from the end of a successful open to the start of the close: requests are taken only then.
std::atomic<bool> accepting{false};

// How long a close waits for the host to take every event still queued, then, once that bound has
// passed (a slow callback, a long backlog), for the completions alone: the close returns within a
// second however slow the host's callback is.
constexpr auto kCloseDeliveryBound = std::chrono::milliseconds(200);
constexpr auto kCloseCompletionsBound = std::chrono::milliseconds(200);

// What a host is owed at close: the one completion of each of its requests, those the closing
// components cancelled among them. Rows and states it is not: its next open reads everything.
bool isCompletion(const Bytes& event) {
    const Event* read = eventFromMessage(event.data(), event.size());
    return read && read->kind() == EventKind::CompletedRequest;
}

// Lets the host take what the close owes it before the event queue stops, within the bounds above;
// what is left then is dropped, as a closing queue drops what it holds.
void deliverBeforeClosing() {
    if (eventFlush(kCloseDeliveryBound))
        return;
    const size_t dropped = eventDropQueuedExcept(isCompletion);
    if (!eventFlush(kCloseCompletionsBound) || dropped != 0)
        logPrintf(QZ_LOG_INFO, "qzlib: the host's callback was behind at close - {} event(s) not delivered",
                  dropped + eventQueueDepth());
}

// Files the library kept, by which a photo folder it used before folders were marked is known.
std::vector<std::pair<std::filesystem::path, uint64_t>> keptFilesToKnowThePhotoFolderBy() {
    constexpr int kFilesLookedAt = 16;
    std::vector<std::pair<std::filesystem::path, uint64_t>> files;
    for (const auto& [path, bytes] : dmGetNewestKeptFiles(kFilesLookedAt))
        files.emplace_back(pathFromUtf8(path.view()), static_cast<uint64_t>(bytes));
    return files;
}

// Closes every component in the shut-down order. Components not yet built into the core take
// their place in this order as they land. The completions of requests that the closing components
// dropped (Cancelled) reach the host before the event queue stops, which drops what it still holds.
void closeComponents() {
    syncClose();
    transportClose();
    cameraClose();
    folderKeepOwedRemovals({});
    folderWatchClose();
    folderKeepKnownFolders({});
    routerClose();
    deliverBeforeClosing();
    eventClose();
    ptpClose();
    dbClose();
    logClose();
}

void clearContext() {
    if (ctx.libraryLock >= 0)
        ::close(ctx.libraryLock);  // lets the library go
    ctx = ApiContext{};
}

// An exclusive lock on the library's lock file, taken before anything of the library is touched;
// -1 when another process holds it (errno EWOULDBLOCK) or the file cannot be opened (errno says why).
int lockLibrary(const String& path) {
    const int descriptor = ::open(std::string(path.view()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return -1;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// Runs the unwinding on every way out of a failed open, exceptions included.
struct UnwindGuard {
    bool armed = true;
    ~UnwindGuard() {
        if (!armed)
            return;
        closeComponents();
        clearContext();
    }
};

// The server address sync runs against: the given one, else the API address of the server letter.
// Empty (sync off) for one that is neither https nor plain http to this computer.
String serverAddress(const ApiOptions& options) {
    if (!options.serverUrl.empty() && !httpAddressAllowed(options.serverUrl.view())) {
        logPrintf(QZ_LOG_WARNING, "qzlib: {} refused: plain http goes only to this computer - sync stays off",
                  options.serverUrl);
        return String();
    }
    if (!options.serverUrl.empty() || options.serverLetter.empty())
        return options.serverUrl;
    if (options.serverLetter.size() == 1)
        if (const SyncServer* server = syncServerForLetter(options.serverLetter.view()[0]))
            return server->apiUrl;
    logPrintf(QZ_LOG_WARNING, "qzlib: no server goes by '{}' - sync stays off", options.serverLetter);
    return String();
}

// This installation's node uuid: the given one; else, for a named device, the library's own
// (made on its first use); else none.
String decideNodeUuid(const ApiOptions& options) {
    if (!options.nodeUuid.empty() || options.deviceName.empty())
        return options.nodeUuid;
    return dmLibraryNodeUuid().value_or(String());
}

// Records this device in the library's nodes. A failure costs only the record, never the open.
void registerNode(const String& nodeUuid, const String& deviceName) {
    if (nodeUuid.empty() || deviceName.empty())
        return;
    const int64_t now = nowMicros();
    const NodeT node{nodeUuid, deviceName, String(PLATFORM_SLUG), String(VERSION), now, now};
    if (!dmRegisterNode(node))
        logPrintf(QZ_LOG_WARNING, "qzlib: node {} registration failed (local only)", nodeUuid);
}

// What keeps the data folder from taking the library's files: what the failed step's errno says
// (0: nothing), else what a look at the folder finds; None when it takes files.
FolderProblem dataFolderProblem(const ApiOptions& options, int error) {
    const FolderProblem problem = error == 0 ? FolderProblem::Other : folderProblemOfError(error);
    if (problem != FolderProblem::Other)
        return problem;
    return folderCheck(pathFromUtf8(options.dataDir.view()), kFolderFullBelowBytes).problem;
}

// Says why the library was not opened, to the debug output and to the host's log function when it
// gave one (the log file itself may be what the folder refused): the data folder's `problem` in
// words, or `otherwise` when it has none.
void sayNotOpened(const ApiOptions& options, FolderProblem problem, std::string_view otherwise) {
    const String line = problem == FolderProblem::None
                            ? format("qzlib: {} - not opened", otherwise)
                            : format("qzlib: the data folder \"{}\" is {} - not opened", options.dataDir,
                                     folderProblemText(problem));
    debugPrint(format("{}\n", line).c_str());
    if (options.logFunction)
        options.logFunction(QZ_LOG_ERROR, nowMicros(), 0, line.c_str());
}

}  // namespace

std::string_view apiVersion() { return VERSION; }

bool apiAcceptsRequests() { return accepting; }

String apiLogPath() { return ctx.logPath; }
String apiDbPath() { return ctx.dbPath; }

bool apiOpen(const ApiOptions& options) {
    // A second open would tear down the running core; refuse it and leave that core as it is.
    if (!ctx.appName.empty()) {
        QZ_ASSERT(ctx.appName.empty());
        return false;
    }
    if (options.appName.empty() || options.dataDir.empty())
        return false;

    ctx.appName = options.appName;
    ctx.dataDir = options.dataDir;
    const String lowerName = strToLower(options.appName);
    ctx.logPath = format("{}/{}_log.txt", options.dataDir, lowerName);
    ctx.dbPath = format("{}/{}_db.sqlite", options.dataDir, lowerName);
    // Another process with this library open keeps it: nothing is written, not even the log.
    ctx.libraryLock = lockLibrary(format("{}/{}.lock", options.dataDir, lowerName));
    if (ctx.libraryLock < 0) {
        // A lock that cannot even be made says the folder's own trouble (read-only, full, gone).
        const int error = errno;
        if (error == EWOULDBLOCK)
            sayNotOpened(options, FolderProblem::None,
                         format("the library in \"{}\" is open in another program", options.dataDir).view());
        else
            sayNotOpened(options, dataFolderProblem(options, error),
                         format("the library lock in \"{}\" could not be made", options.dataDir).view());
        clearContext();
        return false;
    }

    UnwindGuard guard;
    if (!logOpen(ctx.logPath, options.logFunction))
        return false;
    logPrintf(QZ_LOG_INFO, "{} starting on {} (qzlib {})", options.appName, PLATFORM, VERSION);

    if (!dbOpen(ctx.dbPath, dmMigrations(), dmTableIdLookup)) {
        sayNotOpened(options, dataFolderProblem(options, 0),
                     format("the library \"{}\" could not be opened", ctx.dbPath).view());
        return false;
    }
    ptpOpen(false);
    eventOpen(options.eventFunction, buildEvent(EventKind::Resync, 0, 0, 0, Status::Ok, TableId::None));
    routerOpen();
    const String nodeUuid = decideNodeUuid(options);
    cameraSetUnfinishedFolder(pathFromUtf8(format("{}/unfinished", options.dataDir).view()));
    folderKeepKnownFolders(pathFromUtf8(format("{}/photo-folders", options.dataDir).view()));
    folderWatchOpen(options.photoDir, options.dataDir, keptFilesToKnowThePhotoFolderBy(), dbCheckWrite,
                    dbSetAsideReplacedLibrary);
    folderKeepOwedRemovals(pathFromUtf8(format("{}/owed-removals", options.dataDir).view()));
    cameraOpen(options.photoDir, nodeUuid);
    transportOpen(options.transportFlags, nullptr);

    const String server = serverAddress(options);
    if (!syncOpen(server.view(), options.token, nodeUuid, options.deviceName,
                  static_cast<SyncLevel>(options.syncLevel), options.serverLetter, options.accountId))
        return false;

    cameraEnqueueDeriveBackfill();
    cameraEnqueueThumbnailBackfill();
    cameraEnqueueHistogramBackfill();
    registerNode(nodeUuid, options.deviceName);

    guard.armed = false;
    accepting = true;
    return true;
}

void apiClose() {
    if (ctx.appName.empty())
        return;
    accepting = false;
    logPrintf(QZ_LOG_INFO, "{} stopping", ctx.appName);
    closeComponents();
    clearContext();
}

}  // namespace qz
