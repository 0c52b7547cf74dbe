// A photographer's largest import with sync on, through qzlib.h against the loopback account
// server: every photo, its copies and histograms reach the server without the library being
// opened again, and "not uploaded" ends at 0, whether the core's event queue keeps up (no resync
// then) or overflows behind a slow host; at the originals level, sync reading the library again
// asks nothing of the library's own photos. QZ_LARGE_IMPORT_PHOTOS sets how many photos (400 by
// default, to keep `make test` short); the queue's limits shrink with it, in the product's
// proportions. QZ_LARGE_IMPORT_LOG names a file the whole log is written to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "event/qzevent_context.h"
#include "qzlib.h"
#include "support/account_server.h"
#include "support/camera_jpeg.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "sync/qzsync_context.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAccount = "account-1";
constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000e145";
constexpr size_t kProductPhotos = 10'000;

size_t photosToImport(size_t byDefault = 400) {
    const char* asked = std::getenv("QZ_LARGE_IMPORT_PHOTOS");
    const long photos = asked ? std::atol(asked) : 0;
    return photos > 0 ? size_t(photos) : byDefault;
}

// The product's limits for the product's largest import, and as much smaller for a smaller one.
// A queue that is to keep up is never below half the product's: one group of recorded imports
// (256 photos, a few row events each) comes in one post, which no listener could take as it comes.
EventQueueLimits limitsFor(size_t photos, bool toKeepUp) {
    if (photos >= kProductPhotos)
        return {};
    EventQueueLimits limits;
    limits.most = std::max<size_t>(EVENT_QUEUE_LIMIT * photos / kProductPhotos, toKeepUp ? EVENT_QUEUE_LIMIT / 2 : 64);
    limits.behind = limits.most * EVENT_QUEUE_BEHIND / EVENT_QUEUE_LIMIT;
    limits.recovered = limits.most * EVENT_QUEUE_RECOVERED / EVENT_QUEUE_LIMIT;
    return limits;
}

// The host's event callback: records every event and, while `slow`, takes a while over each, as
// a window busy drawing does.
struct Host {
    static void callback(void* context, const uint8_t* data, size_t size) {
        auto* host = static_cast<Host*>(context);
        if (host->slow)
            std::this_thread::sleep_for(5ms);
        test::EventRecorder::cCallback(&host->recorder, data, size);
    }
    bool resyncSeen() const {
        const std::vector<test::RecordedEvent> events = recorder.events();
        return std::any_of(events.begin(), events.end(),
                           [](const test::RecordedEvent& event) { return event.kind == EventKind::Resync; });
    }
    test::EventRecorder recorder;
    std::atomic<bool> slow = false;
};

struct ImportCase {
    const char* name;
    bool slowHost;
    bool reopen = false;  // the library closed and opened again while its photos go up
};
void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class SyncLargeImport : public testing::TestWithParam<ImportCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        eventSetLimitsForTests(limitsFor(photos, !GetParam().slowHost));
    }
    void TearDown() override {
        qzClose();
        eventSetLimitsForTests({});
        if (const char* dump = std::getenv("QZ_LARGE_IMPORT_LOG")) {  // the whole log, for a run by hand
            std::lock_guard lock(logMutex);
            std::ofstream out(dump);
            for (const std::string& line : logLines)
                out << line << "\n";
        }
        if (HasFailure()) {
            std::lock_guard lock(logMutex);
            const size_t from = logLines.size() > 60 ? logLines.size() - 60 : 0;
            for (size_t i = from; i < logLines.size(); ++i)
                std::fprintf(stderr, "%s\n", logLines[i].c_str());
        }
    }

    void open() {
        SyncTimings timings;
        timings.heartbeat = 2s;
        timings.http = {20'000, 20'000};
        timings.ws = {60'000, 100, 100, 800, 1'000};
        syncSetTimingsForTests(timings);
        if (token.empty())
            token = server.addDevice(kAccount, "Desk", kNode);
        const std::string data = dir.str();
        const std::string url = server.baseUrl();
        const std::string photoFolder = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photoFolder.c_str();
        options.logCallback = logLine;
        options.logContext = this;
        options.eventCallback = Host::callback;
        options.eventContext = &host;
        options.transportFlags = 1;  // no camera: the import is all there is
        options.serverUrl = url.c_str();
        options.token = token.c_str();
        options.nodeUuid = kNode;
        options.deviceName = "Desk";
        options.syncLevel = level;
        ASSERT_TRUE(qzOpen(&options));
    }

    // The source folder: `photos` small JPEGs of different bytes.
    fs::path makeShoot() {
        const fs::path shoot = dir / "Shoot";
        test::writeShoot(shoot, photos);
        return shoot;
    }

    // Lists the folder and waits until its listing has ended done.
    void scan(const fs::path& folder) {
        ScanFilesT scanFiles;
        scanFiles.source = folder.string();
        const std::vector<uint8_t> message = test::requestMessage(scanFiles);
        ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
        ASSERT_TRUE(waitWhileMoving([&] { return text("SELECT COUNT(*) FROM import_objects WHERE state = 'new'"); },
                                    std::to_string(photos)));
        ASSERT_TRUE(waitWhileMoving([&] {
            return text("SELECT state FROM import_sources WHERE source = '" + folder.string() + "'");
        }, "done"));
    }

    void importAll(const fs::path& folder) {
        ImportFilesT files;
        files.source = folder.string();
        const std::vector<uint8_t> message = test::requestMessage(files);
        ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
    }

    // Waits until the reading gives `expected`, as long as it keeps changing: a reading that has
    // stood still for the guard means nothing moves any more.
    bool waitWhileMoving(const std::function<std::string()>& read, const std::string& expected,
                         std::chrono::milliseconds still = 60s) {
        std::string last = read();
        auto movedAt = std::chrono::steady_clock::now();
        while (last != expected) {
            if (std::chrono::steady_clock::now() - movedAt > test::waitGuard(still)) {
                ADD_FAILURE() << "stood at " << last << ", not " << expected;
                return false;
            }
            qzUpdate(20);
            if (std::string now = read(); now != last) {
                last = std::move(now);
                movedAt = std::chrono::steady_clock::now();
            }
        }
        return true;
    }

    std::string text(const std::string& sql) const { return test::firstText(dir / "tambri_db.sqlite", sql); }
    // The column "value" of every row the query gives.
    std::vector<std::string> column(const std::string& sql) const {
        const std::string joined = text("SELECT group_concat(value, '|') FROM (" + sql + ")");
        std::vector<std::string> values;
        for (size_t at = 0; at < joined.size();) {
            const size_t bar = std::min(joined.find('|', at), joined.size());
            values.push_back(joined.substr(at, bar - at));
            at = bar + 1;
        }
        return values;
    }
    std::string notUploaded() const {
        return text("SELECT COUNT(CASE WHEN state = 'not uploaded' THEN 1 END) FROM transfer_facts_busy");
    }
    // What is left to send: rows the server has not accepted yet, and photos still "not uploaded".
    std::string leftToSend() const {
        return text("SELECT (SELECT COUNT(*) FROM photos WHERE synced_at = 0) + "
                    "(SELECT COUNT(*) FROM renditions WHERE synced_at = 0) + "
                    "(SELECT COUNT(*) FROM photo_histograms WHERE synced_at = 0) + "
                    "(SELECT COUNT(*) FROM photo_sessions WHERE synced_at = 0)") +
               " " + notUploaded();
    }
    std::set<std::string> recordKeys(const std::string& route, const std::string& key) const {
        std::set<std::string> keys;
        for (const std::string& record : server.records(kAccount, route)) {
            const nlohmann::json body = nlohmann::json::parse(record, nullptr, false);
            if (body.is_object())
                keys.insert(body.value(key, "") + (route == "/renditions" ? "/" + body.value("kind", "") : ""));
        }
        return keys;
    }
    size_t logged(const std::string& part) {
        std::lock_guard lock(logMutex);
        return size_t(std::count_if(logLines.begin(), logLines.end(),
                                    [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    static void logLine(void* context, QzLogLevel, int64_t micros, int32_t thread, const char* line) {
        auto* test = static_cast<SyncLargeImport*>(context);
        std::lock_guard lock(test->logMutex);
        test->logLines.emplace_back(
            fmt::format("{}.{:06} t{} {}", micros / 1000000 % 100000, micros % 1000000, thread, line));
    }

    size_t photos = photosToImport();
    int32_t level = 1;  // the library's rows, with every thumbnail
    test::TempDir dir;
    test::AccountServer server;
    Host host;
    std::string token;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

INSTANTIATE_TEST_SUITE_P(Each, SyncLargeImport,
                         testing::Values(ImportCase{"listeners_keep_up", false}, ImportCase{"slow_host", true}),
                         [](const testing::TestParamInfo<ImportCase>& param) { return std::string(param.param.name); });

TEST_P(SyncLargeImport, EveryPhotoReachesTheServerWithoutAReopen) {
    const bool slowHost = GetParam().slowHost;
    const fs::path shoot = makeShoot();
    open();
    scan(shoot);
    const auto started = std::chrono::steady_clock::now();
    host.slow = slowHost;
    importAll(shoot);
    ASSERT_TRUE(waitWhileMoving([&] { return text("SELECT COUNT(*) FROM photos WHERE deleted_at = 0"); },
                                std::to_string(photos)));
    ASSERT_TRUE(waitWhileMoving([&] {
        return text("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'") + " " +
               text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'");
    }, fmt::format("{0} {0}", photos)));
    // The photographer looks at every tenth photo: its display copy is made, and its histogram.
    const std::vector<std::string> looked = column("SELECT uuid AS value FROM photos WHERE rowid % 10 = 0");
    for (const std::string& photo : looked) {
        RequestDisplayT display;
        display.uuid = photo;
        const std::vector<uint8_t> message = test::requestMessage(display);
        ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
    }
    const size_t shown = looked.size();
    ASSERT_GT(shown, 0u);
    ASSERT_TRUE(waitWhileMoving([&] { return text("SELECT COUNT(*) FROM photo_histograms"); }, std::to_string(shown)));
    host.slow = false;
    const auto imported = std::chrono::steady_clock::now();

    // Everything arrives, the library never opened again.
    ASSERT_TRUE(waitWhileMoving([&] { return leftToSend(); }, "0 0"));
    const auto sent = std::chrono::steady_clock::now();
    std::printf("%zu photos: imported in %.1f s, all on the server %.1f s after the start\n", photos,
                std::chrono::duration<double>(imported - started).count(),
                std::chrono::duration<double>(sent - started).count());
    EXPECT_EQ(logged("qzsync: opened against"), 1u);

    const std::vector<std::string> uuids = column("SELECT uuid AS value FROM photos");
    const std::set<std::string> local(uuids.begin(), uuids.end());
    ASSERT_EQ(local.size(), photos);
    EXPECT_EQ(recordKeys("/photos", "uuid"), local);
    EXPECT_EQ(recordKeys("/photo-histograms", "photo_uuid").size(), shown);
    const std::set<std::string> renditions = recordKeys("/renditions", "photo_uuid");
    EXPECT_EQ(renditions.size(), std::stoul(text("SELECT COUNT(*) FROM renditions")));
    size_t thumbnails = 0;
    for (const std::string& photo : local)
        thumbnails += server.file(kAccount, photo, "original-thumbnail").has_value() ? 1 : 0;
    EXPECT_EQ(thumbnails, photos);
    EXPECT_EQ(notUploaded(), "0");
    // Each thumbnail went up once, whether its row's event or the reading after dropped events
    // queued it, or both.
    size_t thumbnailPosts = 0;
    for (const test::RecordedRequest& request : server.requestsTo("/renditions")) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        thumbnailPosts += body.is_object() && body.value("kind", "") == "original-thumbnail" ? 1 : 0;
    }
    EXPECT_EQ(thumbnailPosts, photos);

    // A queue that keeps up drops nothing, so no receiver reads everything again; one that
    // overflowed told every receiver to, and sync did.
    if (slowHost) {
        EXPECT_TRUE(host.resyncSeen());
        EXPECT_GE(logged("qzsync: events were dropped - read the library again"), 1u);
    } else {
        EXPECT_FALSE(host.resyncSeen());
        EXPECT_EQ(logged("event(s) were dropped"), 0u);
    }
}


// The same import at the originals level, sync reading the library again in the middle: after a
// resync (the host behind, the queue overflowing) or a close and reopen. Every photo is this
// library's own: the pull side never asks the server for a copy or original of one, never reads
// their absence as the server's trouble, and the Transfers page's trouble flag is 0 at every
// reading. QZ_LARGE_IMPORT_PHOTOS sets the size (200 by default).
class SyncOwnPhotos : public SyncLargeImport {
protected:
    SyncOwnPhotos() {
        photos = photosToImport(200);
        level = 4;
    }
    // The trouble flag of the Transfers page, as its query reads it; noted at every reading.
    std::string troubleFlagNoted(std::string reading) {
        if (text("SELECT EXISTS (SELECT 1 FROM held_pull_misses)") != "0")
            ++troubleReadings;
        return reading;
    }
    size_t troubleReadings = 0;
};

INSTANTIATE_TEST_SUITE_P(Each, SyncOwnPhotos,
                         testing::Values(ImportCase{"slow_host", true}, ImportCase{"reopen", false, true}),
                         [](const testing::TestParamInfo<ImportCase>& param) { return std::string(param.param.name); });

TEST_P(SyncOwnPhotos, NoFileOfItsOwnIsAskedAndNoTroubleIsSaid) {
    const fs::path shoot = makeShoot();
    open();
    scan(shoot);
    host.slow = GetParam().slowHost;
    importAll(shoot);
    ASSERT_TRUE(waitWhileMoving([&] { return troubleFlagNoted(text("SELECT COUNT(*) FROM photos")); },
                                std::to_string(photos)));
    if (GetParam().reopen) {
        qzClose();
        open();
    }
    ASSERT_TRUE(waitWhileMoving([&] {
        return troubleFlagNoted(text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'"));
    }, std::to_string(photos)));
    host.slow = false;
    ASSERT_TRUE(waitWhileMoving([&] { return troubleFlagNoted(leftToSend()); }, "0 0"));
    EXPECT_TRUE(!GetParam().slowHost || host.resyncSeen());

    const std::vector<std::string> uuids = column("SELECT uuid AS value FROM photos");
    ASSERT_EQ(uuids.size(), photos);
    size_t asked = 0;
    for (const test::RecordedRequest& request : server.requests()) {
        if (request.method != "GET")
            continue;
        for (const std::string& uuid : uuids)
            if (request.path == "/thumbnails/" + uuid || request.path.starts_with("/photos/" + uuid + "/")) {
                ADD_FAILURE() << "asked " << request.path;
                ++asked;
            }
        if (asked > 5)
            break;
    }
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(logged("sends no file"), 0u);
    EXPECT_EQ(logged("sends none of the few files"), 0u);
    EXPECT_EQ(troubleReadings, 0u);
    EXPECT_EQ(text("SELECT COUNT(*) FROM pull_misses"), "0");
}

}  // namespace
}  // namespace qz
