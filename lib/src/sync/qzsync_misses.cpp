// The judgement of tries at files from the server: per file in the library's pull_misses rows, per
// pass in this thread's ledger, which holds the tries that may count until the pass shows whether
// the server sends files at all, and across passes in this thread's account of a server in trouble.
#include "sync/qzsync_misses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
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
// With no file to check against, the files of this many photos ending without them, none arriving,
// tell the server's trouble from a few bad files.
constexpr size_t kPhotosTellingTrouble = 8;
// A try at a server in trouble asks this many files beside the check: a few, never every one.
constexpr size_t kFilesPerTroubleTry = 3;
// The check asks one of this many files the server sent last: another once one did not come.
constexpr int32_t kCheckFiles = 8;
// The most files that waited for the server a pass asks first once it sends again; any beyond are
// due with the rest.
constexpr int32_t kMostWaitedAskedFirst = 5'000;

struct CountedTry {
    String photoUuid;
    String kind;
    String reason;
    bool beforeAnyFile = false;  // no file had come in the pass yet
    bool notThere = false;       // the server does not have the file yet
};

// The pass under way on this thread.
struct PassFiles {
    HttpClient* client = nullptr;  // null while no pass runs
    std::string_view baseUrl;
    std::string_view token;
    size_t arrived = 0;             // files that came in this pass
    std::vector<CountedTry> tries;  // tries of this pass that ended without their file
    bool troubleBefore = false;     // files waited for the server to send files as the pass began
    bool trial = false;             // the pass tries the server in trouble: a check and a few files
    std::optional<size_t> asksLeft;  // while it does, the files it may still ask
    int64_t roundStart = 0;          // and passes over those asked by a try since then
    bool troubled = false;          // this pass found the server sending no file: none is asked
    bool probed = false;            // the pass asked for a file the server holds for certain
    bool probeCame = false;         // and it came
    bool checkFailed = false;       // or it did not
    bool sendsAgain = false;        // files waited for the server as the pass began, and it sent one
    std::vector<WaitedFile> waited;  // those files, for the pass to ask first
};
thread_local PassFiles t_pass;

// The server in trouble as this thread tried it, across passes.
struct ServerTries {
    int64_t wait = 0;      // the last wait between two tries; 0 while it sends files
    int64_t nextAt = 0;    // when it is tried next; 0 while it sends files
    size_t checkTurn = 0;  // which of the files it sent last checks it next
    int64_t roundStart = 0;  // the tries since then go round the waiting files, each asked once
    WantedCopies wanted;   // the copies the last pass's level waits for
    int64_t paceFrom = 0;   // when it was found sending again; 0 while no pace holds
    int64_t nextAskAt = 0;  // under that pace, the earliest the next file may be asked
};
thread_local ServerTries t_server;

String kindText(std::string_view kind) { return String(kind); }

WantedCopies copiesWantedAt(SyncLevel level) {
    return {level >= SyncLevel::Thumbnails, level == SyncLevel::Display, level == SyncLevel::Originals};
}

// Files no longer waited for wait for the server no more: their tries tell no trouble.
void releaseUnwaited() { dmReleaseUnwaitedPullMisses(t_server.wanted); }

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

// Whether the server sends a file it holds for certain: the thumbnail of a photo it sent or took,
// one of the last few, and another one the next time once it did not come (that one file may be
// what the server lost). Empty when the library holds none to ask for. The body goes nowhere.
std::optional<bool> serverSendsFiles() {
    t_pass.probed = true;
    const std::vector<String> photos = dmGetPhotosWithServerThumbnail(kCheckFiles);
    if (photos.empty())
        return std::nullopt;
    const String& photo = photos[t_server.checkTurn % photos.size()];
    std::error_code error;
    const fs::path scratch = fs::temp_directory_path(error) / ("tambri-probe-" + std::to_string(::getpid()) + ".part");
    const std::optional<HttpFileResponse> answer = t_pass.client->getToFile(
        httpUrl(t_pass.baseUrl, {"thumbnails", photo.view()}), t_pass.token, scratch, 0, uint64_t{8} << 20, {});
    fs::remove(scratch, error);
    if (answer && answer->writeFailed)
        return std::nullopt;  // this computer's trouble: it tells nothing of the server
    const bool sent = answer && answer->status == 200 && !answer->cut && answer->bytes > 0 &&
                      answer->refusal == HttpFileRefusal::None;
    logPrintOnce(QZ_LOG_INFO, "qzsync/pull probe", sent ? "sends" : "does not send",
                 qz::format("qzsync/pull: the server {} a file it holds", sent ? "sends" : "does not send"));
    (sent ? t_pass.probeCame : t_pass.checkFailed) = true;
    if (!sent)
        ++t_server.checkTurn;
    return sent;
}

// A file came: the server sends files, and every file that waited for it is due.
void serverServes() {
    const bool first = t_pass.arrived++ == 0;
    t_pass.troubled = false;
    t_pass.asksLeft.reset();
    t_server.wait = 0;
    t_server.nextAt = 0;
    if ((first || t_pass.client == nullptr) && dmHasHeldPullMisses()) {
        logPrint(QZ_LOG_INFO, "qzsync/pull: the server sends files again - every file that waited is asked for");
        if (t_pass.client != nullptr) {
            for (auto& [photo, kind] : dmGetHeldPullMisses(kMostWaitedAskedFirst))
                t_pass.waited.push_back({std::move(photo), std::move(kind)});
            t_pass.sendsAgain = true;
        }
        t_server.paceFrom = nowMicros();
        t_server.nextAskAt = 0;
        dmReleaseHeldPullMisses();
    }
}

// Under the pace that holds once the server sends files again, waits for the next file's turn: the
// timings' first count of files in the first second, twice as many each second after, up to their
// most a second, until their span has passed. Closing ends the wait.
void keepPace() {
    if (t_server.paceFrom == 0)
        return;
    const SyncTimings clocks = timings();
    int64_t now = nowMicros();
    const int64_t elapsed = now - t_server.paceFrom;
    if (elapsed >= std::chrono::microseconds(clocks.recoveryPaceSpan).count()) {
        t_server.paceFrom = 0;
        return;
    }
    const int doublings = static_cast<int>(std::clamp<int64_t>(elapsed / 1'000'000, 0, 20));
    const uint64_t perSecond = std::min(uint64_t{std::max(clocks.recoveryFirstFilesPerSecond, 1u)} << doublings,
                                        uint64_t{std::max(clocks.recoveryMostFilesPerSecond, 1u)});
    if (t_server.nextAskAt > now) {
        SyncContext& ctx = syncContext();
        std::unique_lock lock(ctx.mutex);
        ctx.pullerWake.wait_for(lock, std::chrono::microseconds(t_server.nextAskAt - now), [&] { return ctx.closing; });
        lock.unlock();
        now = nowMicros();
    }
    t_server.nextAskAt = std::max(now, t_server.nextAskAt) + static_cast<int64_t>(1'000'000 / perSecond);
}

// The photos whose files ended without them in this pass, with those held from before when
// `held` says so.
std::set<String> photosWithout(bool held) {
    std::set<String> photos;
    for (const CountedTry& tried : t_pass.tries)
        photos.insert(tried.photoUuid);
    if (held)
        for (String& photo :
             dmGetHeldPullMissPhotos(static_cast<int32_t>(kPhotosTellingTrouble + photos.size())))
            photos.insert(std::move(photo));
    return photos;
}

// After a try that ended without its file: when every file this pass asked (two or more) ended so,
// a file the server holds for certain tells whether it sends files (at most once a pass); with none
// to check against, the pass asks on until the files of several photos did not come either. Found
// in trouble, the pass asks no more. A try at a server already in trouble has asked its check.
void judgeTrouble() {
    if (t_pass.arrived > 0 || t_pass.troubled || t_pass.trial || t_pass.tries.size() < kMissesShowingTrouble)
        return;
    if (!t_pass.probed) {
        if (const std::optional<bool> sends = serverSendsFiles()) {
            if (*sends)
                serverServes();
            else
                t_pass.troubled = true;
            return;
        }
    }
    if (photosWithout(false).size() >= kPhotosTellingTrouble)
        t_pass.troubled = true;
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
// span two of the timings' missRetryPause (at once when it failed before). Its next try waits one
// pause, or, made in trouble that cannot be told from its file's own (`inTrouble`), the server's
// next try.
void count(const CountedTry& tried, int64_t now, bool inTrouble) {
    PullMissT miss = missOf(tried.photoUuid, tried.kind.view());
    const bool failed = failedBefore(miss);
    ++miss.tries;
    ++miss.misses;
    if (miss.first_miss_at == 0)
        miss.first_miss_at = now;
    miss.held = inTrouble;
    miss.reason = tried.reason;
    const int64_t spacing = std::chrono::microseconds(timings().missRetryPause).count();
    miss.next_try_at = inTrouble ? now : now + spacing;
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

// A try made while the server sent no file, uncounted: while the server still sends none (`held`),
// asked at its next try, the longest held first; otherwise due again at once. A file not there yet
// keeps its count of tries, which its own wait grows with.
void hold(const CountedTry& tried, bool held, int64_t now) {
    PullMissT miss = missOf(tried.photoUuid, tried.kind.view());
    if (!tried.notThere)
        ++miss.tries;
    miss.held = held;
    miss.reason = tried.reason;
    miss.next_try_at = held ? now : 0;
    dmPutPullMiss(miss);
}

// The server in trouble is tried again after a wait twice the last, from the timings' first up to
// their longest; one that sends files again, or keeps no file waiting, is not.
void scheduleServerTry(int64_t now) {
    const SyncTimings clocks = timings();
    const int64_t first = std::chrono::microseconds(clocks.troubleRetryPause).count();
    const int64_t longest = std::chrono::microseconds(clocks.troubleRetryLongest).count();
    t_server.wait = t_server.wait == 0 ? first : std::min(2 * t_server.wait, longest);
    t_server.nextAt = now + t_server.wait;
}

}  // namespace

FileLedger::FileLedger(HttpClient& client, std::string_view baseUrl, std::string_view token, SyncLevel level) {
    t_pass = PassFiles{&client, baseUrl, token};
    t_server.wanted = copiesWantedAt(level);
    releaseUnwaited();
    t_pass.troubleBefore = dmHasHeldPullMisses();
    if (!t_pass.troubleBefore)
        return;
    // Files wait for the server to send files: between two tries at it, nothing is asked.
    if (nowMicros() < t_server.nextAt) {
        t_pass.troubled = true;
        return;
    }
    // A try: a file it holds for certain, and a few of the files waiting whatever that one does, so
    // that one file the server lost never keeps the rest waiting. The tries go round the waiting
    // files: each asks those no try of the round asked yet, and a new round begins once every
    // waiting file was asked.
    t_pass.trial = true;
    if (!dmHasHeldPullMissesTriedBefore(t_server.roundStart))
        t_server.roundStart = nowMicros();
    t_pass.roundStart = t_server.roundStart;
    const std::optional<bool> sends = serverSendsFiles();
    if (sends && *sends)
        serverServes();
    else
        t_pass.asksLeft = kFilesPerTroubleTry;
}

FileLedger::~FileLedger() {
    const int64_t now = nowMicros();
    // Tries of a pass that brought no file, two or more of them or made while files waited for the
    // server already, tell of the server's trouble, not of their files'.
    const bool trouble = t_pass.arrived == 0 && (t_pass.tries.size() >= kMissesShowingTrouble ||
                                                 (t_pass.troubleBefore && !t_pass.tries.empty()));
    if (trouble) {
        // Told by a file the server holds for certain, or by the files of several photos. Otherwise
        // it may be these few files' own: their tries count, so that each fails as it would beside
        // files that come, and they wait for the server's tries meanwhile.
        const bool told = t_pass.checkFailed || photosWithout(true).size() >= kPhotosTellingTrouble;
        if (told)
            logPrintOnce(QZ_LOG_WARNING, "qzsync/pull server trouble", "held",
                         "qzsync/pull: the server sends no file just now - nothing is counted against a photo, "
                         "and every file is asked for again once it does");
        else
            logPrintOnce(QZ_LOG_WARNING, "qzsync/pull server trouble", "untold",
                         "qzsync/pull: the server sends none of the few files asked, and nothing tells whether it "
                         "sends any - their tries count");
        for (const CountedTry& tried : t_pass.tries) {
            if (told)
                hold(tried, true, now);
            else if (!tried.notThere)
                count(tried, now, true);
        }
    } else {
        // The pass began with files waiting for the server and no file it holds for certain could
        // tell whether it sends again: the tries before the first file came met its trouble, which
        // ended during the pass, and count against no file.
        const bool troubleEnded = t_pass.troubleBefore && !t_pass.probeCame;
        for (const CountedTry& tried : t_pass.tries) {
            if (tried.notThere)
                continue;
            if (troubleEnded && tried.beforeAnyFile)
                hold(tried, false, now);
            else
                count(tried, now, false);
        }
    }
    // A try that asked nothing, every file it met asked already in the round: the next one begins
    // a round, so that the files some pass reaches are asked again.
    if (t_pass.asksLeft == kFilesPerTroubleTry)
        t_server.roundStart = now;
    releaseUnwaited();
    if (t_pass.arrived == 0 && dmHasHeldPullMisses()) {
        if (t_pass.trial || trouble)
            scheduleServerTry(now);
    } else {
        t_server.wait = 0;
        t_server.nextAt = 0;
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
    if (t_pass.client == nullptr)
        return;
    t_pass.tries.push_back({photoUuid, kindText(kind), String(reason), t_pass.arrived == 0, true});
    judgeTrouble();
}

void ledgerMissed(const String& photoUuid, std::string_view kind, std::string_view reason) {
    CountedTry tried{photoUuid, kindText(kind), String(reason), t_pass.arrived == 0};
    if (t_pass.client == nullptr) {
        count(tried, nowMicros(), false);  // outside a pass: a try alone, at a server known to send files
        return;
    }
    t_pass.tries.push_back(std::move(tried));
    judgeTrouble();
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

bool ledgerMayAsk(const String& photoUuid, std::string_view kind) {
    if (t_pass.troubled)
        return false;
    if (t_pass.asksLeft) {
        if (*t_pass.asksLeft == 0) {
            t_pass.troubled = true;
            return false;
        }
        const std::optional<PullMissT> miss = dmGetPullMiss(photoUuid, kindText(kind));
        if (miss && miss->held && miss->next_try_at >= t_pass.roundStart)
            return false;  // asked by a try of this round while others wait to be asked
        --*t_pass.asksLeft;
    }
    keepPace();
    return true;
}

bool ledgerServerInTrouble() { return t_pass.troubled; }

int64_t ledgerNextServerTry() { return t_server.wait > 0 ? t_server.nextAt : 0; }

bool ledgerHeldBack(const String& photoUuid, std::string_view kind, int64_t now) {
    const std::optional<PullMissT> miss = dmGetPullMiss(photoUuid, kindText(kind));
    return miss && miss->next_try_at > now;
}

bool ledgerServerSendsAgain() { return t_pass.sendsAgain; }

std::vector<WaitedFile> ledgerTakeWaited() { return std::exchange(t_pass.waited, {}); }


}  // namespace qz::pull
