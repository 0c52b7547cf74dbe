// One 1 GiB file each way between the core and the tests' loopback account server, next to the curl
// program doing the same against the same server in the same run: the pull of one original through
// pull::fetchOne (the puller's own path: streamed to "<name>.part", hashed, flushed to the disk,
// renamed and recorded) against `curl -o`, and the relay posting one original asked over the
// WebSocket against curl posting the same file (-T, as --data-binary cannot hold 1 GiB) with the
// relay's headers. Each prints MB/s, the ratio to curl beside its goal, and the process's peak
// resident memory (VmHWM, reset before each) above what it held before, beside its goal: memory
// stays flat however large the file. The pull also shows where its time goes: the HTTP client
// alone, and curl followed by the flush an original gets. `--rounds=N` (default 2) sets how often
// each side moves the file; the best round of each counts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_context.h"
#include "camera/qzimage_codecs.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "relay_connection.h"
#include "goal_line.h"
#include "support/account_server.h"
#include "sync/qzsync_download.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_relay.h"
#include "sync/qzsync_ws.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kFileBytes = uint64_t{1} << 30;
constexpr const char* kAccount = "bench";
constexpr double kSpeedGoal = 0.8;                  // of curl's MB/s, at least
constexpr uint64_t kMemoryGoalBytes = 128u << 20;  // above the memory held before, under
constexpr auto kWaitLimit = 5min;
// curl gives up at the same bound, so that a round whose answer never comes ends.
const std::string kCurlMaxSeconds = std::to_string(std::chrono::seconds(kWaitLimit).count());

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double mbPerSecond(double seconds) { return double(kFileBytes) / 1e6 / seconds; }

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes; 0 when it cannot be read.
uint64_t statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
    return 0;
}

// The process's resident memory now, with its peak set back to it (Linux 4.0 and later), so that
// the next peak read is of what came after.
uint64_t residentNowResettingPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS:");
}

// Starts the program; 0 when it could not be.
pid_t startProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    return posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? child : 0;
}

// Waits for the program's end (or takes its end already seen); true when it exited 0.
bool exitedWell(pid_t child, int status = -1) {
    if (status == -1 && waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One side's round: seconds and the peak memory above the start; negative seconds on failure.
struct Round {
    double seconds = -1;
    uint64_t peakAboveBytes = 0;
};

// A library with one camera, the loopback server serving a generated 1 GiB original, a photo whose
// original is a 1 GiB file (sparse: a small JPEG, then a hole) and the relay connected to the server
// as the sync context connects it. Everything in a temp folder, removed at the end.
struct Rig {
    fs::path dir = fs::temp_directory_path() / "qzbench_sync_large";
    qz::test::AccountServer server;
    std::string token;
    qz::String camera;
    std::string head;  // the small JPEG at the start of both files
    std::string relayPhoto;
    fs::path relayPath;
    std::string relaySha;
    std::unique_ptr<qz::HttpClient> http = qz::makeHttpClient();
    std::unique_ptr<qz::WsClient> ws = qz::makeWsClient();
    bool ready = false;
    // Where a pull's time goes, best of the rounds: the HTTP client streaming the body into a file
    // with its hash and nothing else, and curl's download with the flush a kept original gets.
    double streamBest = -1;
    double curlFlushedBest = -1;

    Rig() {
        fs::remove_all(dir);
        fs::create_directories(dir / "Photos");
        qz::eventOpen([](const uint8_t*, size_t) {}, qz::Bytes());
        if (!qz::dbOpen(qz::String((dir / "tambri_db.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup))
            return;
        if (!qz::cameraOpen(qz::String((dir / "Photos").string()), qz::String("bench-node")))
            return;
        const std::optional<qz::String> registered =
            qz::dmRegisterCamera(qz::CameraModelT{qz::String(), qz::String("Canon"), qz::String("EOS R5")},
                                 qz::String("bench"));
        if (!registered)
            return;
        camera = *registered;
        std::vector<uint8_t> pixels(64 * 48 * 3, 128);
        const qz::Bytes jpeg = qz::jpegEncodeRgb(pixels, 64, 48, 85);
        head.assign(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        if (!makeRelayOriginal() || !server.start() || !http || !ws)
            return;
        token = server.addDevice(kAccount, "bench");
        ready = qz::bench::connectRelay(server, token, *ws, *http);
    }
    ~Rig() {
        ws->close();
        server.stop();
        qz::cameraClose();
        qz::dbClose();
        qz::eventClose();
        fs::remove_all(dir);
    }

    bool makeRelayOriginal() {
        qz::PhotoT photo;
        photo.camera_uuid = camera;
        photo.camera_filename = qz::String("IMG_2000.JPG");
        photo.captured_at = qz::nowMicros();
        const std::optional<qz::String> uuid = qz::dmInsertPhoto(photo);
        if (!uuid)
            return false;
        relayPath = dir / "Photos" / "IMG_2000.JPG";
        {
            std::ofstream(relayPath, std::ios::binary).write(head.data(), std::streamsize(head.size()));
        }
        if (::truncate(relayPath.c_str(), static_cast<off_t>(kFileBytes)) != 0)
            return false;
        qz::RenditionT original;
        original.photo_uuid = *uuid;
        original.kind = qz::String("original");
        original.byte_size = int64_t(kFileBytes);
        original.path = qz::String(relayPath.string());
        original.format = 1;
        original.camera_filename = photo.camera_filename;
        if (!qz::dmAddRendition(original))
            return false;
        relayPhoto = uuid->str();
        relaySha = qz::sha256HexOfFile(relayPath);
        return true;
    }

    // A photo the server holds and this library lacks, served as the generated 1 GiB original.
    qz::pull::RemotePhoto listedPhoto(int round) {
        qz::pull::RemotePhoto photo;
        photo.uuid = qz::uuidV7();
        photo.camera_uuid = camera;
        photo.camera_filename = qz::String("IMG_" + std::to_string(3000 + round) + ".JPG");
        photo.captured_at = qz::nowMicros();
        photo.recorded_at = photo.captured_at;
        photo.width = 64;
        photo.height = 48;
        photo.byte_size = kFileBytes;
        server.putGeneratedFile(kAccount, photo.uuid.str(), "original", {.head = head, .bytes = kFileBytes});
        return photo;
    }

    Round pullRound(int round) {
        const qz::pull::RemotePhoto photo = listedPhoto(round);
        Round result;
        const uint64_t before = residentNowResettingPeak();
        const Clock::time_point start = Clock::now();
        const qz::PulledPhoto pulled =
            qz::pull::fetchOne(*http, server.baseUrl(), token, qz::String((dir / "Photos").string()), photo);
        const double seconds = secondsSince(start);
        result.peakAboveBytes = statusBytes("VmHWM:") - before;
        if (pulled.fetchStatus == qz::kFetchDone && pulled.byte_count == kFileBytes)
            result.seconds = seconds;
        std::error_code error;
        fs::remove(fs::path(pulled.path.str()), error);
        return result;
    }

    // The core's HTTP client alone: the body streamed into a file and hashed, neither flushed, nor
    // checked as a picture, nor recorded.
    void streamRound(int round) {
        const std::string url = server.baseUrl() + "/photos/" + listedPhoto(round).uuid.str() + "/download";
        const fs::path file = dir / "stream.bin";
        const Clock::time_point start = Clock::now();
        const std::optional<qz::HttpFileResponse> answer = http->getToFile(url, token, file, kFileBytes, UINT64_MAX, {});
        const double seconds = secondsSince(start);
        if (answer && answer->status == 200 && answer->bytes == kFileBytes && (streamBest < 0 || seconds < streamBest))
            streamBest = seconds;
        std::error_code error;
        fs::remove(file, error);
    }

    Round curlPullRound(int round) {
        const std::string url = server.baseUrl() + "/photos/" + listedPhoto(round).uuid.str() + "/download";
        const fs::path file = dir / "curl.bin";
        Round result;
        const uint64_t before = residentNowResettingPeak();
        const Clock::time_point start = Clock::now();
        const bool ok =
            exitedWell(startProgram({"curl", "-sS", "--max-time", kCurlMaxSeconds, "-o", file.string(), "-H",
                                     "Authorization: Bearer " + token, url}));
        const double seconds = secondsSince(start);
        result.peakAboveBytes = statusBytes("VmHWM:") - before;
        std::error_code error;
        if (ok && fs::file_size(file, error) == kFileBytes)
            result.seconds = seconds;
        // The same flush of the file system as a pulled original's before its row is written.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const Clock::time_point flushStart = Clock::now();
        const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
        const double flushedSeconds = seconds + secondsSince(flushStart);
        if (fd >= 0)
            ::close(fd);
        if (result.seconds > 0 && flushed && (curlFlushedBest < 0 || flushedSeconds < curlFlushedBest))
            curlFlushedBest = flushedSeconds;
        fs::remove(file, error);
        return result;
    }

    // Waits up to `wait` until the server holds the one answer; false when it does not, or it is not
    // the whole file.
    bool received(std::chrono::milliseconds wait) const {
        if (!server.waitForFetchResults(1, wait))
            return false;
        const std::vector<qz::test::FetchResult> results = server.fetchResults();
        return results.size() == 1 && results[0].error.empty() && results[0].bodySize == kFileBytes &&
               results[0].bodySha256 == relaySha;
    }

    // From the ask over the WebSocket until the server holds the whole body.
    Round relayRound(int round) {
        server.clearFetchResults();
        const std::string ask = "{\"type\":\"fetch\",\"request_id\":\"relay-" + std::to_string(round) +
                                "\",\"photo_uuid\":\"" + relayPhoto + "\",\"kind\":\"original\"}";
        Round result;
        const uint64_t before = residentNowResettingPeak();
        const Clock::time_point start = Clock::now();
        const bool ok = server.sendText(token, ask) && received(kWaitLimit);
        const double seconds = secondsSince(start);
        result.peakAboveBytes = statusBytes("VmHWM:") - before;
        if (ok)
            result.seconds = seconds;
        return result;
    }

    // From curl's start until the server holds the whole body: the relay's request, its content
    // type, token and request id, and neither "Accept" nor "Expect: 100-continue". The file goes
    // with -T and the method set to POST: --data-binary reads a file whole into memory first, and
    // curl 7.88 refuses one of 1 GiB so.
    Round curlRelayRound(int round) {
        server.clearFetchResults();
        const std::string url = qz::httpUrl(server.baseUrl(), {"api", "device", "fetch-result"}).str();
        Round result;
        const uint64_t before = residentNowResettingPeak();
        const Clock::time_point start = Clock::now();
        const pid_t curl = startProgram({"curl", "-sS", "--max-time", kCurlMaxSeconds, "-o", "/dev/null", "-X", "POST",
                                         "-T", relayPath.string(), "-H", "Content-Type: image/jpeg", "-H",
                                         "Authorization: Bearer " + token, "-H",
                                         "X-Relay-Request-Id: curl-" + std::to_string(round), "-H", "Accept:", "-H",
                                         "Expect:", url});
        if (curl == 0)
            return result;
        int status = -1;
        bool whole = false;
        while (!(whole = received(20ms)) && status == -1)
            if (waitpid(curl, &status, WNOHANG) != curl)
                status = -1;
        const double seconds = secondsSince(start);
        whole = whole || received(0ms);
        result.peakAboveBytes = statusBytes("VmHWM:") - before;
        if (exitedWell(curl, status) && whole)
            result.seconds = seconds;
        return result;
    }
};

double mib(uint64_t bytes) { return double(bytes) / double(1u << 20); }

// Rounds of the core's side and curl's, in turns; prints each and the best beside the goals.
// False when a round failed.
bool compare(const char* what, int rounds, const std::function<Round(int)>& core,
             const std::function<Round(int)>& curl) {
    Round coreBest, curlBest;
    uint64_t corePeak = 0;
    for (int round = 0; round < rounds; ++round) {
        const Round ours = core(round);
        const Round theirs = curl(round);
        std::printf("  %s round %d: core %.3f s (%.0f MB/s, peak +%.1f MiB), curl %.3f s (%.0f MB/s)\n", what,
                    round + 1, ours.seconds, ours.seconds > 0 ? mbPerSecond(ours.seconds) : 0.0,
                    mib(ours.peakAboveBytes), theirs.seconds, theirs.seconds > 0 ? mbPerSecond(theirs.seconds) : 0.0);
        if (ours.seconds < 0 || theirs.seconds < 0) {
            std::printf("%s: a round failed\n", what);
            return false;
        }
        if (coreBest.seconds < 0 || ours.seconds < coreBest.seconds)
            coreBest = ours;
        if (curlBest.seconds < 0 || theirs.seconds < curlBest.seconds)
            curlBest = theirs;
        corePeak = std::max(corePeak, ours.peakAboveBytes);
    }
    std::printf("%s, one file of %llu bytes, best of %d:\n", what, static_cast<unsigned long long>(kFileBytes), rounds);
    std::printf("  %-34s %7.3f s %6.0f MB/s\n", "core", coreBest.seconds, mbPerSecond(coreBest.seconds));
    std::printf("  %-34s %7.3f s %6.0f MB/s\n", "curl", curlBest.seconds, mbPerSecond(curlBest.seconds));
    qz::bench::printGoalLine(std::string(what) + ": core's speed over curl's", curlBest.seconds / coreBest.seconds, "x",
                             kSpeedGoal, qz::bench::Goal::AtLeast);
    qz::bench::printGoalLine(std::string(what) + ": core's peak resident memory above its start", mib(corePeak),
                             " MiB", mib(kMemoryGoalBytes), qz::bench::Goal::Under);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
    Rig rig;
    if (!rig.ready) {
        std::fprintf(stderr, "sync_large: the library, the server or the relay could not be set up\n");
        return 1;
    }
    const bool pulled = compare(
        "pull of one original (pull::fetchOne vs curl -o)", rounds,
        [&](int round) {
            rig.streamRound(200 + round);
            return rig.pullRound(round);
        },
        [&](int round) { return rig.curlPullRound(100 + round); });
    if (pulled) {
        std::printf("  where the pull's time goes, best of %d:\n", rounds);
        std::printf("  %-34s %7.3f s %6.0f MB/s\n", "HttpClient::getToFile alone", rig.streamBest,
                    mbPerSecond(rig.streamBest));
        std::printf("  %-34s %7.3f s %6.0f MB/s\n", "curl -o, then syncfs", rig.curlFlushedBest,
                    mbPerSecond(rig.curlFlushedBest));
    }
    const bool relayed = compare(
        "relay of one original (asked over the WebSocket vs curl -T, POST)", rounds,
        [&](int round) { return rig.relayRound(round); }, [&](int round) { return rig.curlRelayRound(round); });
    return pulled && relayed ? 0 : 1;
}
