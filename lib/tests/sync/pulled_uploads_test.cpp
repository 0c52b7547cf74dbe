// What a library pulling at the originals level sends back of the photos it pulled, through qzlib.h
// against the loopback account server: a thumbnail made here from a kept original (the server's
// absent or failing) goes up once with its bytes and is counted "not uploaded" on the Transfers
// page only until the server took it; the photo rows and the thumbnails the server sent are never
// counted and never go back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qzlib.h"
#include "core/qzcore_uuid.h"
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

constexpr const char* kUploadsAccount = "account-1";
constexpr const char* kUploadsNode = "0190f3a2-0000-7000-8000-00000000e204";

class SyncPulledUploads : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { qzClose(); }

    void openCore(int32_t level) {
        SyncTimings timings;
        timings.heartbeat = 400ms;
        timings.pullRelayUp = 200ms;
        timings.pullRelayDown = 200ms;
        timings.http = {60'000, 5'000};  // an upload whose answer the server holds waits for it
        timings.ws = {60'000, 100, 100, 800, 1'000};
        timings.missRetryPause = 1s;
        timings.notThereRetryPause = 300ms;
        timings.troubleRetryPause = 100ms;
        timings.troubleRetryLongest = 1s;
        syncSetTimingsForTests(timings);
        token = server.addDevice(kUploadsAccount, "Desk", kUploadsNode);
        const std::string data = dir.str();
        const std::string url = server.baseUrl();
        const std::string photos = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.eventCallback = test::EventRecorder::cCallback;
        options.eventContext = &recorder;
        options.transportFlags = 2;
        options.serverUrl = url.c_str();
        options.token = token.c_str();
        options.nodeUuid = kUploadsNode;
        options.deviceName = "Desk";
        options.syncLevel = level;
        ASSERT_TRUE(qzOpen(&options));
        ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
        // The account starts empty, so that every photo listed from now on is wanted here.
        ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM pull_cursors WHERE kind = 'photos'") == "1"; }));
    }
    std::string text(const std::string& sql) const { return test::firstText(dir / "tambri_db.sqlite", sql); }
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = test::kWaitGuard) {
        return test::waitUntil(done, guard, [] { qzUpdate(5); });
    }
    // The photos the Transfers page counts "not uploaded" (what its figure counts, photo by photo).
    std::set<std::string> notUploaded() {
        const std::string joined =
            text("SELECT group_concat(photo_uuid, '|') FROM transfer_facts_busy WHERE state = 'not uploaded'");
        std::set<std::string> photos;
        for (size_t start = 0; start < joined.size();) {
            const size_t end = std::min(joined.find('|', start), joined.size());
            photos.insert(joined.substr(start, end - start));
            start = end + 1;
        }
        return photos;
    }
    std::string notUploadedFigure() {
        return text("SELECT COUNT(CASE WHEN state = 'not uploaded' THEN 1 END) FROM transfer_facts_busy");
    }
    std::string keptThumbnail(const std::string& photo) {
        const std::string path =
            text("SELECT path FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + photo + "'");
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The thumbnails this device posted, photo by photo, and whether each carried its bytes.
    std::multiset<std::string> thumbnailUploads(bool* allWithBytes) {
        std::multiset<std::string> photos;
        *allWithBytes = true;
        for (const test::RecordedRequest& request : server.requestsTo("/renditions")) {
            const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
            if (!body.is_object() || body.value("kind", "") != "original-thumbnail")
                continue;
            photos.insert(body.value("photo_uuid", ""));
            *allWithBytes = *allWithBytes && !body.value("bytes", "").empty();
        }
        return photos;
    }

    test::TempDir dir;
    test::EventRecorder recorder;
    test::AccountServer server;
    std::string token;
};

TEST_F(SyncPulledUploads, AThumbnailMadeHereIsCountedNotUploadedOnlyUntilTheServerTookItAndNothingElsePulledIs) {
    openCore(4);
    // Nine photos with their originals: the server sends the thumbnail of the first three, holds
    // none of the next three, and fails the last three's.
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 32 * 1024));
    const auto serverThumbnail = std::make_shared<const std::string>(test::largeJpeg(160, 120, 4 * 1024));
    const std::vector<std::string> photos = test::listOriginals(server, kUploadsAccount, 9, original);
    const std::vector<std::string> sent(photos.begin(), photos.begin() + 3);
    const std::set<std::string> madeHere(photos.begin() + 3, photos.end());
    for (const std::string& photo : sent)
        server.putFile(kUploadsAccount, photo, "original-thumbnail", serverThumbnail);
    for (size_t i = 6; i < photos.size(); ++i)
        server.addFault({.method = "GET", .path = "/thumbnails/" + photos[i], .status = 500, .body = "node"});
    // Every upload waits for the server's answer until the test lets it go.
    server.addFault({.method = "POST", .path = "/*", .holdAnswer = true});
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));

    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT COUNT(*) FROM renditions WHERE kind = 'original' AND path != ''") == "9" &&
               text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND path != ''") == "9";
    }, 60s));
    // The photo rows came from the server's listing and the first three thumbnails from the server:
    // only the thumbnails made here wait to go up.
    EXPECT_EQ(text("SELECT COUNT(*) FROM photos WHERE synced_at = 0"), "0");
    EXPECT_EQ(notUploaded(), madeHere);
    EXPECT_EQ(notUploadedFigure(), "6");

    // The server answers again: each thumbnail made here reaches it once, with its bytes, which
    // it keeps; and the figure ends.
    server.clearFaults();
    server.releaseHeldAnswers();
    ASSERT_TRUE(waitUntil([&] { return notUploadedFigure() == "0"; }, 60s))
        << notUploadedFigure() << " photos stayed not uploaded";
    EXPECT_EQ(text("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND synced_at = 0"), "0");
    bool allWithBytes = false;
    EXPECT_EQ(thumbnailUploads(&allWithBytes), std::multiset<std::string>(madeHere.begin(), madeHere.end()));
    EXPECT_TRUE(allWithBytes) << "a thumbnail went up without its bytes";
    for (const std::string& photo : madeHere)
        EXPECT_TRUE(server.file(kUploadsAccount, photo, "original-thumbnail") == keptThumbnail(photo))
            << "the server does not hold the thumbnail made here of " << photo;
    for (const std::string& photo : sent)
        EXPECT_TRUE(server.file(kUploadsAccount, photo, "original-thumbnail") == *serverThumbnail)
            << "the server's own thumbnail of " << photo << " was replaced";
}

}  // namespace
}  // namespace qz
