// Copies from the server this device cannot keep, through qzlib.h against the loopback account
// server: each is asked for once per pause however many passes run, its transfer shows it failed
// with the reason, the thumbnail backfill passes it over, and once its pause is over a good copy
// lands and its record goes. Passes run every few hundred milliseconds through the test hook.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzlib.h"
#include "support/account_server.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/listed_originals.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "sync/qzsync_context.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccount = "account-1";
constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000e001";
constexpr int kPhotos = 100;
constexpr size_t kPasses = 8;
constexpr const char* kNotAPicture = "The server sent a file that is not a picture";

struct Case {
    const char* name;
    int32_t level;              // 2 thumbnails, 3 display
    const char* junkKind;       // the rendition kind the server serves as junk
    const char* route;          // the GET path's start for that kind, the photo's uuid after it
    const char* routeEnd;       // and after the uuid
    const char* transferKind;   // as the transfers table names it
    const char* warning;        // the line logged for each refused copy
};

const Case kCases[] = {
    {"thumbnail", 2, "original-thumbnail", "/thumbnails/", "", "thumbnail", "qzsync/pull: the server's original-thumbnail"},
    {"display", 3, "original-display", "/photos/", "/renditions/original-display", "display",
     "qzsync/pull: the server's original-display"},
};

class RenditionPause : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { qzClose(); }

    bool open(int32_t level) {
        SyncTimings timings;
        timings.heartbeat = 400ms;
        timings.pullRelayUp = 200ms;
        timings.pullRelayDown = 200ms;
        timings.http = {20'000, 20'000};
        timings.ws = {60'000, 100, 100, 800, 1'000};
        syncSetTimingsForTests(timings);
        token = server.addDevice(kAccount, "Desk", kNode);
        const std::string url = server.baseUrl();
        const std::string data = dir.str();
        const std::string photos = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.logCallback = logLine;
        options.logContext = this;
        options.eventCallback = test::EventRecorder::cCallback;
        options.eventContext = &recorder;
        options.transportFlags = 2;
        options.serverUrl = url.c_str();
        options.token = token.c_str();
        options.nodeUuid = kNode;
        options.deviceName = "Desk";
        options.serverLetter = "";
        options.accountId = "";
        options.syncLevel = level;
        return qzOpen(&options);
    }
    static void logLine(void* context, QzLogLevel, int64_t, int32_t, const char* text) {
        auto* test = static_cast<RenditionPause*>(context);
        std::lock_guard lock(test->logMutex);
        test->logLines.emplace_back(text);
    }
    size_t logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return size_t(std::count_if(logLines.begin(), logLines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    std::filesystem::path library() const { return dir / "tambri_db.sqlite"; }
    std::string text(const std::string& sql) const { return test::firstText(library(), sql); }
    // Writes to the library the core holds open, as another process would.
    bool write(const std::string& sql) const {
        sqlite3* db = nullptr;
        bool done = sqlite3_open_v2(library().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_busy_timeout(db, 10'000) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = test::kWaitGuard) {
        return test::waitUntil(done, guard, [] { qzUpdate(5); });
    }
    // Every pass lists the account's devices first, then the capture sessions.
    size_t passesDone() { return server.requestsTo("/api/capture-sessions").size(); }
    bool morePasses(size_t count) {
        const size_t from = passesDone();
        return waitUntil([&] { return passesDone() >= from + count; });
    }
    // GETs of the case's copy, by photo.
    std::map<std::string, size_t> copyGets(const Case& c) {
        std::map<std::string, size_t> gets;
        const std::string route = c.route, end = c.routeEnd;
        for (const test::RecordedRequest& request : server.requests()) {
            const std::string& path = request.path;
            if (request.method != "GET" || path.rfind(route, 0) != 0 || path.size() < route.size() + end.size() ||
                path.compare(path.size() - end.size(), end.size(), end) != 0)
                continue;
            ++gets[path.substr(route.size(), path.size() - route.size() - end.size())];
        }
        return gets;
    }
    static size_t total(const std::map<std::string, size_t>& gets) {
        size_t sum = 0;
        for (const auto& [photo, count] : gets)
            sum += count;
        return sum;
    }

    test::TempDir dir;
    test::EventRecorder recorder;
    test::AccountServer server;
    std::string token;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_P(RenditionPause, ACopyThatCannotBeKeptIsAskedForOncePerPauseAndLandsOnceDue) {
    const Case& c = GetParam();
    const auto picture = std::make_shared<const std::string>(test::largeJpeg(160, 120));
    const auto junk = std::make_shared<const std::string>("<html>not found</html>");
    std::vector<std::string> uuids = test::listOriginals(server, kAccount, kPhotos + 1, picture);
    // The newest photo's thumbnail is not on the server yet: the backfill must reach it past the
    // waiting ones, which are older, and at each pass pass over its own copy that waits.
    const std::string late = uuids.back();
    uuids.pop_back();
    const bool displayJunk = c.junkKind == std::string("original-display");
    server.putFile(kAccount, late, "original-display", displayJunk ? junk : picture);
    const std::string notLate = " AND photo_uuid != '" + late + "'";
    for (const std::string& uuid : uuids) {
        server.putFile(kAccount, uuid, "original-thumbnail", c.junkKind == std::string("original-thumbnail") ? junk : picture);
        server.putFile(kAccount, uuid, "original-display", c.junkKind == std::string("original-display") ? junk : picture);
    }
    ASSERT_TRUE(open(c.level));
    const std::string all = std::to_string(kPhotos);
    ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM photos") == std::to_string(kPhotos + 1); }));
    ASSERT_TRUE(morePasses(kPasses));

    // Each photo's copy was asked for once over all those passes; the backfill took none again,
    // and reached the late photo behind them at each pass.
    std::map<std::string, size_t> gets = copyGets(c);
    const size_t lateGets = server.requestsTo("/thumbnails/" + late).size();
    if (displayJunk) {
        EXPECT_EQ(gets[late], size_t(1));
    }
    gets.erase(late);
    // Not there yet: asked a few seconds apart at first, never failed for it.
    EXPECT_GE(lateGets, size_t(1));
    EXPECT_LE(lateGets, size_t(3));
    EXPECT_EQ(text("SELECT COUNT(*) FROM rendition_failures WHERE kind = 'original-thumbnail' AND photo_uuid = '" + late + "'"), "0");
    server.putFile(kAccount, late, "original-thumbnail", picture);
    ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1 WHERE kind = 'original-thumbnail' AND photo_uuid = '" + late + "'"));
    EXPECT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + late +
                    "'") == "1";
    }));
    EXPECT_EQ(gets.size(), size_t(kPhotos));
    EXPECT_EQ(total(gets), size_t(kPhotos));
    EXPECT_EQ(logged(c.warning), size_t(kPhotos + (displayJunk ? 1 : 0)));
    EXPECT_EQ(text(std::string("SELECT COUNT(*) FROM transfers WHERE kind = '") + c.transferKind +
                   "' AND direction = 'down' AND outcome = 'failed' AND reason = '" + kNotAPicture + "'" + notLate),
              all);
    EXPECT_EQ(text(std::string("SELECT COUNT(*) FROM transfer_activity WHERE down_") + c.transferKind +
                   " = 'failed' AND down_" + c.transferKind + "_why = '" + kNotAPicture + "'" + notLate),
              all);
    EXPECT_EQ(text(std::string("SELECT COUNT(*) FROM rendition_failures WHERE kind = '") + c.junkKind +
                   "' AND attempts = 1 AND due_at - failed_at = 300000000" + notLate),
              all);
    EXPECT_EQ(text(std::string("SELECT COUNT(*) FROM renditions WHERE kind = '") + c.junkKind +
                   "' AND photo_uuid != '" + late + "'"),
              "0");
    if (std::string(c.junkKind) != "original-thumbnail")
        return;  // a display copy comes again through a display ask or its photo listed again

    // The server mends its thumbnails and the pauses are over: each lands, asked for once more.
    for (const std::string& uuid : uuids)
        server.putFile(kAccount, uuid, "original-thumbnail", picture);
    ASSERT_TRUE(write("UPDATE rendition_failures SET due_at = failed_at"));
    ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1"));
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'") ==
                   std::to_string(kPhotos + 1) &&
               text("SELECT COUNT(*) FROM rendition_failures") == "0";
    }));
    ASSERT_TRUE(morePasses(2));
    gets = copyGets(c);
    gets.erase(late);
    EXPECT_EQ(total(gets), size_t(2 * kPhotos));
    EXPECT_TRUE(std::all_of(gets.begin(), gets.end(), [](const auto& entry) { return entry.second == 2; }));
    EXPECT_EQ(text("SELECT COUNT(*) FROM transfers WHERE kind = 'thumbnail' AND outcome = 'done'"),
              std::to_string(kPhotos + 1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenditionPause, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz
