// The judgement of tries at files from the server: per file in the library's pull_misses rows, per
// pass in this thread's ledger, which holds the tries that may count until the pass shows whether
// the server sends files at all.
#include "sync/qzsync_misses.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "db/qzdm_pull_misses.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_rendition_failures.h"
#include "db/qzdm_transfers.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_pause.h"

namespace qz::pull {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOriginalKind = "original";
// A file fails at this many counted tries running.
constexpr int64_t kMissesBeforeFailure = 3;
// A pass finds the server in trouble only when at least this many of its tries ended without the
// file and none brought one: one file alone that fails is that file's trouble.
constexpr size_t kMissesShowingTrouble = 2;

struct CountedTry {
    String photoUuid;
    String kind;
    String reason;
    bool beforeAnyFile = false;  // no file had come in the pass yet
};

// The pass under way on this thread.
struct PassFiles {
    HttpClient* client = nullptr;  // null while no pass runs
    std::string_view baseUrl;
    std::string_view token;
    size_t arrived = 0;               // files that came in this pass
    std::vector<CountedTry> counted;  // tries of this pass that may count against their file
    bool troubleBefore = false;       // files waited for the server to send files as the pass began
    bool troubled = false;            // this pass found the server sending no file: none is asked
    bool probed = false;              // the pass asked for the file the server holds for certain
    bool probeCame = false;           // and it came
};
thread_local PassFiles t_pass;

String kindText(std::string_view kind) { return String(kind); }

SyncTimings timings() {
    SyncContext& ctx = syncContext();
    std::lock_guard lock(ctx.mutex);
    return ctx.timings;
}

PullMissT missOf(const String& photoUuid, std::string_view kind) {
    if (std::optional<PullMissT> miss = dmGetPullMiss(photoUuid, kindText(kind)))
        return std::move(*miss);
    PullMissT miss;
    miss.photo_uuid = photoUuid;
    miss.kind = kindText(kind);
    return miss;
}

// Whether the server sends a file it holds for certain: the thumbnail of a photo it sent or took.
// Empty when the library holds none to ask for. The body goes nowhere.
std::optional<bool> serverSendsFiles() {
    t_pass.probed = true;
    const std::optional<String> photo = dmGetPhotoWithServerThumbnail();
    if (!photo)
        return std::nullopt;
    std::error_code error;
    const fs::path scratch = fs::temp_directory_path(error) / ("tambri-probe-" + std::to_string(::getpid()) + ".part");
    const std::optional<HttpFileResponse> answer = t_pass.client->getToFile(
        httpUrl(t_pass.baseUrl, {"thumbnails", photo->view()}), t_pass.token, scratch, 0, uint64_t{8} << 20, {});
    fs::remove(scratch, error);
    if (answer && answer->writeFailed)
        return std::nullopt;  // this computer's trouble: it tells nothing of the server
    const bool sent = answer && answer->status == 200 && !answer->cut && answer->bytes > 0 &&
                      answer->refusal == HttpFileRefusal::None;
    logPrintOnce(QZ_LOG_INFO, "qzsync/pull probe", sent ? "sends" : "does not send",
                 qz::format("qzsync/pull: the server {} a file it holds", sent ? "sends" : "does not send"));
    return sent;
}

// A file came: the server sends files, and every file that waited for it is due.
void serverServes() {
    const bool first = t_pass.arrived++ == 0;
    t_pass.troubled = false;
    if ((first || t_pass.client == nullptr) && dmHasHeldPullMisses()) {
        logPrint(QZ_LOG_INFO, "qzsync/pull: the server sends files again - every file that waited is asked for");
        dmReleaseHeldPullMisses();
    }
}

// Asks once per pass for a file the server holds: it came (the server serves), or it did not (no
// file is asked for in the rest of the pass). With none to ask for, the pass's tries go on.
void probeServer() {
    if (t_pass.arrived > 0 || t_pass.troubled || t_pass.probed)
        return;
    if (const std::optional<bool> sends = serverSendsFiles()) {
        t_pass.probeCame = *sends;
        if (*sends)
            serverServes();
        else
            t_pass.troubled = true;
    }
}

// Whether the file of the row failed before (and may now be tried after its pause): by its count,
// or by the failed want or copy a library of before the count holds.
bool failedBefore(const PullMissT& miss) {
    if (miss.failures > 0)
        return true;
    if (miss.kind.view() == kOriginalKind) {
        const std::optional<PullWantedT> want = dmGetPullWantedFor(miss.photo_uuid);
        return want && want->outcome == PullOutcome::Failed;
    }
    return dmGetRenditionFailure(miss.photo_uuid, miss.kind).has_value();
}

// A try that counts against its file: one more running, and the file fails at the third once they
// span two of the timings' missRetryPause (at once when it failed before); its next try waits one.
void count(const CountedTry& tried, int64_t now) {
    PullMissT miss = missOf(tried.photoUuid, tried.kind.view());
    const bool failed = failedBefore(miss);
    ++miss.tries;
    ++miss.misses;
    if (miss.first_miss_at == 0)
        miss.first_miss_at = now;
    miss.held = false;
    miss.reason = tried.reason;
    const int64_t spacing = std::chrono::microseconds(timings().missRetryPause).count();
    miss.next_try_at = now + spacing;
    dmPutPullMiss(miss);
    // Three tries a moment apart (a user's retry makes one due at once) tell less than three spread
    // over the pauses between them: the file fails only once they span two pauses.
    const bool spread = now - miss.first_miss_at >= (kMissesBeforeFailure - 1) * spacing;
    if (failed || (miss.misses >= kMissesBeforeFailure && spread)) {
        logPrintf(QZ_LOG_WARNING, "qzsync/pull: the {} of {} did not arrive ({}) - failed", tried.kind,
                  loggable(tried.photoUuid), tried.reason);
        ledgerFailed(tried.photoUuid, tried.kind.view(), tried.reason.view());
    }
}

// A try made while the server sent no file, uncounted: due again at once, and while the server
// still sends none (`held`), asked once it does.
void hold(const CountedTry& tried, bool held) {
    PullMissT miss = missOf(tried.photoUuid, tried.kind.view());
    ++miss.tries;
    miss.held = held;
    miss.reason = tried.reason;
    miss.next_try_at = 0;
    dmPutPullMiss(miss);
}

}  // namespace

FileLedger::FileLedger(HttpClient& client, std::string_view baseUrl, std::string_view token) {
    t_pass = PassFiles{&client, baseUrl, token};
    // Files wait for the server to send files: one it holds for certain tells whether it does now.
    t_pass.troubleBefore = dmHasHeldPullMisses();
    if (t_pass.troubleBefore)
        probeServer();
}

FileLedger::~FileLedger() {
    // Tries of a pass that brought no file, two or more of them or made while files waited for the
    // server already, tell of the server's trouble, not of their files'.
    const bool trouble =
        t_pass.arrived == 0 && (t_pass.counted.size() >= kMissesShowingTrouble || t_pass.troubleBefore);
    if (trouble && !t_pass.counted.empty()) {
        logPrintOnce(QZ_LOG_WARNING, "qzsync/pull server trouble", "held",
                     "qzsync/pull: the server sends no file just now - nothing is counted against a photo, and "
                     "every file is asked for again once it does");
        for (const CountedTry& tried : t_pass.counted)
            hold(tried, true);
    } else {
        // The pass began with files waiting for the server and no file it holds for certain could
        // tell whether it sends again: the tries before the first file came met its trouble, which
        // ended during the pass, and count against no file.
        const bool troubleEnded = t_pass.troubleBefore && !t_pass.probeCame;
        const int64_t now = nowMicros();
        for (const CountedTry& tried : t_pass.counted) {
            if (troubleEnded && tried.beforeAnyFile)
                hold(tried, false);
            else
                count(tried, now);
        }
    }
    if (t_pass.arrived > 0) {
        logForgetCauses("qzsync/pull server trouble");
        logForgetCauses("qzsync/pull probe");
    }
    t_pass = PassFiles{};
}

void ledgerArrived(const String& photoUuid, std::string_view kind) {
    if (!photoUuid.empty())
        dmClearPullMiss(photoUuid, kindText(kind));
    serverServes();
}

void ledgerNotThere(const String& photoUuid, std::string_view kind, std::string_view reason) {
    PullMissT miss = missOf(photoUuid, kind);
    ++miss.tries;
    miss.reason = String(reason);
    const double first = static_cast<double>(std::chrono::microseconds(timings().notThereRetryPause).count());
    const double wait = first * std::pow(1.5, static_cast<double>(std::min<int64_t>(miss.tries - 1, 60)));
    miss.next_try_at = nowMicros() + static_cast<int64_t>(std::min(wait, double(kLongestNotThereWaitMicros)));
    dmPutPullMiss(miss);
}

void ledgerMissed(const String& photoUuid, std::string_view kind, std::string_view reason) {
    CountedTry tried{photoUuid, kindText(kind), String(reason), t_pass.arrived == 0};
    if (t_pass.client == nullptr) {
        count(tried, nowMicros());  // outside a pass: a try alone, at a server known to send files
        return;
    }
    t_pass.counted.push_back(std::move(tried));
    if (t_pass.counted.size() >= kMissesShowingTrouble)
        probeServer();
}

void ledgerFailed(const String& photoUuid, std::string_view kind, std::string_view reason) {
    PullMissT miss = missOf(photoUuid, kind);
    const int64_t now = nowMicros();
    ++miss.failures;
    miss.misses = 0;
    miss.first_miss_at = 0;
    miss.held = false;
    miss.reason = String(reason);
    miss.next_try_at = now + syncFailurePauseMicros(miss.failures);
    dmPutPullMiss(miss);
    if (kind == kOriginalKind)
        dmFailPullWanted(photoUuid);
    else
        dmRecordRenditionFailure(photoUuid, kindText(kind), now, miss.next_try_at);
    if (const std::optional<TransferKind> transfer = dmTransferKindFor(kind))
        dmFailTransfer(photoUuid, *transfer, TransferDirection::Down, reason, now);
}

bool ledgerServerInTrouble() { return t_pass.troubled; }

bool ledgerHeldBack(const String& photoUuid, std::string_view kind, int64_t now) {
    const std::optional<PullMissT> miss = dmGetPullMiss(photoUuid, kindText(kind));
    return miss && miss->next_try_at > now;
}


}  // namespace qz::pull
