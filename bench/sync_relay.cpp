// The relay serving originals end to end: ten 40 MB originals of a real library, each asked by the
// tests' loopback account server over the relay WebSocket and posted back by the relay through its
// HTTP client, timed from the ask until the server holds the whole body (MB/s); next to the curl
// program posting the same files to the same endpoint with the same headers, timed from its start
// to the same moment, in the same run, with the ratio printed (curl's time over the relay's: 1.0 is
// as fast as curl). `--rounds=N` (default 3) sets how often each side sends the ten files; the best
// round of each counts, since other work on the machine only ever slows a run down.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/qzcamera_context.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "relay_connection.h"
#include "run_benchmarks.h"
#include "support/account_server.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_relay.h"
#include "sync/qzsync_ws.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFiles = 10;
constexpr size_t kFileBytes = 40'000'000;
constexpr auto kWaitLimit = 2min;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A library with ten photos whose originals are 40 MB raw files, the loopback server, and the relay
// connected to it as the sync context connects it. Everything in a temp folder, removed at the end.
struct Rig {
    fs::path dir = fs::temp_directory_path() / "qzbench_sync_relay";
    qz::test::AccountServer server;
    std::string token;
    std::vector<std::string> photos;
    std::vector<std::string> paths;
    std::unique_ptr<qz::HttpClient> http = qz::makeHttpClient();
    std::unique_ptr<qz::WsClient> ws = qz::makeWsClient();
    bool ready = false;

    Rig() {
        fs::remove_all(dir);
        fs::create_directories(dir / "Photos");
        qz::eventOpen([](const uint8_t*, size_t) {}, qz::Bytes());
        if (!qz::dbOpen(qz::String((dir / "tambri_db.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup))
            return;
        // The relay serves only files inside the photo folder.
        if (!qz::cameraOpen(qz::String((dir / "Photos").string()), qz::String("bench-node")))
            return;
        const std::optional<qz::String> camera =
            qz::dmRegisterCamera(qz::CameraModelT{qz::String(), qz::String("Canon"), qz::String("EOS R5")},
                                 qz::String("bench"));
        if (!camera)
            return;
        // Incompressible bytes, as a raw file's are.
        std::mt19937_64 random(7);
        std::vector<uint64_t> words(kFileBytes / sizeof(uint64_t));
        for (int i = 0; i < kFiles; ++i) {
            for (uint64_t& word : words)
                word = random();
            qz::PhotoT photo;
            photo.camera_uuid = *camera;
            photo.camera_filename = qz::String("IMG_" + std::to_string(1000 + i) + ".CR3");
            photo.captured_at = qz::nowMicros();
            const std::optional<qz::String> uuid = qz::dmInsertPhoto(photo);
            if (!uuid)
                return;
            const fs::path path = dir / "Photos" / photo.camera_filename.str();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(words.data()), std::streamsize(kFileBytes));
            qz::RenditionT original;
            original.photo_uuid = *uuid;
            original.kind = qz::String("original");
            original.byte_size = int64_t(kFileBytes);
            original.path = qz::String(path.string());
            original.format = 2;
            original.camera_filename = photo.camera_filename;
            if (!qz::dmAddRendition(original))
                return;
            photos.push_back(uuid->str());
            paths.push_back(path.string());
        }
        if (!server.start() || !http || !ws)
            return;
        token = server.addDevice("account-1", "bench");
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

    // Waits until the server holds the one answer; false when it is not the whole file.
    bool received() const {
        if (!server.waitForFetchResults(1, kWaitLimit))
            return false;
        const std::vector<qz::test::FetchResult> results = server.fetchResults();
        return results.size() == 1 && results[0].error.empty() && results[0].body.size() == kFileBytes;
    }

    // Seconds for the ten files asked over the WebSocket; negative on failure.
    double relayRound(int round) {
        double seconds = 0;
        for (int i = 0; i < kFiles; ++i) {
            server.clearFetchResults();
            const std::string ask = "{\"type\":\"fetch\",\"request_id\":\"relay-" + std::to_string(round) + "-" +
                                    std::to_string(i) + "\",\"photo_uuid\":\"" + photos[i] +
                                    "\",\"kind\":\"original\"}";
            const Clock::time_point start = Clock::now();
            if (!server.sendText(token, ask) || !received())
                return -1;
            seconds += secondsSince(start);
        }
        server.clearFetchResults();
        return seconds;
    }

    // Seconds for curl posting the ten files, each from its start until the server holds the body.
    double curlRound(int round) {
        const std::string url = qz::httpUrl(server.baseUrl(), {"api", "device", "fetch-result"}).str();
        double seconds = 0;
        for (int i = 0; i < kFiles; ++i) {
            server.clearFetchResults();
            // The relay's request: its content type, token and request id, and neither "Accept" nor
            // "Expect: 100-continue". curl gives up at the bench's bound, so that the wait for it ends.
            const std::vector<std::string> arguments = {
                "curl", "-sS", "--max-time", std::to_string(std::chrono::seconds(kWaitLimit).count()), "-o", "/dev/null",
                "--data-binary", "@" + paths[i], "-H", "Content-Type: image/x-raw",
                "-H", "Authorization: Bearer " + token, "-H",
                "X-Relay-Request-Id: curl-" + std::to_string(round) + "-" + std::to_string(i), "-H", "Accept:", "-H",
                "Expect:", url};
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            const Clock::time_point start = Clock::now();
            pid_t child = 0;
            if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0)
                return -1;
            const bool ok = received();
            const double taken = secondsSince(start);
            int status = 0;
            waitpid(child, &status, 0);
            if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return -1;
            seconds += taken;
        }
        server.clearFetchResults();
        return seconds;
    }
};

Rig* rig = nullptr;

// One round of the ten files through the relay, as a Google Benchmark with its own clock.
void BM_RelayServesOriginals(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        const double seconds = rig->relayRound(round++);
        if (seconds < 0) {
            state.SkipWithError("a relay round failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kFiles * int64_t(kFileBytes));
}
BENCHMARK(BM_RelayServesOriginals)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double mbPerSecond(double seconds) { return double(kFiles) * double(kFileBytes) / 1e6 / seconds; }

int compareWithCurl(int rounds) {
    double relayBest = 1e9;
    double curlBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double relay = rig->relayRound(1000 + round);
        const double curl = rig->curlRound(round);
        std::printf("  round %d: relay %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", round + 1, relay,
                    relay > 0 ? mbPerSecond(relay) : 0.0, curl, curl > 0 ? mbPerSecond(curl) : 0.0);
        if (relay < 0 || curl < 0) {
            std::printf("relay vs curl: a round failed\n");
            return 1;
        }
        relayBest = std::min(relayBest, relay);
        curlBest = std::min(curlBest, curl);
    }
    std::printf("relay vs curl, %d originals of %zu bytes, from the ask to the server's receipt, best of %d:\n",
                kFiles, kFileBytes, rounds);
    std::printf("  %-40s %7.3f s %6.0f MB/s\n", "relay (asked over the WebSocket)", relayBest, mbPerSecond(relayBest));
    std::printf("  %-40s %7.3f s %6.0f MB/s\n", "curl --data-binary (same endpoint)", curlBest, mbPerSecond(curlBest));
    std::printf("ratio of curl (curl's time over the relay's):  %.2fx (no goal set)\n", curlBest / relayBest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            rest.push_back(argv[i]);
    }
    Rig made;
    if (!made.ready) {
        std::fprintf(stderr, "sync_relay: the library, the server or the relay could not be set up\n");
        return 1;
    }
    rig = &made;
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return std::max(status, compareWithCurl(rounds));
}
