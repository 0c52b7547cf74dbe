// Server sync in the core, through qzlib.h with the virtual camera and the loopback account
// server: how it opens, what reaches the server and is stamped, the refused token, resync, the
// puller's passes, the relay connection the library records and a close that never waits out a
// transfer. Timings are shortened through the internal test hook. A check that nothing was sent
// waits for something that must come after it: sync hearing a later event, the worker taking a
// later job, a later pass, the close.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/qzcore_sha256.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_connection.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_identity.h"
#include "qzlib.h"
#include "support/account_server.h"
#include "support/camera_jpeg.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/listed_originals.h"
#include "support/photo_disk.h"
#include "support/process_memory.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "sync/qzsync_context.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::AccountServer;
using test::RecordedEvent;
using test::requestMessage;

constexpr const char* kAccount = "account-1";
constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000d001";

SyncTimings fastTimings() {
    SyncTimings timings;
    timings.heartbeat = 400ms;
    timings.pullRelayUp = 3'000ms;
    timings.pullRelayDown = 300ms;
    // Stalls and a silent relay end things only where a test asks for it: on a loaded machine a
    // short limit would end a request or the relay in the middle of another test's steps.
    timings.http = {20'000, 20'000};
    timings.ws = {60'000, 100, 100, 800, 1'000};
    return timings;
}

// The puller's timers, when a test checks that a pass comes without them: far beyond the longest
// wait of these tests in any build, so that only the relay's connect, a notice, an ask or a folder
// taking files again brings a pass.
SyncTimings passesOnlyWhenWoken() {
    constexpr std::chrono::milliseconds kBeyondEveryWait = 600'000ms;
    static_assert(kBeyondEveryWait > 3 * test::waitGuard(test::kWaitGuard));
    SyncTimings timings = fastTimings();
    timings.pullRelayUp = kBeyondEveryWait;
    timings.pullRelayDown = kBeyondEveryWait;
    return timings;
}

struct Options {
    std::string serverUrl;
    std::string token;
    std::string nodeUuid = kNode;
    std::string deviceName = "Desk";
    std::string letter;
    std::string account;
    int32_t level = 1;  // the library's rows only
};

class SyncCore : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { qzClose(); }

    // Opens the core with the virtual camera (on another device's folder when given); false when
    // it did not open.
    bool open(const Options& o, SyncTimings timings = fastTimings(), const std::filesystem::path& folder = {}) {
        syncSetTimingsForTests(timings);
        QzOpenOptions options{};
        options.appName = "Tambri";
        m_folder = folder.empty() ? std::filesystem::path(dir.str()) : folder;
        const std::string data = m_folder.string();
        const std::string photos = (m_folder / "Photos").string();
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.logCallback = logLine;
        options.logContext = this;
        options.eventCallback = test::EventRecorder::cCallback;
        options.eventContext = &recorder;
        options.transportFlags = 2;
        options.serverUrl = o.serverUrl.c_str();
        options.token = o.token.c_str();
        options.nodeUuid = o.nodeUuid.c_str();
        options.deviceName = o.deviceName.c_str();
        options.serverLetter = o.letter.c_str();
        options.accountId = o.account.c_str();
        options.syncLevel = o.level;
        return qzOpen(&options);
    }
    Options paired() {
        token = server.addDevice(kAccount, "Desk", kNode);
        return Options{server.baseUrl(), token};
    }

    static void logLine(void* context, QzLogLevel, int64_t, int32_t, const char* text) {
        auto* test = static_cast<SyncCore*>(context);
        std::lock_guard lock(test->logMutex);
        test->logLines.emplace_back(text);
    }
    size_t logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return size_t(std::count_if(logLines.begin(), logLines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    std::string logText() {
        std::lock_guard lock(logMutex);
        std::string all;
        for (const std::string& line : logLines)
            all += line + "\n";
        return all;
    }
    std::string text(const std::string& sql) const {
        return test::firstText((m_folder.empty() ? std::filesystem::path(dir.str()) : m_folder) / "tambri_db.sqlite", sql);
    }
    std::string state() { return text("SELECT COALESCE((SELECT sync_state FROM library WHERE id = 1), 'off')"); }
    // Waits for the condition, running the core's main-thread work meanwhile.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = test::kWaitGuard) {
        return test::waitUntil(done, guard, [] { qzUpdate(5); });
    }
    std::optional<Status> complete(const std::vector<uint8_t>& message) {
        const uint64_t id = qzSendRequest(message.data(), message.size());
        if (id == 0 || !waitUntil([&] { return !recorder.completionsOf(id).empty(); }))
            return std::nullopt;
        return recorder.completionsOf(id).front().status;
    }
    // Sync has heard every event posted so far: it hears each before the test does, and a request's
    // completion comes after them.
    bool syncHeardEverything() { return complete(requestMessage(ScanDevicesT{})) == Status::Ok; }
    static bool noJobsQueued() {
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        return ctx.jobs.empty();
    }
    // The photo's and the renditions' rows not yet sent.
    std::string unsent() const {
        return text("SELECT (SELECT COUNT(*) FROM photos WHERE synced_at = 0) + "
                    "(SELECT COUNT(*) FROM renditions WHERE synced_at = 0)");
    }
    // Once the one photo shot and its thumbnail are sent and sync is idle, they change where sync
    // does not hear it, as when their events were dropped: another connection to the library marks
    // them unsent.
    void sentThenMarkedUnsentUnheard() {
        ASSERT_TRUE(waitUntil([&] {
            return text("SELECT COUNT(*) FROM photo_histograms WHERE synced_at > 0") == "1" && unsent() == "0";
        }));
        ASSERT_TRUE(syncHeardEverything());
        ASSERT_TRUE(waitUntil(noJobsQueued));
        sqlite3* library = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "tambri_db.sqlite").c_str(), &library), SQLITE_OK);
        sqlite3_busy_timeout(library, 5000);
        EXPECT_EQ(sqlite3_exec(library,
                               "UPDATE photos SET synced_at = 0; "
                               "UPDATE renditions SET synced_at = 0 WHERE kind = 'original-thumbnail'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(library);
        ASSERT_EQ(unsent(), "2");
    }
    // Closes the core once sync has heard every event posted so far and run the upload jobs they
    // made: the worker empties its queue, and the close waits out the job it is on. After it, what
    // the server did not get was never sent.
    bool closeOnceSyncCaughtUp() {
        const bool ran = syncHeardEverything() && waitUntil(noJobsQueued);
        qzClose();
        return ran;
    }
    // The worker is done with every job queued so far: with none left it reports the node again,
    // the heartbeat's report going to the front of the queue and the worker running one job at a
    // time. Each report is logged, answered or not. Needs a node with a name and a token.
    bool workerCaughtUp() {
        if (!waitUntil(noJobsQueued))
            return false;
        const size_t reports = logged("/nodes ");
        return waitUntil([&] { return logged("/nodes ") > reports; });
    }
    // Some post has reached the server (and hangs there, when the server holds or drops posts).
    bool aPostArrived() {
        return waitUntil([&] {
            const std::vector<test::RecordedRequest> requests = server.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [](const test::RecordedRequest& request) { return request.method == "POST"; });
        });
    }
    // An upload to the fetch-result address is under way: the server, which reads it a little at a
    // time, has its head and not yet its whole body.
    bool relayUploadUnderWay() {
        return waitUntil([&] { return server.headsReadTo("/api/device/fetch-result") > 0; }) &&
               server.fetchResults().empty();
    }
    // Every pass of the puller lists the account's devices, then the capture sessions.
    size_t passesBegun() { return posts("/api/devices"); }
    size_t passesPastDevices() { return posts("/api/capture-sessions"); }
    // The relay is up, no pass is due, and at least `least` passes have begun, each past its
    // device listing.
    bool passesSettle(size_t least = 0) {
        return waitUntil([&] {
            {
                SyncContext& ctx = syncContext();
                std::lock_guard lock(ctx.mutex);
                if (!ctx.relayConnected || ctx.pullDue)
                    return false;
            }
            const size_t begun = passesBegun();
            return begun >= least && passesPastDevices() == begun;
        });
    }
    uint32_t attachedCamera() {
        uint32_t device = 0;
        waitUntil([&] {
            for (const RecordedEvent& event : recorder.events())
                if (event.kind == EventKind::CameraRowid)
                    device = event.device;
            return device != 0;
        });
        return device;
    }
    // The virtual camera takes one camera-style JPEG; its photo's uuid once stored.
    std::string shoot() {
        const std::string thumbnails = "SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'";
        const std::string stored = std::to_string(std::atoi(text(thumbnails).c_str()) + 1);
        const std::filesystem::path file = dir / "shot.jpg";
        const Bytes jpeg = test::cameraJpeg();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        InjectPhotoT photo;
        photo.path = file.string();
        EXPECT_EQ(complete(requestMessage(std::move(photo), attachedCamera())), Status::Ok);
        EXPECT_TRUE(waitUntil([&] { return text(thumbnails) == stored; }));
        return text("SELECT uuid FROM photos ORDER BY rowid DESC LIMIT 1");
    }
    size_t posts(std::string_view path) { return server.requestsTo(path).size(); }

    test::TempDir dir;
    test::EventRecorder recorder;
    AccountServer server;
    std::string token;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::filesystem::path m_folder;
};

TEST(SyncRelayAddress, FromTheServersBase) {
    EXPECT_EQ(syncRelayAddress("https://api.example/"), "wss://api.example/ws/device");
    EXPECT_EQ(syncRelayAddress("https://api.example/v1"), "wss://api.example/v1/ws/device");
    EXPECT_EQ(syncRelayAddress("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/ws/device");
    EXPECT_EQ(syncRelayAddress("ftp://h/"), "ftp://h/ws/device");
}

TEST(SyncDisplayAsks, NewestFirstAtMostEight) {
    DisplayAsks asks;
    for (int i = 0; i < 9; ++i)
        asks.ask(String("p" + std::to_string(i)), 1'000);
    EXPECT_EQ(asks.size(), 8u);
    EXPECT_EQ(asks.next({}, 0), String("p8"));
    asks.ask(String("p3"), 2'000);  // asked again: newest, with its new deadline
    EXPECT_EQ(asks.next({}, 0), String("p3"));
    EXPECT_EQ(asks.next({String("p3")}, 0), String("p8"));
    EXPECT_EQ(asks.next({}, 1'500), String("p3"));  // the others are out of time
    asks.prune(1'000);
    EXPECT_EQ(asks.size(), 1u);
    asks.ask(String("p0"), 5'000);
    asks.ask(String("p1"), 5'000);
    EXPECT_FALSE(asks.next({String("p0"), String("p1"), String("p3")}, 0).has_value());
}

TEST_F(SyncCore, OpeningAsTheOptionsSay) {
    // No server: the tables are cleaned, the state is off, nothing runs.
    ASSERT_TRUE(open({}));
    EXPECT_FALSE(syncIsOpen());
    EXPECT_EQ(state(), "off");
    qzClose();

    // No token: the worker alone; no relay, no pulls.
    ASSERT_TRUE(open({server.baseUrl(), ""}));
    EXPECT_TRUE(syncIsOpen());
    EXPECT_EQ(state(), "off");
    // A second open is refused while this one runs.
    EXPECT_FALSE(syncOpen(server.baseUrl(), String("t"), String(), String(), SyncLevel::Library, String(), String()));
    EXPECT_EQ(logged("qzsync: already open; close first"), 1u);
    // A shot is kept but not sent: without a token the server could only refuse it, which would
    // read as a revoked device.
    const std::string photo = shoot();
    ASSERT_TRUE(closeOnceSyncCaughtUp());
    for (const test::RecordedRequest& request : server.requests()) {
        EXPECT_NE(request.path.rfind("/api/", 0), 0u) << request.path;
        EXPECT_NE(request.method, "POST") << request.path;
    }
    EXPECT_EQ(server.relayOpens(""), 0u);
    EXPECT_EQ(state(), "off");
    EXPECT_EQ(text("SELECT synced_at FROM photos WHERE uuid = '" + photo + "'"), "0");

    // A node without a name is not reported by the heartbeat.
    token = server.addDevice(kAccount, "Desk", kNode);
    server.clearRequests();
    ASSERT_TRUE(open({server.baseUrl(), token, kNode, ""}));
    EXPECT_EQ(state(), "on");
    // The camera's attach asks for a node report at once, which the worker takes before the
    // camera's upload; a node with a name would have queued its report by then.
    ASSERT_TRUE(waitUntil([&] { return posts("/cameras") > 0; }));
    ASSERT_TRUE(closeOnceSyncCaughtUp());
    EXPECT_EQ(posts("/nodes"), 0u);

    // A library bound to another account keeps sync off: no threads, no listener.
    ASSERT_TRUE(open({server.baseUrl(), token, kNode, "Desk", "P", "account-A"}));
    EXPECT_TRUE(syncIsOpen());
    qzClose();
    ASSERT_TRUE(open({server.baseUrl(), token, kNode, "Desk", "P", "account-B"}));
    EXPECT_FALSE(syncIsOpen());
    EXPECT_EQ(state(), "other_account");
    EXPECT_EQ(logged("qzsync: this library belongs to another account - sync stays off"), 1u);
}

TEST_F(SyncCore, ShotsReachTheServerAndAreStampedOnce) {
    ASSERT_TRUE(open(paired()));
    EXPECT_EQ(state(), "on");
    ASSERT_EQ(complete(requestMessage(OpenSessionT{})), Status::Ok);
    const std::string photo = shoot();
    ASSERT_FALSE(photo.empty());
    // Model, camera, session, photo, link, thumbnail with its bytes, histogram, original record.
    // Everything the shot made is there and stamped: original, thumbnail, display, histogram.
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM photos WHERE synced_at = 0") == "0" &&
               text("SELECT COUNT(*) FROM renditions WHERE synced_at > 0") == "3" &&
               text("SELECT COUNT(*) FROM renditions WHERE synced_at = 0") == "0" &&
               text("SELECT COUNT(*) FROM photo_histograms WHERE synced_at > 0") == "1" &&
               text("SELECT COUNT(*) FROM photo_sessions WHERE synced_at = 0") == "0";
    }));
    for (const char* route : {"/camera-models", "/cameras", "/capture-sessions", "/photos", "/photo-sessions",
                              "/renditions", "/photo-histograms"})
        EXPECT_FALSE(server.records(kAccount, route).empty()) << route;
    const std::optional<std::string> thumbnail = server.file(kAccount, photo, "original-thumbnail");
    ASSERT_TRUE(thumbnail.has_value());
    const std::string thumbnailPath =
        text("SELECT path FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + photo + "'");
    std::ifstream in(thumbnailPath, std::ios::binary);
    EXPECT_EQ(*thumbnail, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(server.file(kAccount, photo, "original") == std::nullopt);  // the original's record only
    EXPECT_EQ(text("SELECT COUNT(*) FROM transfers WHERE direction = 'up' AND kind = 'thumbnail' AND outcome = 'done'"), "1");

    // A rating is one post, and is stamped.
    const size_t photoPosts = posts("/photos");
    SetRatingT rating;
    rating.uuid = photo;
    rating.rating = 4;
    ASSERT_EQ(complete(requestMessage(rating)), Status::Ok);
    ASSERT_TRUE(waitUntil([&] { return text("SELECT synced_at > 0 FROM ratings") == "1"; }));
    EXPECT_EQ(posts("/ratings"), 1u);
    // The stamps queue nothing: a photo post they queued would have gone before the rating's.
    EXPECT_EQ(posts("/photos"), photoPosts);

    // A resync posts the library again.
    const size_t before = posts("/photos");
    ASSERT_EQ(complete(requestMessage(ResyncAllT{})), Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return posts("/photos") > before; }));

    // The token travels only as "Authorization": never in an address or a log line.
    EXPECT_EQ(logged(token), 0u);
    for (const test::RecordedRequest& request : server.requests()) {
        EXPECT_EQ(request.target.find(token), std::string::npos) << request.target;
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token) << request.target;
    }
}

TEST_F(SyncCore, ARefusedTokenStopsSyncing) {
    ASSERT_TRUE(open(paired()));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const std::string photo = shoot();
    ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM photos WHERE synced_at = 0") == "0"; }));
    server.revokeToken(token);
    SetRatingT rating;
    rating.uuid = photo;
    rating.rating = 2;
    ASSERT_EQ(complete(requestMessage(rating)), Status::Ok);
    ASSERT_TRUE(waitUntil([&] { return state() == "unauthorized"; }));
    EXPECT_EQ(text("SELECT synced_at FROM ratings"), "0");
    EXPECT_TRUE(server.waitForRelayClosed(token, test::kWaitGuard));
    CheckHoldersT check;
    check.uuid = photo;
    EXPECT_EQ(complete(requestMessage(check)), Status::Failed);
    EXPECT_EQ(logged("qzsync: the server refused this device's token - syncing stopped until it is paired again"), 1u);
    // Nothing more is posted.
    server.clearRequests();
    rating.rating = 3;
    ASSERT_EQ(complete(requestMessage(rating)), Status::Ok);
    ASSERT_TRUE(closeOnceSyncCaughtUp());
    EXPECT_EQ(posts("/ratings"), 0u);
}

TEST_F(SyncCore, TheServersNoticeStartsAPassAtOnce) {
    // No pass comes on a timer: only the relay's connect, a notice or a holder check brings one.
    ASSERT_TRUE(open(paired(), passesOnlyWhenWoken()));
    // The pass the relay's connect brought has begun; the notice brings the next.
    ASSERT_TRUE(passesSettle(1));
    const size_t passes = passesBegun();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    EXPECT_TRUE(waitUntil([&] { return passesBegun() > passes; }));
    // A holder check too.
    const std::string photo = shoot();
    CheckHoldersT check;
    check.uuid = photo;
    const size_t asked = server.requestsTo("/api/photos/" + photo + "/holders").size();
    ASSERT_EQ(complete(requestMessage(check)), Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return server.requestsTo("/api/photos/" + photo + "/holders").size() > asked; }));
}

TEST_F(SyncCore, AnotherAccountsPhotoAndReleasesTheServerRefuses) {
    ASSERT_TRUE(open(paired()));
    // The server holds the photo for another account: it stays local, and its thumbnail and
    // histogram are marked without being posted.
    server.addFault({.method = "POST", .path = "/photos", .status = 409, .body = "held"});
    const std::string photo = shoot();
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM photos WHERE synced_at = 0") == "0" &&
               text("SELECT COUNT(*) FROM renditions WHERE synced_at = 0") == "0" &&
               text("SELECT COUNT(*) FROM photo_histograms WHERE synced_at = 0") == "0";
    }));
    EXPECT_TRUE(server.requestsTo("/renditions").empty());
    EXPECT_TRUE(server.requestsTo("/photo-histograms").empty());
    EXPECT_GE(logged("qzsync: the server holds photo " + photo + " for another account - it stays local"), 1u);
    server.clearFaults();

    // Its files freed here: the release is kept on a 429, dropped with a warning on a 404.
    server.addFault({.method = "POST", .path = "/rendition-releases", .status = 429});
    DeletePhotoFilesT free;
    free.uuid = photo;
    ASSERT_EQ(complete(requestMessage(free)), Status::Ok);
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo("/rendition-releases").empty(); }));
    ASSERT_TRUE(workerCaughtUp());  // the release's answer is taken
    EXPECT_NE(text("SELECT COUNT(*) FROM rendition_releases"), "0");
    server.clearFaults();
    server.addFault({.method = "POST", .path = "/rendition-releases", .status = 404});
    ASSERT_EQ(complete(requestMessage(ResyncAllT{})), Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM rendition_releases") == "0"; }));
    EXPECT_EQ(logged("qzsync: the server will not take the release of photo " + photo + " - dropped"), 1u);
}

// A server that cannot be reached is said once per route, however many posts fail meanwhile, and
// its coming back is said once with the count of the failures.
TEST_F(SyncCore, PostsThatCannotReachTheServerAreSaidOnceAndCounted) {
    Options options = paired();
    server.stop();
    ASSERT_TRUE(open(options));
    // Three node reports failed (each failure is traced, counted among all the posts in a row).
    ASSERT_TRUE(waitUntil([&] { return logged("/nodes transport failure (") >= 3; }));
    {
        std::lock_guard lock(logMutex);
        const auto warnings = std::count_if(logLines.begin(), logLines.end(), [](const std::string& line) {
            return line.find("/nodes transport failure") != std::string::npos &&
                   line.find("in a row") == std::string::npos;
        });
        EXPECT_EQ(warnings, 1) << "one warning for the route, however many posts failed";
    }
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(waitUntil([&] { return logged("qzsync: the server answers again after") == 1; }));
}

TEST_F(SyncCore, NothingIsLostWhileTheServerIsDownOrFailing) {
    Options options = paired();
    server.stop();
    ASSERT_TRUE(open(options));
    const std::string photo = shoot();
    // The shot's upload was tried, and failed.
    ASSERT_TRUE(syncHeardEverything());
    ASSERT_TRUE(workerCaughtUp());
    EXPECT_EQ(text("SELECT COUNT(*) FROM photos WHERE synced_at = 0"), "1");
    // Back, but refusing ratings with a 500: those stay unsent, the rest goes with a resync.
    ASSERT_TRUE(server.restart());
    server.addFault({.method = "POST", .path = "/ratings", .status = 500});
    SetRatingT rating;
    rating.uuid = photo;
    rating.rating = 5;
    ASSERT_EQ(complete(requestMessage(rating)), Status::Ok);
    ASSERT_EQ(complete(requestMessage(ResyncAllT{})), Status::Ok);
    ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM photos WHERE synced_at = 0") == "0"; }));
    EXPECT_TRUE(waitUntil([&] { return !server.requestsTo("/ratings").empty(); }));
    EXPECT_EQ(text("SELECT synced_at FROM ratings"), "0");
}

// What a hostile server sends reaches the log escaped and cut, one line per message, and a cause
// that every pass meets again is written once.
TEST_F(SyncCore, AHostileServerNeitherFloodsNorForgesTheLog) {
    const std::string forged = "\n09:00:00.000 T0  [ERROR  ] forged\r\n";
    std::string errorBody;
    while (errorBody.size() < 2 * 1024 * 1024)
        errorBody += "refused" + forged;
    const std::string hugeCamera = std::string(1024 * 1024, 'c') + forged;
    const std::string cameraListing =
        nlohmann::json::array({{{"uuid", hugeCamera}, {"make", "Nikon"}, {"model", "Z 8"}, {"serial", "1"},
                                {"cursor", "1"}}}).dump();
    server.addFault({.method = "POST", .path = "/photos", .status = 500, .body = errorBody});
    server.addFault({.method = "GET", .path = "/api/cameras", .status = 200, .body = cameraListing,
                     .contentType = "application/json"});
    server.addFault({.method = "GET", .path = "/api/photos", .status = 500, .body = errorBody});
    SyncTimings timings = fastTimings();
    timings.pullRelayUp = 300ms;
    ASSERT_TRUE(open(paired(), timings));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));

    shoot();
    ASSERT_TRUE(waitUntil([&] { return logged("/photos -> 500 (body: refused") >= 1; }));
    // A photo uuid with a line feed as it stands, and one with it escaped as JSON writes it.
    ASSERT_TRUE(server.sendText(token, R"({"type":"fetch","request_id":"r-1","kind":"original","photo_uuid":"p-raw)" +
                                           forged + "\"}"));
    const nlohmann::json escaped = {
        {"type", "fetch"}, {"request_id", "r-2"}, {"kind", "original"}, {"photo_uuid", "p-escaped" + forged}};
    ASSERT_TRUE(server.sendText(token, escaped.dump()));
    // The raw one is not JSON and is passed over; the escaped one is a fetch of a photo not here.
    ASSERT_TRUE(waitUntil([&] { return logged("p-escaped") == 1; }));
    const size_t passes = server.requestsTo("/api/cameras").size();
    // Two more passes meet the same causes again.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/api/cameras").size() >= passes + 2; }, 40s));
    qzClose();

    std::lock_guard lock(logMutex);
    for (const std::string& line : logLines) {
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            << line;
    }
    const auto count = [&](const std::string& text) {
        return std::count_if(logLines.begin(), logLines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_GE(count("(body: refused\\x0a09:00:00.000 T0  [ERROR  ] forged\\x0d\\x0a"), 1);
    EXPECT_GE(count(fmt::format("({} bytes))", errorBody.size())), 1);
    EXPECT_EQ(count("qzsync/pull: camera cccc"), 1);
    EXPECT_EQ(count(fmt::format("({} bytes) is not a uuid - passed over", hugeCamera.size())), 1);
    EXPECT_EQ(count("qzsync/pull: photo listing failed (HTTP 500)"), 1);
    EXPECT_EQ(count("p-escaped\\x0a09:00:00.000 T0  [ERROR  ] forged\\x0d\\x0a"), 1);
    EXPECT_EQ(count("forged") - count("forged\\x0d\\x0a"), 0);  // never a line of its own
}

TEST_F(SyncCore, AnAttachedCameraTouchesTheNodeAtOnce) {
    SyncTimings timings = fastTimings();
    timings.heartbeat = passesOnlyWhenWoken().pullRelayUp;  // no report on the heartbeat's timer
    ASSERT_TRUE(open(paired(), timings));
    attachedCamera();
    ASSERT_TRUE(waitUntil([&] { return !server.requestsTo("/nodes").empty(); }));
    const size_t touched = server.requestsTo("/nodes").size();
    VirtualCameraControlT add;
    add.action = 0;
    add.count = 1;
    ASSERT_EQ(complete(requestMessage(std::move(add))), Status::Ok);
    EXPECT_TRUE(waitUntil([&] { return server.requestsTo("/nodes").size() > touched; }));
}

// The other device of the account, running in a process of its own.
class HostDevice {
public:
    HostDevice(const std::filesystem::path& data, const std::string& server, const std::string& token,
               const std::string& node, const std::string& photo, const char* when = "synced") {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            close(input[1]);
            close(output[0]);
            execl(QZ_SYNC_HOST, QZ_SYNC_HOST, data.c_str(), server.c_str(), token.c_str(), node.c_str(), photo.c_str(),
                  when, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = fdopen(output[0], "r");
    }
    ~HostDevice() {
        if (m_input >= 0)
            close(m_input);  // the host closes its core and ends
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        if (m_output)
            fclose(m_output);
    }
    // Ends the host at once, as a power cut would.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // The next line the host printed; "" at its end.
    std::string line() {
        char buffer[256];
        if (!m_output || !fgets(buffer, sizeof buffer, m_output))
            return "";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    FILE* m_output = nullptr;
};

TEST_F(SyncCore, TwoDevicesOfOneAccount) {
    // The host shoots; this device gets the photo's row and thumbnail after the server's notice,
    // then the original it asks for, which the server fetches from the host over its relay.
    const std::string hostToken = server.addDevice(kAccount, "Host", "0190f3a2-0000-7000-8000-00000000d002");
    Options thumbnails = paired();
    thumbnails.level = 2;
    ASSERT_TRUE(open(thumbnails));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const std::filesystem::path hostData = dir / "host";
    std::filesystem::create_directories(hostData);
    const std::filesystem::path shot = dir / "host-shot.jpg";
    {
        const Bytes jpeg = test::cameraJpeg();
        std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    HostDevice host(hostData, server.baseUrl(), hostToken, "0190f3a2-0000-7000-8000-00000000d002", shot.string());
    const std::string first = host.line();
    ASSERT_EQ(first.rfind("shot ", 0), 0u) << first;
    const std::string photo = first.substr(5);
    ASSERT_EQ(host.line(), "ready");
    ASSERT_TRUE(server.waitForRelay(hostToken, test::kWaitGuard));
    EXPECT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM photos WHERE uuid = '" + photo + "'") == "1" &&
               text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + photo + "'") == "1";
    }));
    RequestOriginalT ask;
    ask.uuid = photo;
    ASSERT_EQ(complete(requestMessage(ask)), Status::Ok);
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND path != '' AND photo_uuid = '" + photo + "'") == "1";
    }, 30s));
    const std::string original = text("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photo + "'");
    std::ifstream in(original, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const Bytes sent = test::cameraJpeg();
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(sent.data()), sent.size()));
    EXPECT_FALSE(server.fetchResults().empty());
}

// A device killed while its original is mid-body on the fetch-result address, then opened again on
// its folder: the server kept nothing partial, the transfer reads "Interrupted", the next fetch is
// whole.
TEST_F(SyncCore, AKilledDeviceKeepsNothingPartialAndServesAgain) {
    constexpr const char* kHostNode = "0190f3a2-0000-7000-8000-00000000d003";
    const std::string hostToken = server.addDevice(kAccount, "Host", kHostNode);
    const std::filesystem::path hostData = dir / "host";
    std::filesystem::create_directories(hostData);
    const std::filesystem::path shot = dir / "host-shot.jpg";
    const Bytes jpeg = test::cameraJpeg();
    std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::string photo;
    {
        HostDevice host(hostData, server.baseUrl(), hostToken, kHostNode, shot.string());
        const std::string first = host.line();
        ASSERT_EQ(first.rfind("shot ", 0), 0u) << first;
        photo = first.substr(5);
        ASSERT_EQ(host.line(), "ready");
        ASSERT_TRUE(server.waitForRelay(hostToken, test::kWaitGuard));
        server.addFault({.method = "POST", .path = "/api/device/fetch-result", .slowReadInterval = 50ms,
                         .slowReadBytes = 512});
        ASSERT_TRUE(server.sendText(hostToken, R"({"type":"fetch","request_id":"r1","photo_uuid":")" + photo +
                                                   R"(","kind":"original"})"));
        // Its upload under way, read by the server a little at a time.
        m_folder = hostData;
        ASSERT_TRUE(relayUploadUnderWay());
        host.kill();
    }
    server.clearFaults();
    EXPECT_TRUE(server.fetchResults().empty());  // nothing partial kept
    ASSERT_TRUE(open({server.baseUrl(), hostToken, kHostNode, "Host"}, fastTimings(), hostData));
    EXPECT_EQ(text("SELECT outcome || ' ' || reason FROM transfers WHERE direction = 'up' AND kind = 'original'"),
              "failed Interrupted");
    EXPECT_EQ(server.records(kAccount, "/photos").size(), 1u);  // one record per photo
    ASSERT_TRUE(server.waitForRelay(hostToken, test::kWaitGuard));
    ASSERT_TRUE(server.sendText(hostToken, R"({"type":"fetch","request_id":"r2","photo_uuid":")" + photo +
                                               R"(","kind":"original"})"));
    ASSERT_TRUE(server.waitForFetchResults(1, test::kWaitGuard));
    const test::FetchResult result = server.fetchResults().front();
    EXPECT_EQ(result.requestId, "r2");
    EXPECT_EQ(sha256Hex({reinterpret_cast<const uint8_t*>(result.body.data()), result.body.size()}),
              sha256Hex(jpeg.span()));
}

// A device killed while the server holds its answer to "/photos", opened again on its folder:
// the photo goes again (nothing was stamped), the server keeps one record of it, and what was
// stamped before the kill is not posted again.
TEST_F(SyncCore, AKilledDeviceSendsWhatTheServerNeverAnswered) {
    constexpr const char* kHostNode = "0190f3a2-0000-7000-8000-00000000d004";
    const std::string hostToken = server.addDevice(kAccount, "Host", kHostNode);
    const std::filesystem::path hostData = dir / "host";
    std::filesystem::create_directories(hostData);
    const std::filesystem::path shot = dir / "host-shot.jpg";
    const Bytes jpeg = test::cameraJpeg();
    std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    server.addFault({.method = "POST", .path = "/photos", .holdAnswer = true});
    std::string photo;
    {
        HostDevice host(hostData, server.baseUrl(), hostToken, kHostNode, shot.string(), "stored");
        const std::string first = host.line();
        ASSERT_EQ(first.rfind("shot ", 0), 0u) << first;
        photo = first.substr(5);
        ASSERT_TRUE(server.waitForRequestsTo("/photos", 1, test::kWaitGuard));
        host.kill();
    }
    server.clearFaults();
    server.releaseHeldAnswers();
    m_folder = hostData;
    const std::string stampedBefore = text("SELECT COUNT(*) FROM photos WHERE synced_at > 0");
    EXPECT_EQ(stampedBefore, "0");
    const size_t sessionsBefore = posts("/capture-sessions");
    server.clearRequests();
    ASSERT_TRUE(open({server.baseUrl(), hostToken, kHostNode, "Host"}, fastTimings(), hostData));
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM photos WHERE synced_at = 0") == "0" &&
               text("SELECT COUNT(*) FROM renditions WHERE synced_at = 0") == "0";
    }));
    EXPECT_EQ(server.records(kAccount, "/photos").size(), 1u);
    EXPECT_FALSE(server.requestsTo("/photos").empty());  // posted again after the kill
    EXPECT_EQ(sessionsBefore, 0u);
    EXPECT_TRUE(server.requestsTo("/capture-sessions").empty());  // the host filed no session
    EXPECT_TRUE(server.file(kAccount, photo, "original-thumbnail").has_value());
}

TEST_F(SyncCore, CounterChangesWaitAsOneJobAtTheFront) {
    ASSERT_TRUE(open(paired()));
    // Every post hangs, so the worker sits on its first job while more are queued.
    server.addFault({.method = "POST", .path = "/*", .holdAnswer = true});
    const std::string photo = shoot();
    // Everything the shot makes is in, and sync has heard it, so no job of the shot's comes later.
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "1" &&
               text("SELECT COUNT(*) FROM photo_histograms") == "1";
    }));
    ASSERT_TRUE(syncHeardEverything());
    ASSERT_TRUE(aPostArrived());
    for (int i = 0; i < 10; ++i)
        syncEnqueueJob({UploadKind::CameraCounter, String("cam-1"), 0});
    syncEnqueueJob({UploadKind::Rating, String(photo), 0});
    {
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        const auto counters = std::count_if(ctx.jobs.begin(), ctx.jobs.end(), [](const UploadJob& job) {
            return job.kind == UploadKind::CameraCounter && job.uuid == String("cam-1");
        });
        EXPECT_EQ(counters, 1);
        ASSERT_FALSE(ctx.jobs.empty());
        EXPECT_EQ(ctx.jobs.front().kind, UploadKind::CameraCounter);
        EXPECT_EQ(ctx.jobs.back().kind, UploadKind::Rating);
    }
    // A counter row changed ten times while its change waits: one change, at the front, looked up
    // when the worker comes to it.
    for (int i = 0; i < 10; ++i)
        eventPost(buildEvent(EventKind::RowUpdated, 0, 7, 0, Status::Ok, TableId::CameraSeqnums));
    ASSERT_TRUE(syncHeardEverything());
    {
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        const auto changes = std::count_if(ctx.jobs.begin(), ctx.jobs.end(), [](const UploadJob& job) {
            return job.kind == UploadKind::RowChange && job.table == TableId::CameraSeqnums && job.rowid == 7;
        });
        EXPECT_EQ(changes, 1);
        ASSERT_FALSE(ctx.jobs.empty());
        EXPECT_EQ(ctx.jobs.front().kind, UploadKind::RowChange);
        EXPECT_EQ(ctx.jobs.back().kind, UploadKind::Rating);
    }
    server.releaseHeldAnswers();
}

TEST_F(SyncCore, AResyncSendsWhatTheDroppedEventsHeldAndReportsTheNode) {
    SyncTimings timings = fastTimings();
    timings.heartbeat = passesOnlyWhenWoken().pullRelayUp;  // no report on the heartbeat's timer
    ASSERT_TRUE(open(paired(), timings));
    const std::string photo = shoot();
    ASSERT_NO_FATAL_FAILURE(sentThenMarkedUnsentUnheard());
    const size_t thumbnails = posts("/renditions");
    const size_t reports = posts("/nodes");
    eventPost(buildEvent(EventKind::Resync, 0, 0, 0, Status::Ok, TableId::None));
    EXPECT_TRUE(waitUntil([&] { return unsent() == "0"; }));
    EXPECT_EQ(posts("/renditions"), thumbnails + 1);  // each unsent row once
    EXPECT_GT(posts("/nodes"), reports);
    EXPECT_TRUE(server.file(kAccount, photo, "original-thumbnail").has_value());
}

// An attached camera's event that comes after a resync, before the worker took it up, keeps the
// reading again: the rows the dropped events held are still sent without a reopen.
TEST_F(SyncCore, AResyncThenAnAttachStillSendsWhatTheDroppedEventsHeld) {
    SyncTimings timings = fastTimings();
    timings.heartbeat = passesOnlyWhenWoken().pullRelayUp;  // no report on the heartbeat's timer
    ASSERT_TRUE(open(paired(), timings));
    shoot();
    ASSERT_NO_FATAL_FAILURE(sentThenMarkedUnsentUnheard());
    // The worker sits on a job (the node's report, its answer held) while the resync and then a
    // camera's attach come.
    server.clearRequests();
    server.addFault({.method = "POST", .path = "/*", .holdAnswer = true});
    eventPost(buildEvent(EventKind::RowUpdated, 0, 1, 0, Status::Ok, TableId::Nodes));
    ASSERT_TRUE(aPostArrived());
    eventPost(buildEvent(EventKind::Resync, 0, 0, 0, Status::Ok, TableId::None));
    eventPost(buildEvent(EventKind::Attach, 1, 0, 0, Status::Ok, TableId::None));
    ASSERT_TRUE(syncHeardEverything());
    server.clearFaults();
    server.releaseHeldAnswers();
    EXPECT_TRUE(waitUntil([&] { return unsent() == "0"; }));
}

TEST_F(SyncCore, PassesFollowTheRelayAndTheDeviceListIsReportedOnChange) {
    SyncTimings timings = fastTimings();
    timings.pullRelayUp = passesOnlyWhenWoken().pullRelayUp;  // with the relay up, passes only when asked
    server.setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(open(paired(), timings));
    // The relay down: a pass every 0.3 s.
    ASSERT_TRUE(waitUntil([&] { return passesBegun() >= 4; }));
    // It comes up: one pass at the reconnect, then none on a timer. Four node reports go by
    // (1.2 s at least, in which a relay down would bring three passes or more); one pass may begin
    // meanwhile, that of the reconnect or one the relay down began, caught before its device listing.
    server.clearRelayFault();
    ASSERT_TRUE(passesSettle());
    const size_t passes = passesBegun();
    const size_t reports = posts("/nodes");
    ASSERT_TRUE(waitUntil([&] { return posts("/nodes") >= reports + 4; }));
    EXPECT_LE(passesBegun(), passes + 1);

    // The device list: nothing said while it is listed, one warning when it is not, one line back.
    EXPECT_EQ(logged("qzsync: the account's devices"), 0u);
    server.addFault({.method = "GET", .path = "/api/devices", .status = 500});
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return logged("qzsync: the account's devices could not be listed") == 1; }));
    // Said once: a pass begun after the warning, which a second notice brings, gets past its listing.
    const size_t begun = passesBegun();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return passesPastDevices() > begun; }));
    EXPECT_EQ(logged("qzsync: the account's devices could not be listed"), 1u);
    server.clearFaults();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    EXPECT_TRUE(waitUntil([&] { return logged("qzsync: the account's devices are listed") == 1; }));
}

TEST_F(SyncCore, TheLibraryRecordsTheRelayConnectionAndAnnouncesIt) {
    const auto relay = [&] { return text("SELECT relay_connected FROM library WHERE id = 1"); };
    const auto libraryUpdates = [&] {
        const std::vector<RecordedEvent> events = recorder.events();
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& event) {
            return event.kind == EventKind::RowUpdated && event.table == TableId::Library;
        });
    };
    const Options options = paired();
    server.setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(open(options));
    // The state "on" is the one update of the row before the relay comes up.
    ASSERT_TRUE(waitUntil([&] { return state() == "on" && libraryUpdates() == 1; }));
    ASSERT_TRUE(server.waitForRequestsTo("/ws/device", 1, test::kWaitGuard));
    EXPECT_EQ(relay(), "0");

    server.clearRelayFault();
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    EXPECT_TRUE(waitUntil([&] { return relay() == "1" && libraryUpdates() == 2; }));

    // Dropped, and refused while it tries again: down until the server takes it back.
    server.setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(server.dropRelay(token));
    EXPECT_TRUE(waitUntil([&] { return relay() == "0" && libraryUpdates() == 3; }));
    server.clearRelayFault();
    EXPECT_TRUE(waitUntil([&] { return relay() == "1" && libraryUpdates() == 4; }));

    qzClose();
    EXPECT_EQ(relay(), "0");

    // A file left marked connected (a run that never closed) reads as down as soon as sync opens.
    {
        DbConnection file;
        ASSERT_TRUE(file.openFile(String((dir / "tambri_db.sqlite").string())));
        ASSERT_TRUE(file.execute(String("UPDATE library SET relay_connected = 1;")));
    }
    ASSERT_EQ(relay(), "1");
    server.setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(open(options));
    EXPECT_EQ(relay(), "0");
}

TEST_F(SyncCore, EventsKeepComingWhileTheRelaysNoticeWaitsForTheLibrary) {
    // Nothing else of sync writes meanwhile: no report on the heartbeat's timer, no timed pass.
    SyncTimings timings = passesOnlyWhenWoken();
    timings.heartbeat = timings.pullRelayUp;
    ASSERT_TRUE(open(paired(), timings));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const auto relay = [&] { return text("SELECT relay_connected FROM library WHERE id = 1"); };
    ASSERT_TRUE(waitUntil([&] { return relay() == "1"; }));
    ASSERT_TRUE(syncHeardEverything());
    ASSERT_TRUE(waitUntil(noJobsQueued));

    // Another program holds the library's write lock; the relay goes down, and its notice waits
    // to write that down.
    sqlite3* library = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "tambri_db.sqlite").c_str(), &library), SQLITE_OK);
    // The core may be writing as the lock is taken (a checkpoint, the last pass's rows): it waits
    // for the lock as the library's own connections do.
    sqlite3_busy_handler(library, dbBusyWait, nullptr);
    ASSERT_EQ(sqlite3_exec(library, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(library);
    const uint64_t waits = dbLockWaitsBegun();
    server.setRelayFault({.refuseStatus = 503});
    ASSERT_TRUE(server.dropRelay(token));
    const bool noticeWaits = waitUntil([&] { return dbLockWaitsBegun() > waits; });

    // A row change sync follows, and a marker after it, reach the host while the notice waits.
    eventPost(buildEvent(EventKind::RowUpdated, 0, 1, 0, Status::Ok, TableId::Nodes));
    eventPost(buildEvent(EventKind::Waiting, 0, 145, 0, Status::Ok, TableId::None));
    const bool delivered = recorder.waitFor(
        [](const std::vector<RecordedEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const RecordedEvent& event) {
                return event.kind == EventKind::Waiting && event.rowid == 145;
            });
        },
        std::chrono::milliseconds(dbBusyWaitMilliseconds() / 2));
    sqlite3_exec(library, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(library);
    EXPECT_TRUE(noticeWaits);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(waitUntil([&] { return relay() == "0"; }));  // written once the lock is let go
}

// A notice of the relay that comes while the one before it waits to be written into the library
// waits its turn: the library, like sync, ends saying what the last notice said.
TEST_F(SyncCore, TheRelaysNoticesReachTheLibraryInTheOrderTheyCame) {
    SyncTimings timings = passesOnlyWhenWoken();
    timings.heartbeat = timings.pullRelayUp;
    server.setRelayFault({.refuseStatus = 503});  // the relay never connects: the notices are the test's
    ASSERT_TRUE(open(paired(), timings));
    ASSERT_TRUE(syncHeardEverything());
    const auto relay = [&] { return text("SELECT relay_connected FROM library WHERE id = 1"); };
    const auto connected = [] {
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        return ctx.relayConnected;
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Another program holds the library's write lock while the relay comes up and goes down.
        sqlite3* library = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "tambri_db.sqlite").c_str(), &library), SQLITE_OK);
        sqlite3_busy_timeout(library, 5000);
        ASSERT_EQ(sqlite3_exec(library, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const size_t downs = logged("qzsync: relay WS disconnected");
        std::thread up([] { syncOnRelayState(true); });
        const bool upKept = waitUntil(connected);  // and now waits to write it
        std::thread down([] { syncOnRelayState(false); });
        const bool downTold = waitUntil([&] { return logged("qzsync: relay WS disconnected") > downs; });
        const bool upStillSaid = connected();
        sqlite3_exec(library, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(library);
        up.join();
        down.join();
        EXPECT_TRUE(upKept);
        EXPECT_TRUE(downTold);
        EXPECT_TRUE(upStillSaid) << "the later notice was kept before the one before it was written";
        EXPECT_FALSE(connected());
        EXPECT_EQ(relay(), "0");
    }
}

TEST_F(SyncCore, OpenAndCloseOverAndOver) {
    const Options options = paired();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(open(options)) << i;
        if (i % 2 == 1) {
            ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard)) << i;
        }
        qzClose();
        EXPECT_FALSE(syncIsOpen());
    }
    EXPECT_EQ(logged("qzsync: closed"), 8u);
}

TEST_F(SyncCore, CloseNeverWaitsOutATransfer) {
    // Stalls of ten minutes (the product's are 30 s and 60 s): a close that waited one out would
    // take far longer than the bound below in any build.
    constexpr auto kStall = 600s;
    static_assert(test::waitGuard(15s) < kStall / 4);
    SyncTimings timings = fastTimings();
    timings.http = {uint32_t(std::chrono::milliseconds(kStall).count()),
                    uint32_t(std::chrono::milliseconds(kStall).count())};
    ASSERT_TRUE(open(paired(), timings));
    // Every listing hangs, and so does every upload.
    server.addFault({.path = "/api/*", .silent = true});
    server.addFault({.method = "POST", .path = "/*", .silent = true});
    ASSERT_TRUE(server.waitForRequests(2, test::kWaitGuard));
    shoot();
    ASSERT_TRUE(aPostArrived());  // and hangs
    const auto start = std::chrono::steady_clock::now();
    qzClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::waitGuard(15s));  // the hanging post would stall
    EXPECT_EQ(logged("qzsync: closed"), 1u);
}

TEST_F(SyncCore, CloseNeverWaitsOutARelayUpload) {
    SyncTimings timings = fastTimings();
    timings.http = {};  // the product's 30 s and 60 s stalls
    ASSERT_TRUE(open(paired(), timings));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const std::string photo = shoot();
    // The server asks for the original and reads it a little at a time.
    server.addFault({.method = "POST", .path = "/api/device/fetch-result", .slowReadInterval = 50ms, .slowReadBytes = 64});
    ASSERT_TRUE(server.sendText(token, R"({"type":"fetch","request_id":"r1","photo_uuid":")" + photo +
                                           R"(","kind":"original"})"));
    ASSERT_TRUE(relayUploadUnderWay());
    const auto start = std::chrono::steady_clock::now();
    qzClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::waitGuard(2s));  // the slow read would take minutes
    EXPECT_TRUE(server.fetchResults().empty());  // cut, not waited out

}

// The relay serves a photo's original from its file as it is, whatever its size, reading it a piece
// at a time: a 1.2 GB original costs the process no more memory than a 20 MB one, and closing cuts
// such an upload at once. The server here counts and hashes these bodies and keeps none of them.
TEST_F(SyncCore, AHugeOriginalIsRelayedInFlatMemoryAndCloseCutsIt) {
    constexpr uint64_t kMarginBytes = uint64_t{64} << 20;  // the client's buffers, the log, the database
    constexpr uint64_t kSmallBytes = 20'000'000;
    constexpr uint64_t kLargeBytes = 1'200'000'000;
    AccountServer streaming({.streamBodyAboveBytes = uint64_t{1} << 20});
    ASSERT_TRUE(streaming.start());
    token = streaming.addDevice(kAccount, "Desk", kNode);
    ASSERT_TRUE(open({streaming.baseUrl(), token}));
    ASSERT_TRUE(streaming.waitForRelay(token, test::kWaitGuard));
    const std::string small = shoot();
    const std::string large = shoot();
    ASSERT_NE(small, large);
    // Each original grows in place to its size, sparse, the camera's JPEG at its head.
    const auto grow = [&](const std::string& photo, uint64_t bytes) {
        const std::string path =
            text("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photo + "'");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0) << path;
        return path;
    };
    const std::string largePath = grow(large, kLargeBytes);
    const std::string smallPath = grow(small, kSmallBytes);
    auto largeSha = std::async(std::launch::async, [&] { return sha256HexOfFile(largePath); });
    const std::string smallSha = sha256HexOfFile(smallPath);

    const auto fetch = [&](const std::string& requestId, const std::string& photo) {
        return streaming.sendText(token, R"({"type":"fetch","request_id":")" + requestId + R"(","photo_uuid":")" +
                                             photo + R"(","kind":"original"})");
    };
    ASSERT_TRUE(fetch("r-small", small));
    ASSERT_TRUE(streaming.waitForFetchResults(1, 120s));
    const uint64_t smallPeak = test::peakResidentBytes();
    ASSERT_TRUE(fetch("r-large", large));
    ASSERT_TRUE(streaming.waitForFetchResults(2, 600s));
    const uint64_t largePeak = test::peakResidentBytes();
    const std::vector<test::FetchResult> results = streaming.fetchResults();
    EXPECT_EQ(results[0].requestId, "r-small");
    EXPECT_EQ(results[0].error, "");
    EXPECT_EQ(results[0].bodySize, kSmallBytes);
    EXPECT_EQ(results[0].bodySha256, smallSha);
    EXPECT_EQ(results[1].requestId, "r-large");
    EXPECT_EQ(results[1].error, "");
    EXPECT_EQ(results[1].bodySize, kLargeBytes);
    EXPECT_EQ(results[1].bodySha256, largeSha.get());
    std::printf("peak resident memory: %llu MiB after relaying 20 MB, %llu MiB after 1.2 GB\n",
                static_cast<unsigned long long>(smallPeak >> 20), static_cast<unsigned long long>(largePeak >> 20));
    if (test::memoryIsOurs()) {
        EXPECT_LT(largePeak, smallPeak + kMarginBytes);
    }

    // Asked again, with the server reading a little at a time: closing cuts the upload.
    streaming.addFault({.method = "POST", .path = "/api/device/fetch-result", .slowReadInterval = 50ms,
                        .slowReadBytes = 4096});
    ASSERT_TRUE(fetch("r-again", large));
    ASSERT_TRUE(waitUntil([&] { return streaming.headsReadTo("/api/device/fetch-result") == 3; }));
    ASSERT_EQ(streaming.fetchResults().size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    qzClose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::waitGuard(1s));  // the slow read would take hours
    EXPECT_EQ(streaming.fetchResults().size(), 2u);  // cut, not waited out
    // Nothing of this device's goes with the cut: the original stays whole and recorded, and the
    // upload never reads as arrived.
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(largePath, error), kLargeBytes);
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + large + "'"), "1");
    EXPECT_EQ(text("SELECT outcome FROM transfers WHERE photo_uuid = '" + large +
                   "' AND direction = 'up' ORDER BY rowid DESC LIMIT 1"),
              "failed");
}

// The relay asked for a file while another program holds the library's write lock: the handler
// waits for the lock, and closing does not wait with it, nor with the sync threads' waits (a lock
// wait is five seconds). The lock is let go once the relay is closed, for the writes of closing.
TEST_F(SyncCore, CloseNeverWaitsForALockTheRelayWaitsOn) {
    ASSERT_TRUE(open(paired(), fastTimings()));
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    const std::string photo = shoot();
    ASSERT_TRUE(passesSettle(1));  // the sync threads quiet, the relay's is the wait to come
    DbConnection holder;
    ASSERT_TRUE(holder.openFile(String((dir / "tambri_db.sqlite").string())));
    ASSERT_TRUE(holder.execute(String("BEGIN IMMEDIATE;")));
    const uint64_t waits = dbLockWaitsBegun();
    ASSERT_TRUE(server.sendText(token, R"({"type":"fetch","request_id":"r1","photo_uuid":")" + photo +
                                           R"(","kind":"original"})"));
    EXPECT_TRUE(waitUntil([&] { return dbLockWaitsBegun() > waits; })) << "the relay waits for the lock";
    std::thread letGo([&] {
        waitUntil([&] { return logged("qzsync: relay WS disconnected") > 0; }, 30s);
        holder.execute(String("ROLLBACK;"));
    });
    const auto start = std::chrono::steady_clock::now();
    qzClose();
    const auto took = std::chrono::steady_clock::now() - start;
    letGo.join();
    EXPECT_LT(took, 2s) << "a lock wait of the relay held closing up";
    EXPECT_EQ(logged("qzsync: closed"), 1u);
}

// Large originals pulled one after another cost the same memory however many there are: each is
// written to the disk and its copies are made from the file, one at a time.
TEST_F(SyncCore, ManyLargeOriginalsArePulledInFlatMemory) {
    // Under AddressSanitizer the memory is not ours to bound and 2 GiB takes most of an hour on a
    // busy machine: a tenth still streams every file and makes its copies one at a time.
    constexpr int kOriginals = test::memoryIsOurs() ? 200 : 20;
    constexpr uint64_t kOriginalBytes = 10u << 20;
    const auto original = std::make_shared<const std::string>(test::largeJpeg(3000, 2000, kOriginalBytes));
    test::listOriginals(server, kAccount, kOriginals, original);
    Options options = paired();
    options.level = 4;  // originals
    const uint64_t before = test::restartPeakResident();
    ASSERT_TRUE(open(options));
    const std::string all = std::to_string(kOriginals);
    ASSERT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == all &&
                   text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == all &&
                   text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'") == all;
        },
        600s));
    // 2 GiB went through (a tenth of it under AddressSanitizer); the server here holds the original
    // once and sends a copy of it at a time.
    const uint64_t peak = test::peakResidentBytes();
    std::printf("peak resident memory after %d originals of %llu bytes: %llu MiB, %llu MiB held before\n", kOriginals,
                static_cast<unsigned long long>(original->size()), static_cast<unsigned long long>(peak >> 20),
                static_cast<unsigned long long>(before >> 20));
    if (test::memoryIsOurs()) {
        EXPECT_LT(peak - before, uint64_t{320} << 20);
    }
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions_to_derive"), "0");
}

// One original of a page the server sends too large for this device, announced, counted past the
// room while it comes without a length, or larger than its listing said: it is shown failed with
// the cause, and the pull moves on to keep every other one. The photo folder is a small disk of the
// test's own (the test runs again in a namespace of its own where it can mount one).
struct TooLarge {
    const char* name;
    bool chunked;
    uint64_t servedBytes;
    uint64_t listedBytes;  // 0: not listed
    const char* cause;
};

class SyncCoreTooLarge : public SyncCore, public testing::WithParamInterface<TooLarge> {
protected:
    // Room for the page's small photos, not for 256 MiB more.
    test::PhotoDisk disk{"QZ_TEST_SYNC_PHOTO_DISK", "160m"};
};

constexpr uint64_t kMiB = uint64_t{1} << 20;
INSTANTIATE_TEST_SUITE_P(
    Causes, SyncCoreTooLarge,
    testing::Values(
        TooLarge{"announced", false, uint64_t{2} << 30, 0, "The server sent a file larger than the photo folder has room for"},
        TooLarge{"chunked", true, 256 * kMiB, 0, "The server sent a file larger than the photo folder has room for"},
        TooLarge{"listed", false, 4 * kMiB, 1 * kMiB, "The server sent a file larger than it said"}),
    [](const testing::TestParamInfo<TooLarge>& param) { return std::string(param.param.name); });

TEST_P(SyncCoreTooLarge, AnOriginalTooLargeFailsWithItsCauseAndThePageIsKept) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(disk.mount(dir / "Photos"));
    constexpr int kPhotos = 600;
    const TooLarge& c = GetParam();
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240));
    const std::vector<std::string> uuids = test::listOriginals(server, kAccount, kPhotos, original);
    const std::string bad = uuids[kPhotos / 2];
    server.putGeneratedFile(kAccount, bad, "original",
                            {.head = *original, .bytes = c.servedBytes, .chunked = c.chunked});
    for (const std::string& record : server.records(kAccount, "/photos")) {
        if (c.listedBytes != 0 && record.find(bad) != std::string::npos) {
            ASSERT_TRUE(server.putRecord(kAccount, "/photos",
                                         "{\"byte_size\":" + std::to_string(c.listedBytes) + "," + record.substr(1)));
        }
    }
    Options options = paired();
    options.level = 4;  // originals
    ASSERT_TRUE(open(options));
    const std::string failedReason =
        "SELECT reason FROM transfers WHERE photo_uuid = '" + bad + "' AND kind = 'original' AND outcome = 'failed'";
    ASSERT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == std::to_string(kPhotos - 1) &&
                   !text(failedReason).empty();
        },
        300s));
    EXPECT_EQ(text(failedReason), c.cause);
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + bad + "' AND kind = 'original'"), "0");
    qzClose();
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(dir.str())))
        leftovers += entry.path().extension() == ".part";
    EXPECT_EQ(leftovers, 0u) << "a partial file outlived its failure";
}

// An original (and its thumbnail, where the server holds one) that the photo folder kept out, full
// or read-only: the transfers show the cause, the host hears the folder's problem and no other,
// nothing partial or unrecorded is left, and once the folder takes files again the files arrive
// within seconds, without another ask, rather than after their pause of minutes or the puller's
// timer. The photo folder is a small disk of the test's own.
struct KeptOut {
    const char* name;
    FolderProblem problem;
    bool thumbnail;     // the server holds one
    const char* cause;  // on the original's transfer
};

class SyncCoreKeptOut : public SyncCore, public testing::WithParamInterface<KeptOut> {
protected:
    // Room for the photo and the 64 MiB kept for tethered frames.
    test::PhotoDisk disk{"QZ_TEST_SYNC_PHOTO_DISK", "96m"};

    // Opens the core pulling originals, with no pass on a timer; then the folder stops taking
    // files before the account holds a photo (with a thumbnail when the case has one) to pull,
    // and a notice brings the pass. The photo's uuid.
    std::string listWhileKeptOut(Options& options, SyncTimings& timings) {
        EXPECT_TRUE(disk.mount(dir / "Photos"));
        timings = passesOnlyWhenWoken();
        options = paired();
        options.level = 4;  // originals
        EXPECT_TRUE(open(options, timings));
        EXPECT_TRUE(passesSettle(1));
        keepOut();
        const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240));
        const std::string photo = test::listOriginals(server, kAccount, 1, original).front();
        if (GetParam().thumbnail)
            server.putFile(kAccount, photo, "original-thumbnail", test::largeJpeg(160, 120));
        EXPECT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        return photo;
    }

    void keepOut() {
        if (GetParam().problem == FolderProblem::Full)
            disk.fill();
        else
            ASSERT_TRUE(disk.setReadOnly(true));
    }
    void takeFilesAgain() {
        if (GetParam().problem == FolderProblem::Full)
            disk.empty();
        else
            ASSERT_TRUE(disk.setReadOnly(false));
    }
    // The photo folder events the host received, in order.
    std::vector<RecordedEvent> folderEvents() const {
        std::vector<RecordedEvent> events;
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder)
                events.push_back(event);
        return events;
    }
    // The last photo folder event the host received says the problem of the disk's folder.
    bool hostHears(FolderProblem problem) {
        return waitUntil([&] {
            const std::vector<RecordedEvent> events = folderEvents();
            return !events.empty() && events.back().problem == problem && events.back().text == disk.folder().string();
        });
    }
    size_t partialFiles() const {
        size_t found = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(disk.folder(), error))
            found += entry.path().extension() == ".part";
        return found;
    }
    // Rendition rows of the photo whose file is not there.
    size_t rowsWithoutFile(const std::string& photo) const {
        std::istringstream paths(
            text("SELECT group_concat(path, char(10)) FROM renditions WHERE photo_uuid = '" + photo + "'"));
        size_t missing = 0;
        for (std::string path; std::getline(paths, path);)
            missing += !std::filesystem::exists(path);
        return missing;
    }
};

constexpr const char* kNoRoomCause = "The server sent a file larger than the photo folder has room for";
constexpr const char* kWriteCause = "The file could not be written to this disk";
INSTANTIATE_TEST_SUITE_P(Folders, SyncCoreKeptOut,
                         testing::Values(KeptOut{"full", FolderProblem::Full, true, kNoRoomCause},
                                         KeptOut{"full_original_only", FolderProblem::Full, false, kNoRoomCause},
                                         KeptOut{"read_only", FolderProblem::ReadOnly, true, kWriteCause}),
                         [](const testing::TestParamInfo<KeptOut>& param) { return std::string(param.param.name); });

TEST_P(SyncCoreKeptOut, WhatTheFolderKeptOutArrivesOnceItTakesFilesWithoutAnotherAsk) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    const KeptOut& c = GetParam();
    Options options;
    SyncTimings timings;
    const std::string photo = listWhileKeptOut(options, timings);
    const auto transfer = [&](const char* kind, const char* column) {
        return text("SELECT " + std::string(column) + " FROM transfers WHERE photo_uuid = '" + photo +
                    "' AND kind = '" + kind + "' AND direction = 'down'");
    };
    // The pass is done with the photo: its thumbnail failed where the server has one, its original
    // failed, and the attempt is recorded, which the pull does once the original's fetch has
    // cleared what it wrote.
    const std::string attempt = "SELECT outcome FROM pull_wanted WHERE photo_uuid = '" + photo + "'";
    ASSERT_TRUE(waitUntil(
        [&] {
            return (!c.thumbnail || transfer("thumbnail", "outcome") == "failed") &&
                   transfer("original", "outcome") == "failed" && text(attempt) == "failed";
        },
        60s));
    EXPECT_EQ(transfer("original", "reason"), c.cause);
    if (c.thumbnail) {
        EXPECT_EQ(transfer("thumbnail", "reason"), kWriteCause);
    }
    EXPECT_TRUE(hostHears(c.problem));
    EXPECT_EQ(partialFiles(), 0u) << "a partial file outlived its failure";
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + photo + "'"), "0");

    takeFilesAgain();
    const auto held = [&](const char* kind) {
        return text("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + photo + "' AND kind = '" + kind + "'") ==
               "1";
    };
    // The watch looks again every second; the pause the failures began is five minutes, which the
    // guard stays far below in any build.
    static_assert(test::waitGuard(test::kWaitGuard) < 5min / 2);
    EXPECT_TRUE(waitUntil([&] {
        return held("original") && held("original-thumbnail") &&
               (!c.thumbnail || transfer("thumbnail", "outcome") == "done");
    })) << "the kept-out files waited for their pause";
    if (c.thumbnail) {
        EXPECT_EQ(transfer("thumbnail", "outcome"), "done") << "the server's thumbnail was not fetched again";
    }
    EXPECT_TRUE(hostHears(FolderProblem::None));
    for (const RecordedEvent& event : folderEvents())
        EXPECT_TRUE(event.problem == FolderProblem::None || event.problem == c.problem)
            << "the host heard the folder is " << folderProblemText(event.problem);
    EXPECT_EQ(rowsWithoutFile(photo), 0u);
    EXPECT_EQ(partialFiles(), 0u);
}

// An original the read-only photo folder kept out before the core closed: at the next opening,
// with the folder writable again, it arrives in the first pass rather than after its pause of
// minutes or the puller's timer.
TEST_P(SyncCoreKeptOut, WhatTheFolderKeptOutBeforeAClosingArrivesAtTheNextOpening) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    Options options;
    SyncTimings timings;
    const std::string photo = listWhileKeptOut(options, timings);
    const std::string failed =
        "SELECT COUNT(*) FROM transfers WHERE photo_uuid = '" + photo + "' AND outcome = 'failed' AND kind = 'original'";
    ASSERT_TRUE(waitUntil([&] { return text(failed) == "1"; }, 60s));
    qzClose();

    takeFilesAgain();
    ASSERT_TRUE(open(options, timings));
    const auto held = [&](const char* kind) {
        return text("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + photo + "' AND kind = '" + kind + "'") ==
               "1";
    };
    EXPECT_TRUE(waitUntil([&] { return held("original") && held("original-thumbnail"); }))
        << "what the folder kept out waited for its pause";
    EXPECT_EQ(rowsWithoutFile(photo), 0u);
    EXPECT_EQ(partialFiles(), 0u);
}

// At the thumbnails level: a server thumbnail the read-only photo folder kept out before the core
// closed arrives in the first pass of the next opening, not after its pause.
TEST_F(SyncCore, AThumbnailTheFolderKeptOutBeforeAClosingArrivesAtTheNextOpening) {
    test::PhotoDisk disk{"QZ_TEST_SYNC_THUMBNAIL_DISK", "96m"};
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(disk.mount(dir / "Photos"));
    const SyncTimings timings = passesOnlyWhenWoken();
    Options options = paired();
    options.level = 2;  // thumbnails
    ASSERT_TRUE(open(options, timings));
    ASSERT_TRUE(passesSettle(1));
    ASSERT_TRUE(disk.setReadOnly(true));
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240));
    const std::string photo = test::listOriginals(server, kAccount, 1, original).front();
    server.putFile(kAccount, photo, "original-thumbnail", test::largeJpeg(160, 120));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    const std::string failed = "SELECT COUNT(*) FROM transfers WHERE photo_uuid = '" + photo +
                               "' AND outcome = 'failed' AND kind = 'thumbnail'";
    ASSERT_TRUE(waitUntil([&] { return text(failed) == "1"; }, 60s));
    qzClose();

    ASSERT_TRUE(disk.setReadOnly(false));
    ASSERT_TRUE(open(options, timings));
    EXPECT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + photo +
                        "' AND kind = 'original-thumbnail'") == "1";
        }))
        << "the thumbnail waited for its pause";
}

// The data folder, a small disk of the test's own that holds the photo folder too, full while an
// original is pulled: the host hears it, no file of the photo folder lies without its row, and once
// the folder has room the original arrives within seconds, long before the puller's timer would
// bring a pass, and the host hears that the folder takes files again.
TEST_F(SyncCore, AnOriginalTheDataFolderKeptOutArrivesOnceItHasRoom) {
    // Room, once emptied, for the library, the photo and the 64 MiB kept for tethered frames.
    test::PhotoDisk data{"QZ_TEST_SYNC_DATA_DISK", "96m"};
    if (!data.inChild())
        return data.runTestInChild(dir / "child.txt");
    const std::filesystem::path library = dir / "library";
    ASSERT_TRUE(data.mount(library));
    const SyncTimings timings = passesOnlyWhenWoken();
    Options options = paired();
    options.level = 4;  // originals
    ASSERT_TRUE(open(options, timings, library));
    ASSERT_TRUE(passesSettle(1));
    data.fill();
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240));
    const std::string photo = test::listOriginals(server, kAccount, 1, original).front();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    const auto lastDataEvent = [&] {
        std::optional<RecordedEvent> last;
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::DataFolder)
                last = event;
        return last;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<RecordedEvent> event = lastDataEvent();
            return event && event->problem == FolderProblem::Full && event->text == library.string();
        },
        60s));
    // Every file the pull left in the photo folder is a file of the library.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library / "Photos", error)) {
        if (!entry.is_regular_file() || entry.path().filename() == kFolderMarkerName)
            continue;
        EXPECT_NE(entry.path().extension(), ".part");
        EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE path = '" + entry.path().string() + "'"), "1")
            << entry.path() << " lies without its row";
    }

    data.empty();
    // The folder watch tells the host and wakes the puller; the pull commits on its own thread, so
    // the row may come before the host has the event: each is waited for.
    const auto kept = [&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photo + "'") == "1";
    };
    const auto takesFiles = [&] {
        const std::optional<RecordedEvent> event = lastDataEvent();
        return event && event->problem == FolderProblem::None && event->text == library.string();
    };
    EXPECT_TRUE(waitUntil([&] { return kept() && takesFiles(); }));
    EXPECT_TRUE(kept()) << "the original waited for the puller's timer";
    EXPECT_TRUE(takesFiles()) << "the host never heard the data folder takes files again";
}

// An original the user asks for is fetched in a pass started at once, not at the puller's timer
// (a minute in the product with the relay up).
TEST_F(SyncCore, AnAskedOriginalIsFetchedAtOnceNotAtThePullersTimer) {
    const SyncTimings timings = passesOnlyWhenWoken();
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240));
    const std::string photo = test::listOriginals(server, kAccount, 1, original).front();
    Options options = paired();
    options.level = 1;  // the library's rows: no original comes unasked
    ASSERT_TRUE(open(options, timings));
    // The relay's connect brings the pass that starts the listing; a notice brings the next, which
    // records the photo.
    ASSERT_TRUE(passesSettle(1));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM photos WHERE uuid = '" + photo + "'") == "1"; }));
    ASSERT_TRUE(passesSettle(2));
    RequestOriginalT ask;
    ask.uuid = photo;
    ASSERT_EQ(complete(requestMessage(ask)), Status::Ok);
    EXPECT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + photo + "'") ==
                   "1";
        }))
        << "the ask waited for the puller's timer";
}

// A server that sends an original at full speed and then trickles holds the pull no longer than a
// pace window after the trickle starts (the window is 60 s in the product, 3 s here): the
// download is cut, and the next original is kept meanwhile.
TEST_F(SyncCore, ABurstThenATrickleIsCutAPaceWindowAfterTheTrickleStarts) {
    constexpr auto kPaceWindow = 3s;
    // A pace averaged from the first byte would hold the trickle until the stall rule ends it, two
    // minutes here: far beyond the bound below in any build.
    constexpr auto kStall = 120s;
    static_assert(test::waitGuard(kPaceWindow * 3 / 2) < kStall / 4);
    SyncTimings timings = fastTimings();
    timings.http.paceAfterMs = std::chrono::milliseconds(kPaceWindow).count();
    timings.http.getStallMs = std::chrono::milliseconds(kStall).count();
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 2u << 20));
    const std::vector<std::string> uuids = test::listOriginals(server, kAccount, 2, original);
    const std::string trickled = "/photos/" + uuids[0] + "/download";
    server.addFault({.method = "GET", .path = trickled, .times = 1, .trickleInterval = 1s, .trickleBytes = 20,
                     .burstBytes = 1u << 20});
    Options options = paired();
    options.level = 4;
    ASSERT_TRUE(open(options, timings));
    ASSERT_TRUE(waitUntil([&] { return logged("less than 2048 bytes a second") > 0; }, 60s)) << logText();
    const auto cut = std::chrono::steady_clock::now();
    const std::vector<test::RecordedRequest> asked = server.requestsTo(trickled);
    ASSERT_FALSE(asked.empty());
    // The burst goes out as the request is read: the trickle starts then.
    const auto held = cut - asked.front().receivedAt;
    std::printf("a burst then a trickle was cut after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
    EXPECT_LT(held, test::waitGuard(kPaceWindow * 3 / 2)) << "a pace averaged from the first byte waits for the stall";
    EXPECT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuids[1] + "'") ==
               "1";
    }));
}

// A large original streams to the disk: the core holds no more memory for it than for a small one,
// and a close in the middle of the next one returns within a second.
TEST_F(SyncCore, AHugeOriginalIsPulledInFlatMemoryAndACloseCutsTheNext) {
    constexpr uint64_t kMarginBytes = uint64_t{64} << 20;  // buffers, the page cache's map of the head
    // A tenth under AddressSanitizer, whose memory is not ours to bound: the close still cuts a file
    // in the middle, without most of an hour of streaming on a busy machine.
    constexpr uint64_t kHugeBytes = test::memoryIsOurs() ? 1'200'000'000 : 120'000'000;
    const std::string head = test::largeJpeg(64, 48);
    const std::vector<std::string> uuids =
        test::listOriginals(server, kAccount, 3, std::make_shared<const std::string>(head));
    server.putGeneratedFile(kAccount, uuids[0], "original", {.head = head, .bytes = 20'000'000});
    server.putGeneratedFile(kAccount, uuids[1], "original", {.head = head, .bytes = kHugeBytes});
    server.putGeneratedFile(kAccount, uuids[2], "original", {.head = head, .bytes = kHugeBytes});
    Options options = paired();
    options.level = 4;
    ASSERT_TRUE(open(options));
    const auto kept = [&](const std::string& uuid) {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'") == "1";
    };
    ASSERT_TRUE(waitUntil([&] { return kept(uuids[0]); }, 120s));
    const uint64_t small = test::peakResidentBytes();
    // 1.2 GB through the debug build's server and hashes ran past five minutes on two busy cores.
    ASSERT_TRUE(waitUntil([&] { return kept(uuids[1]); }, 600s));
    const uint64_t large = test::peakResidentBytes();
    std::printf("peak resident memory: %llu MiB after 20 MB, %llu MiB after %llu MB\n",
                static_cast<unsigned long long>(small >> 20), static_cast<unsigned long long>(large >> 20),
                static_cast<unsigned long long>(kHugeBytes / 1'000'000));
    if (test::memoryIsOurs()) {
        EXPECT_LT(large, small + kMarginBytes);
    }

    // The third is on its way: a part file of it has grown past 64 MiB.
    const auto partialBytes = [&] {
        uint64_t bytes = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "Photos", error))
            if (entry.path().extension() == ".part")
                bytes = std::max<uint64_t>(bytes, entry.file_size(error));
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return partialBytes() > kMarginBytes; }, 120s));
    const auto start = std::chrono::steady_clock::now();
    qzClose();
    const auto took = std::chrono::steady_clock::now() - start;
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::printf("closing during a 1.2 GB pull took %lld ms\n", static_cast<long long>(tookMs));
    EXPECT_LT(took, test::waitGuard(1s));
    EXPECT_FALSE(kept(uuids[2]));
    EXPECT_EQ(partialBytes(), 0u) << "the cut download left its part file";

    // The cut original is not given up: the next open pulls it whole without a second ask (the
    // server now sends it smaller, to keep the test short).
    EXPECT_EQ(text("SELECT COUNT(*) FROM transfers WHERE photo_uuid = '" + uuids[2] + "' AND outcome = 'failed'"), "0");
    server.putGeneratedFile(kAccount, uuids[2], "original", {.head = head, .bytes = 20'000'000});
    ASSERT_TRUE(open(options));
    EXPECT_TRUE(waitUntil([&] { return kept(uuids[2]); }, 120s)) << "the original cut by closing was lost";
}

}  // namespace
}  // namespace qz
