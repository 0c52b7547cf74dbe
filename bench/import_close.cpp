// A large folder import against a close, through qzlib.h: a folder of 10,000 small JPEGs listed,
// then (1) the time from `ImportFiles` to the first photo recorded, and qzClose in the middle of
// that import; (2) qzClose just after `ImportFiles`, the core opened again each time; (3) the same
// behind a host whose callback takes 10 ms an event. Each is timed `--rounds=N` times (default 3);
// the worst counts, since a photographer meets the worst. `--photos=N` sets the folder's size.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "goal_line.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/camera_jpeg.h"
#include "support/requests.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoalMilliseconds = 1000;

// The host: records completions, and takes `delay` over each event.
struct Host {
    static void callback(void* context, const uint8_t* data, size_t size) {
        auto* host = static_cast<Host*>(context);
        if (const auto delay = host->delay.load(); delay > 0ms)
            std::this_thread::sleep_for(delay);
        flatbuffers::Verifier verifier(data, size);
        if (!verifier.VerifyBuffer<qz::Event>(nullptr))
            return;
        const qz::Event* event = flatbuffers::GetRoot<qz::Event>(data);
        if (event->kind() != qz::EventKind::CompletedRequest)
            return;
        std::lock_guard lock(host->mutex);
        host->completed[event->request()] = event->status();
        host->changed.notify_all();
    }
    bool waitFor(uint64_t request, std::chrono::seconds guard) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, guard, [&] { return completed.count(request) != 0; });
    }
    std::atomic<std::chrono::milliseconds> delay{0ms};
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, qz::Status> completed;
};

Host host;
fs::path root;

bool open() {
    const std::string data = root.string();
    const std::string photos = (root / "Photos").string();
    QzOpenOptions options{};
    options.appName = "Tambri";
    options.dataDir = data.c_str();
    options.photoDir = photos.c_str();
    options.eventCallback = Host::callback;
    options.eventContext = &host;
    options.transportFlags = 1;  // no camera
    return qzOpen(&options);
}

template <typename Op>
uint64_t send(Op op) {
    const std::vector<uint8_t> message = qz::test::requestMessage(std::move(op));
    return qzSendRequest(message.data(), message.size());
}

std::string photosRecorded() {
    sqlite3* db = nullptr;
    std::string count = "0";
    if (sqlite3_open_v2((root / "tambri_db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM photos", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double timedClose() {
    const Clock::time_point closing = Clock::now();
    qzClose();
    return millisecondsSince(closing);
}

uint64_t askImport(const fs::path& shoot) {
    qz::ImportFilesT all;
    all.source = shoot.string();
    return send(std::move(all));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    size_t photos = 10'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--photos=", 9) == 0)
            photos = size_t(std::max(1, std::atoi(argv[i] + 9)));
    }
    std::string folder = (fs::temp_directory_path() / "tambri-import-close-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "no temp folder\n");
        return 1;
    }
    root = folder;
    const fs::path shoot = root / "Shoot";
    qz::test::writeShoot(shoot, photos);
    fs::create_directories(root / "Photos");
    if (!open()) {
        std::fprintf(stderr, "the core did not open\n");
        return 1;
    }
    qz::ScanFilesT scan;
    scan.source = shoot.string();
    const uint64_t scanned = send(std::move(scan));
    if (!host.waitFor(scanned, 600s) || host.completed[scanned] != qz::Status::Ok) {
        std::fprintf(stderr, "the folder was not listed\n");
        return 1;
    }
    qzClose();
    std::printf("%zu photos listed\n", photos);

    double firstPhoto = 0, closeMidImport = 0, closeAtAsk = 0, closeSlowHost = 0;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        // (1) The first photo, then a close in the middle of the import. Each round imports what
        // the rounds before left; every one pairs the whole listing first.
        host.delay = 0ms;
        failed = !open();
        const std::string before = photosRecorded();
        const Clock::time_point asked = Clock::now();
        askImport(shoot);
        while (photosRecorded() == before && millisecondsSince(asked) < 120'000)
            std::this_thread::sleep_for(1ms);
        firstPhoto = std::max(firstPhoto, millisecondsSince(asked));
        closeMidImport = std::max(closeMidImport, timedClose());
        // (2) A close just after the ask.
        failed = failed || !open();
        askImport(shoot);
        closeAtAsk = std::max(closeAtAsk, timedClose());
        // (3) The same behind a slow host, once its backlog has grown.
        failed = failed || !open();
        host.delay = 10ms;
        const Clock::time_point slowAsked = Clock::now();
        askImport(shoot);
        const std::string slowBefore = photosRecorded();
        while (photosRecorded() == slowBefore && millisecondsSince(slowAsked) < 120'000)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(500ms);
        closeSlowHost = std::max(closeSlowHost, timedClose());
    }
    std::printf("photos recorded at the end: %s of %zu\n", photosRecorded().c_str(), photos);
    qz::bench::printGoalLine("ImportFiles to the first photo recorded, worst of the rounds", firstPhoto, " ms",
                             kGoalMilliseconds, qz::bench::Goal::AtMost);
    qz::bench::printGoalLine("qzClose in the middle of the import", closeMidImport, " ms", kGoalMilliseconds,
                             qz::bench::Goal::AtMost);
    qz::bench::printGoalLine("qzClose just after ImportFiles", closeAtAsk, " ms", kGoalMilliseconds,
                             qz::bench::Goal::AtMost);
    qz::bench::printGoalLine("qzClose behind a host taking 10 ms an event", closeSlowHost, " ms", kGoalMilliseconds,
                             qz::bench::Goal::AtMost);
    std::error_code error;
    fs::remove_all(root, error);
    return failed ? 1 : 0;
}
