// The puller thread: on its timer (60 s with the relay up, 5 s without, from the end of the last
// pass), at once when asked, or when a server in trouble is to be tried again, one pass runs the
// display asks newest first, the holder checks, the device list and one pull pass. Refused
// credentials end it until the next open.
#include <algorithm>
#include <set>

#include "camera/qzcamera_context.h"
#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdm_account_devices.h"
#include "db/qzdm_holders.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_devices.h"
#include "sync/qzsync_download.h"
#include "sync/qzsync_misses.h"
#include "sync/qzsync_pull.h"

namespace qz {

namespace {

bool stopRequested() {
    SyncContext& ctx = syncContext();
    std::lock_guard lock(ctx.mutex);
    return ctx.closing;
}

}  // namespace

void syncPullerLoop() {
    dbMarkWaitsEndable();  // closing does not wait for a lock this thread waits on
    SyncContext& ctx = syncContext();
    using Clock = std::chrono::steady_clock;
    bool devicesListed = true;
    int64_t loggedUpToDate = -1, loggedDeletions = -1, loggedErasures = -1;
    bool relistChecked = false;
    while (true) {
        std::shared_ptr<HttpClient> http;
        String baseUrl, token, serverKey;
        SyncLevel level;
        {
            // A server in trouble is tried when its next try is due, whatever the interval.
            const int64_t serverTry = pull::ledgerNextServerTry();
            std::unique_lock lock(ctx.mutex);
            const Clock::time_point start = Clock::now();
            const Clock::time_point tryAt =
                serverTry == 0 ? Clock::time_point::max()
                               : start + std::chrono::microseconds(std::max<int64_t>(serverTry - nowMicros(), 0));
            const auto until = [&] {
                return std::min(start + (ctx.relayConnected ? ctx.timings.pullRelayUp : ctx.timings.pullRelayDown), tryAt);
            };
            // The interval is taken again at each wake-up: the relay coming or going moves the deadline.
            while (!ctx.closing && !ctx.pullDue && Clock::now() < until())
                ctx.pullerWake.wait_until(lock, until());
            if (ctx.closing)
                return;
            ctx.pullDue = false;
            http = ctx.pullHttp;
            baseUrl = ctx.baseUrl;
            token = ctx.token;
            serverKey = ctx.serverKey;
            level = ctx.level;
            ctx.displayAsks.prune(nowMicros());
        }
        if (!http || baseUrl.empty() || token.empty())
            continue;
        {
            std::lock_guard lock(ctx.mutex);
            if (ctx.unauthorized)
                return;
        }
        // Display asks, newest first, each tried once per pass.
        std::set<String> tried;
        while (true) {
            std::optional<String> uuid;
            {
                std::lock_guard lock(ctx.mutex);
                if (ctx.closing)
                    break;
                uuid = ctx.displayAsks.next(tried, nowMicros());
            }
            if (!uuid)
                break;
            tried.insert(*uuid);
            if (syncFetchDisplay(*http, baseUrl.view(), token.view(), cameraDownloadDir(), *uuid)) {
                std::lock_guard lock(ctx.mutex);
                ctx.displayAsks.remove(*uuid);
            }
        }
        for (const String& uuid : dmGetUnansweredHolderChecks()) {
            if (stopRequested())
                break;
            syncPullHolders(*http, baseUrl.view(), token.view(), uuid);
        }
        const bool listed = syncPullDevices(*http, baseUrl.view(), token.view());
        if (listed != devicesListed) {
            if (listed)
                logPrint(QZ_LOG_INFO, "qzsync: the account's devices are listed");
            else
                logPrint(QZ_LOG_WARNING, "qzsync: the account's devices could not be listed");
            devicesListed = listed;
        }
        if (!relistChecked) {
            syncRelistForUnrecordedOriginals(serverKey.empty() ? baseUrl : serverKey, level);
            relistChecked = true;
        }
        const PullResult result =
            syncPullOnce(*http, baseUrl.view(), token.view(), cameraDownloadDir(), level, stopRequested, serverKey);
        if (result.unauthorized) {
            syncNoteUnauthorized();
            (void)dmSetAccountDevices({});
            return;
        }
        if (int64_t(result.upToDate) != loggedUpToDate || int64_t(result.deletions) != loggedDeletions ||
            int64_t(result.fileErasures) != loggedErasures) {
            logPrintf(QZ_LOG_INFO, "qzsync: {} photo(s) up to date, {} deletion(s), {} file erasure(s), {} still waiting",
                      result.upToDate, result.deletions, result.fileErasures, result.stillWaiting);
            loggedUpToDate = int64_t(result.upToDate);
            loggedDeletions = int64_t(result.deletions);
            loggedErasures = int64_t(result.fileErasures);
        }
    }
}

}  // namespace qz
