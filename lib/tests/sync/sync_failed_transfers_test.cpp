// One photo whose transfer fails never stops the rest, whatever the way it fails, through qzlib.h
// against the loopback account server: a body the server breaks off on every try (closed short,
// announced at 2 GiB, reset; an original or a thumbnail), a copy far larger than a copy can be
// (announced or streamed), an original larger than the photo folder's free room. The photo folder is a disk of the test's own
// with room for a 2 GiB file; the test runs again in a namespace of its own where it can mount one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "folder/qzfolder_check.h"
#include "qzlib.h"
#include "support/account_server.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/listed_originals.h"
#include "support/photo_disk.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_http.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::AccountServer;
using test::GeneratedFile;
using test::RecordedEvent;

constexpr const char* kAccount = "account-1";
constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000d111";
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Half the photos are pulled before the bad one is listed, for the memory those cost; then the bad
// one and the other half, all in one page. (300 rather than the 600 of a larger account: the same
// rules in half the time.)
constexpr int kPhotos = 300;
constexpr int kBefore = kPhotos / 2;

constexpr const char* kCutReason = "The server stopped sending the file";
constexpr const char* kCopyTooLargeReason = "The server sent a copy larger than any copy can be";
constexpr const char* kNoRoomReason = "The server sent a file larger than the photo folder has room for";

struct BadTransfer {
    const char* name;
    int32_t level;          // the sync level pulled at: 2 thumbnails, 3 display copies, 4 originals
    const char* kind;       // the bad file's rendition kind
    GeneratedFile file;     // how the server sends it; its head is a picture
    const char* reason;     // on its failed transfer
};

void PrintTo(const BadTransfer& c, std::ostream* out) { *out << c.name; }

// The file the level keeps of every photo, counted as kept.
const char* keptKind(int32_t level) {
    return level == 4 ? "original" : level == 3 ? "original-display" : "original-thumbnail";
}
const char* transferKind(const std::string& kind) {
    return kind == "original" ? "original" : kind == "original-display" ? "display" : "thumbnail";
}
std::string filePath(const std::string& kind, const std::string& photo) {
    if (kind == "original")
        return "/photos/" + photo + "/download";
    if (kind == "original-thumbnail")
        return "/thumbnails/" + photo;
    return "/photos/" + photo + "/renditions/" + kind;
}

class SyncFailedTransfers : public testing::TestWithParam<BadTransfer> {
protected:
    void SetUp() override {
        if (disk.inChild()) {
            ASSERT_TRUE(server.start());
        }
    }
    void TearDown() override { qzClose(); }

    // Opens the core pulling at the case's level, a pass as soon as the last one ended.
    bool open() {
        SyncTimings timings;
        timings.heartbeat = 400ms;
        timings.pullRelayUp = 200ms;
        timings.pullRelayDown = 200ms;
        timings.http = {20'000, 20'000};
        timings.ws = {60'000, 100, 100, 800, 1'000};
        timings.missRetryPause = 1s;  // three counted tries fail a file within seconds
        syncSetTimingsForTests(timings);
        token = server.addDevice(kAccount, "Desk", kNode);
        const std::string data = dir.str();
        const std::string photos = (dir / "Photos").string();
        const std::string url = server.baseUrl();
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
        options.syncLevel = GetParam().level;
        return qzOpen(&options);
    }

    // Lists photos of the account's camera, numbered on from those listed before, with every file
    // the level takes from the server.
    std::vector<std::string> list(int count) {
        const std::vector<std::string> uuids = test::listOriginals(server, kAccount, count, original, listed + 1);
        listed += count;
        for (const std::string& uuid : uuids) {
            if (GetParam().level >= 2)
                server.putFile(kAccount, uuid, "original-thumbnail", thumbnail);
            if (GetParam().level == 3)
                server.putFile(kAccount, uuid, "original-display", display);
        }
        return uuids;
    }

    static void logLine(void* context, QzLogLevel, int64_t, int32_t, const char* text) {
        auto* test = static_cast<SyncFailedTransfers*>(context);
        std::lock_guard lock(test->logMutex);
        test->logLines.emplace_back(text);
    }
    size_t logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        size_t count = 0;
        for (const std::string& line : logLines)
            count += line.find(text) != std::string::npos;
        return count;
    }
    std::string text(const std::string& sql) const { return test::firstText(dir / "tambri_db.sqlite", sql); }
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
        return test::waitUntil(done, guard, [] { qzUpdate(5); });
    }
    size_t kept() {
        return size_t(std::stoul(
            text(std::string("SELECT COUNT(*) FROM renditions WHERE kind = '") + keptKind(GetParam().level) + "'")));
    }
    // Every pass lists the photos once it has set where to start.
    size_t listings() { return server.requestsTo("/api/photos").size(); }
    size_t asked(const std::string& photo) { return server.requestsTo(filePath(GetParam().kind, photo)).size(); }
    // Whether the stored photo cursor lies at or past the photo's place in the account's listing
    // (the loopback server's positions read "n=<change>...").
    bool cursorPast(const std::string& photo) {
        const std::string cursor = text("SELECT cursor FROM pull_cursors WHERE kind = 'photos'");
        const std::unique_ptr<HttpClient> client = makeHttpClient();
        const std::optional<HttpBytesResponse> answer =
            client->getJson(httpUrl(server.baseUrl(), {"api", "photos"}, {{"limit", "100000"}}), token);
        if (cursor.size() < 3 || !answer || answer->status != 200)
            return false;
        const nlohmann::json listing = nlohmann::json::parse(
            std::string(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()), nullptr, false);
        for (const nlohmann::json& record : listing)
            if (record.value("uuid", "") == photo)
                return std::stoull(cursor.substr(2)) >= std::stoull(record.value("cursor", "n=0").substr(2));
        return false;
    }
    size_t partialFiles() const {
        size_t found = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path(), error))
            found += entry.path().extension() == ".part";
        return found;
    }

    // Room for a 2 GiB file and the 64 MiB kept for tethered frames, not for a 4 GiB one. Only what
    // is written takes memory.
    test::PhotoDisk disk{"QZ_TEST_FAILED_TRANSFERS_DISK", "3g"};
    test::TempDir dir;
    test::EventRecorder recorder;
    AccountServer server;
    std::string token;
    int listed = 0;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    const std::shared_ptr<const std::string> original =
        std::make_shared<const std::string>(test::largeJpeg(320, 240));
    const std::shared_ptr<const std::string> thumbnail =
        std::make_shared<const std::string>(test::largeJpeg(160, 120));
    const std::shared_ptr<const std::string> display =
        std::make_shared<const std::string>(test::largeJpeg(640, 480));
};

INSTANTIATE_TEST_SUITE_P(
    Each, SyncFailedTransfers,
    testing::Values(
        BadTransfer{"original_cut_at_10_MiB", 4, "original", {.bytes = 10 * kMiB, .announcedBytes = 20 * kMiB},
                    kCutReason},
        BadTransfer{"original_announced_2_GiB_and_cut", 4, "original", {.bytes = kMiB, .announcedBytes = 2 * kGiB},
                    kCutReason},
        BadTransfer{"original_reset", 4, "original",
                    {.bytes = 4 * kMiB, .announcedBytes = 20 * kMiB, .reset = true}, kCutReason},
        BadTransfer{"original_larger_than_the_free_room", 4, "original", {.bytes = 4 * kGiB}, kNoRoomReason},
        BadTransfer{"thumbnail_cut", 2, "original-thumbnail", {.bytes = 64 * 1024, .announcedBytes = kMiB},
                    kCutReason},
        BadTransfer{"thumbnail_announced_2_GiB", 2, "original-thumbnail", {.bytes = 2 * kGiB}, kCopyTooLargeReason},
        BadTransfer{"thumbnail_streamed_1_1_GiB", 2, "original-thumbnail", {.bytes = 1100 * kMiB, .chunked = true},
                    kCopyTooLargeReason},
        BadTransfer{"display_streamed_1_1_GiB", 3, "original-display", {.bytes = 1100 * kMiB, .chunked = true},
                    kCopyTooLargeReason}),
    [](const testing::TestParamInfo<BadTransfer>& param) { return std::string(param.param.name); });

TEST_P(SyncFailedTransfers, TheBadOneFailsAloneWithItsReasonAndTheRestIsKept) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(disk.mount(dir / "Photos"));
    const BadTransfer& c = GetParam();
    list(kBefore);
    ASSERT_TRUE(open());
    ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
    ASSERT_TRUE(waitUntil([&] { return kept() == size_t(kBefore); }, 300s));
    const uint64_t peakWithout = test::peakResidentBytes();

    // The bad one, then the rest of the account, all in the next page; no pass lists them before
    // all is in place.
    server.addFault({.method = "GET", .path = "/api/photos", .status = 503});
    const std::string bad = list(1).front();
    GeneratedFile file = c.file;
    file.head = *original;
    server.putGeneratedFile(kAccount, bad, c.kind, file);
    list(kPhotos - kBefore - 1);
    server.clearFaults();
    const size_t listedBefore = listings();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return kept() == size_t(kPhotos - 1); }, 300s));
    EXPECT_LE(listings() - listedBefore, 3u) << "the rest waited on the bad one";

    // Failed by its third try (the tries a few seconds apart), and six passes more: the bad one
    // asked for at most three times in all, then waiting its pause.
    const std::string transfer = std::string("FROM transfers WHERE direction = 'down' AND photo_uuid = '") + bad +
                                 "' AND kind = '" + transferKind(c.kind) + "'";
    ASSERT_TRUE(waitUntil([&] { return text("SELECT outcome " + transfer) == "failed"; }, 120s));
    const size_t listedFailed = listings();
    ASSERT_TRUE(waitUntil([&] { return listings() >= listedFailed + 6; }, 120s));
    EXPECT_LE(asked(bad), 3u);
    EXPECT_GE(asked(bad), 1u);
    EXPECT_EQ(text("SELECT reason " + transfer), c.reason);
    EXPECT_EQ(text(std::string("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '") + bad + "' AND kind = '" +
                   c.kind + "'"),
              "0");
    EXPECT_TRUE(cursorPast(bad)) << "the photo cursor stayed before the bad one";

    // What it cost, whatever the server sent.
    const uint64_t peak = test::peakResidentBytes();
    std::printf("peak resident memory: %llu MiB before the bad one, %llu MiB after\n",
                static_cast<unsigned long long>(peakWithout >> 20), static_cast<unsigned long long>(peak >> 20));
    if (test::memoryIsOurs()) {
        EXPECT_LT(peak, peakWithout + 64 * kMiB);
    }
    // A file too large for the room is its own failure: the folder still takes files.
    for (const RecordedEvent& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::PhotoFolder)
            << "the host heard the photo folder is " << folderProblemText(event.problem);
    EXPECT_EQ(logged("folders: the photo folder"), 0u);
    qzClose();
    EXPECT_EQ(partialFiles(), 0u) << "a partial file outlived its failure";
}

}  // namespace
}  // namespace qz
