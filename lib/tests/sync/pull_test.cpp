// Pull passes against the loopback account server, into a real library and photo folder: what each
// sync level pulls from an empty library on, how every listing's cursor moves (held, resumed,
// escaped, kept across a restart), deletions and file erasures, requested originals, the thumbnail
// backfill, stops, the metadata merges and what a failing server leaves behind.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/qzcamera_context.h"
#include "camera/qzimage_codecs.h"
#include "core/qzcore_uuid.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_misses.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_transfers.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_tags.h"
#include "support/account_server.h"
#include "support/log_capture.h"
#include "support/process_memory.h"
#include "support/pull_fixture.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_json.h"
#include "sync/qzsync_misses.h"
#include "sync/qzsync_pull.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using pull::RemotePhoto;

constexpr const char* kServer = "t";

// The server's cursor of a change, and the same as it must travel in a query.
std::string cursorOf(uint64_t change) { return fmt::format("n={} &+/x", change); }
std::string sentCursorOf(uint64_t change) { return fmt::format("n%3D{}%20%26%2B%2Fx", change); }

std::string textOf(const Bytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

std::string jpegText(uint32_t width, uint32_t height, uint8_t seed = 0) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 5 / 3 + seed);
    return textOf(jpegEncodeRgb(pixels, width, height, 80));
}

class Pull : public test::PullStoreTest {
protected:
    // One record stored on the server as an upload would; the change number it got, which its
    // cursor carries.
    uint64_t put(const std::string& route, const String& json, const std::string& account = kAccount) {
        EXPECT_TRUE(server.putRecord(account, route, json.str())) << json.str();
        return ++changes[account];
    }

    struct Listed {
        String uuid;
        uint64_t change = 0;
    };
    // A photo of the local camera listed on the server, its files served as asked.
    Listed listPhoto(int64_t seqnum, const std::string& account = kAccount, int64_t deletedAt = 0,
                     int64_t filesDeletedAt = 0, String uuid = String(), String cameraUuid = String()) {
        PhotoT photo;
        photo.uuid = uuid.empty() ? uuidV7() : uuid;
        photo.camera_uuid = cameraUuid.empty() ? camera : cameraUuid;
        photo.seqnum = seqnum;
        photo.camera_filename = String(fmt::format("IMG_{:04}.JPG", seqnum));
        photo.captured_at = 1'700'000'000'000'000 + seqnum * 1'000'000;
        photo.recorded_at = photo.captured_at + 500'000;
        photo.width = 64;
        photo.height = 48;
        photo.deleted_at = deletedAt;
        photo.files_deleted_at = filesDeletedAt;
        photo.origin = PhotoOrigin::Capture;
        const uint64_t change = put("/photos", serialisePhotoToJson(photo, {}), account);
        return {photo.uuid, change};
    }
    // A photo of another device whose row this library holds, and none of its files.
    String pulledPhoto(int64_t capturedAt) const {
        const RemotePhoto photo{.uuid = uuidV7(), .camera_uuid = camera, .camera_filename = String("IMG_0001.CR3"),
                                .captured_at = capturedAt};
        return pull::insertRecord(photo) ? photo.uuid : String();
    }
    void serve(const String& uuid, const char* kind, const std::string& account = kAccount) {
        const std::string bytes = std::string(kind) == "original" ? jpegText(64, 48, 7)
                                  : std::string(kind) == "original-display" ? jpegText(32, 24, 5)
                                                                            : jpegText(16, 12, 3);
        server.putFile(account, uuid.str(), kind, bytes);
    }
    void serveAll(const String& uuid, const std::string& account = kAccount) {
        for (const char* kind : {"original-thumbnail", "original-display", "original"})
            serve(uuid, kind, account);
    }

    PullResult pass(SyncLevel level, const std::string& passToken, const char* serverKey = kServer,
                    const std::function<bool()>& stop = {}) {
        return syncPullOnce(*client, server.baseUrl(), passToken, folder(), level, stop, String(serverKey));
    }
    PullResult pass(SyncLevel level, const std::function<bool()>& stop = {}) {
        return pass(level, token, kServer, stop);
    }

    static std::optional<String> cursor(const char* kind, const char* serverKey = kServer) {
        return dmGetPullCursor(String(serverKey), String(kind));
    }
    static size_t renditionCount(const String& photoUuid, const char* kind) {
        size_t count = 0;
        for (const RenditionT& r : dmGetRenditions(photoUuid))
            count += r.kind == kind;
        return count;
    }
    size_t asked(const std::string& path) const { return server.requestsTo(path).size(); }
    // The targets of the requests to the path, in order.
    std::vector<std::string> targets(const std::string& path) const {
        std::vector<std::string> sent;
        for (const test::RecordedRequest& request : server.requestsTo(path))
            sent.push_back(request.target);
        return sent;
    }
    static std::string thumbnailRoute(const String& uuid) { return "/thumbnails/" + uuid.str(); }
    static std::string displayRoute(const String& uuid) {
        return "/photos/" + uuid.str() + "/renditions/original-display";
    }
    static std::string downloadRoute(const String& uuid) { return "/photos/" + uuid.str() + "/download"; }

    std::map<std::string, uint64_t> changes;
};

// --- levels ---

TEST_F(Pull, EachLevelFromAnEmptyLibraryThroughTheNextPasses) {
    const struct {
        SyncLevel level;
        bool filledAtFirst;       // the account holds its photos before the first pass
        const char* firstTarget;  // the photo listing of the first pass; "" for none
        const char* firstLine;    // "{}" stands for the first cursor stored
        const char* nextTarget;   // "{}" stands for the cursor sent
        bool rows, thumbnails, displays, originals;
        uint64_t upToDate;  // in the next pass
        bool backfill;      // a quiet pass after it fetches a thumbnail the library lacks
    } cases[] = {
        {SyncLevel::Ingest, false, "/api/photos?limit=1&order=newest",
         "[INFO] qzsync/pull: this account holds no photos yet - every one that appears from now is wanted",
         "/api/photos?limit=500&order=oldest", false, false, false, false, 0, false},
        {SyncLevel::Ingest, true, "/api/photos?limit=1&order=newest",
         "[INFO] qzsync/pull: starting from {} - everything earlier stays on its own device unless asked for",
         "/api/photos?since={}&limit=500&order=oldest", false, false, false, false, 0, false},
        {SyncLevel::Library, true, "", "[INFO] qzsync/pull: sync level library - the whole account's library is wanted here",
         "/api/photos?limit=500&order=oldest", true, false, false, false, 0, false},
        {SyncLevel::Thumbnails, true, "",
         "[INFO] qzsync/pull: sync level thumbnails - the whole account's library is wanted here",
         "/api/photos?limit=500&order=oldest", true, true, false, false, 3, true},
        {SyncLevel::Display, false, "",
         "[INFO] qzsync/pull: sync level display - the whole account's library is wanted here",
         "/api/photos?limit=500&order=oldest", true, true, true, false, 3, true},
        {SyncLevel::Originals, true, "",
         "[INFO] qzsync/pull: sync level originals - the whole account's library is wanted here",
         "/api/photos?limit=500&order=oldest", true, true, false, true, 3, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string account = fmt::format("level-account-{}", ++index);
        const std::string serverKey = fmt::format("s{}", index);
        SCOPED_TRACE(fmt::format("{}, {}", dmSyncLevelName(c.level), c.filledAtFirst ? "filled" : "empty"));
        const std::string passToken = server.addDevice(account, "laptop");
        server.clearRequests();
        std::vector<Listed> listed;
        const auto fill = [&] {
            for (int64_t seqnum = 1; seqnum <= 3; ++seqnum) {
                listed.push_back(listPhoto(seqnum, account));
                serveAll(listed.back().uuid, account);
            }
        };
        if (c.filledAtFirst)
            fill();

        // The first pass: the probe at ingest, else no photo listing at all.
        const PullResult first = pass(c.level, passToken, serverKey.c_str());
        EXPECT_EQ(first.upToDate + first.stillWaiting + first.deletions + first.fileErasures, 0u);
        EXPECT_EQ(targets("/api/photos"),
                  std::string(c.firstTarget).empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.firstTarget});
        EXPECT_EQ(asked("/api/photo-histograms"), c.level == SyncLevel::Ingest ? 0u : 1u);
        const std::string firstCursor = c.level == SyncLevel::Ingest && c.filledAtFirst ? cursorOf(3) : "";
        EXPECT_EQ(cursor("photos", serverKey.c_str()), firstCursor);
        EXPECT_EQ(log.count(fmt::format(fmt::runtime(c.firstLine), firstCursor)), 1u);
        for (const Listed& photo : listed)
            EXPECT_FALSE(dmGetPhoto(photo.uuid));

        // The next pass lists from where the first one left off and pulls what the level asks for.
        if (!c.filledAtFirst)
            fill();
        // A photo of another device in this library that lacks its thumbnail, for the backfill.
        const String local = pulledPhoto(5);
        serveAll(local, account);
        server.clearRequests();
        const PullResult next = pass(c.level, passToken, serverKey.c_str());
        EXPECT_EQ(targets("/api/photos"),
                  std::vector<std::string>{fmt::format(fmt::runtime(c.nextTarget), sentCursorOf(3))});
        EXPECT_EQ(next.upToDate, c.upToDate);
        EXPECT_EQ(next.stillWaiting, 0u);
        for (const Listed& photo : listed) {
            EXPECT_EQ(dmGetPhoto(photo.uuid).has_value(), c.rows);
            EXPECT_EQ(renditionCount(photo.uuid, "original-thumbnail"), c.thumbnails ? 1u : 0u);
            EXPECT_EQ(asked(displayRoute(photo.uuid)), c.displays ? 1u : 0u);
            EXPECT_EQ(renditionCount(photo.uuid, "original"), c.originals ? 1u : 0u);
            EXPECT_EQ(asked(downloadRoute(photo.uuid)), c.originals ? 1u : 0u);
            EXPECT_FALSE(dmGetPullWantedFor(photo.uuid));
        }
        EXPECT_EQ(asked(thumbnailRoute(local)), 0u);  // photos came up to date: no backfill
        EXPECT_EQ(cursor("photos", serverKey.c_str()), cursorOf(3));

        // A quiet pass fills in the missing thumbnail at the levels that keep thumbnails.
        server.clearRequests();
        const PullResult quiet = pass(c.level, passToken, serverKey.c_str());
        EXPECT_EQ(asked(thumbnailRoute(local)), c.backfill ? 1u : 0u);
        EXPECT_EQ(renditionCount(local, "original-thumbnail"), c.backfill ? 1u : 0u);
        EXPECT_EQ(quiet.upToDate, c.backfill ? 1u : 0u);
    }
}

// --- cursors ---

TEST_F(Pull, WithoutAServerKeyTheCursorsAreKeptUnderTheBaseAddress) {
    const Listed listed = listPhoto(1);
    put("/ratings", serialiseRatingToJson(RatingT{listed.uuid, 2, 10, 0, 0}));
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String("kept until another server writes")));

    syncPullOnce(*client, server.baseUrl(), token, folder(), SyncLevel::Library, {}, String());
    syncPullOnce(*client, server.baseUrl(), token, folder(), SyncLevel::Library, {}, String());

    EXPECT_FALSE(cursor("photos"));  // the store keeps one server's cursors
    EXPECT_EQ(cursor("photos", server.baseUrl().c_str()), cursorOf(listed.change));
    EXPECT_EQ(cursor("ratings", server.baseUrl().c_str()), cursorOf(listed.change + 1));
    EXPECT_TRUE(dmGetPhoto(listed.uuid));
}


// An original the server does not have yet (404) waits without holding the listing: the photos
// after it are fetched and the cursor passes it; its want says what the server said, is never
// failed for it, and brings it at the next pass once it is due and served.
TEST_F(Pull, AnOriginalNotThereYetWaitsWithoutHoldingTheCursorAndComesOnceDue) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed first = listPhoto(1), second = listPhoto(2), third = listPhoto(3);
    for (const Listed& photo : {first, second, third})
        serve(photo.uuid, "original-thumbnail");
    serve(first.uuid, "original");
    serve(third.uuid, "original");

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const PullResult result = pass(SyncLevel::Originals);
        EXPECT_EQ(result.upToDate, round == 1 ? 2u : 0u);
        EXPECT_EQ(result.stillWaiting, 1u);
        EXPECT_EQ(cursor("photos"), cursorOf(third.change));
        const std::optional<PullWantedT> want = dmGetPullWantedFor(second.uuid);
        ASSERT_TRUE(want);
        EXPECT_EQ(want->outcome, PullOutcome::Waiting);
        EXPECT_EQ(want->attempts, round);
        EXPECT_EQ(queryText("SELECT reason FROM pull_misses WHERE kind = 'original' AND photo_uuid = '" +
                            second.uuid.str() + "'"),
                  "The server does not have this original yet");
        EXPECT_EQ(want->thumbnail_path,
                  pull::derivedPath(folder(), RemotePhoto{.uuid = second.uuid, .camera_uuid = camera, .seqnum = 2},
                                    "thumbnail")
                      .string());
        EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfers WHERE outcome = 'failed' AND photo_uuid = '" +
                           second.uuid.str() + "'"),
                  0);
    }
    EXPECT_FALSE(dmGetPullWantedFor(first.uuid));
    EXPECT_FALSE(dmGetPullWantedFor(third.uuid));

    // The original has come meanwhile: the next pass lists after the third and brings it.
    serve(second.uuid, "original");
    server.clearRequests();
    const PullResult again = pass(SyncLevel::Originals);
    EXPECT_EQ(targets("/api/photos"),
              std::vector<std::string>{"/api/photos?since=" + sentCursorOf(third.change) + "&limit=500&order=oldest"});
    EXPECT_EQ(again.upToDate, 1u);
    EXPECT_EQ(again.stillWaiting, 0u);
    EXPECT_EQ(asked(downloadRoute(third.uuid)), 0u);  // held already
    EXPECT_FALSE(dmGetPullWantedFor(second.uuid));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM pull_misses"), 0);
}

// An original waiting for its next try holds no cursor when its page is listed again (here from
// the start, as after an opening that found originals without their photos): it is not asked before
// it is due, and the photos after it are fetched and passed.
TEST_F(Pull, AWaitingOriginalHoldsNoCursorWhenItsPageIsListedAgain) {
    SyncTimings timings;
    timings.notThereRetryPause = std::chrono::hours(1);
    syncSetTimingsForTests(timings);
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed first = listPhoto(1), second = listPhoto(2);
    serveAll(first.uuid);
    serve(second.uuid, "original-thumbnail");
    EXPECT_EQ(pass(SyncLevel::Originals).stillWaiting, 1u);
    EXPECT_EQ(cursor("photos"), cursorOf(second.change));

    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed third = listPhoto(3);
    serveAll(third.uuid);
    const PullResult again = pass(SyncLevel::Originals);
    EXPECT_EQ(again.upToDate, 1u);
    EXPECT_EQ(again.stillWaiting, 1u);
    EXPECT_EQ(asked(downloadRoute(second.uuid)), 1u) << "asked before its next try was due";
    EXPECT_EQ(renditionCount(third.uuid, "original"), 1u);
    EXPECT_EQ(cursor("photos"), cursorOf(third.change)) << "the waiting original held the cursor";
}

// A server that answers its listing and then nothing at all: no original counts that against
// itself, the cursor holds before the first, and the pass asks for no more once the server was found
// silent for a file and for the request beside it. Once it answers, everything lands in one pass.
TEST_F(Pull, AServerSilentForEveryFileHoldsTheCursorAndCountsAgainstNoPhoto) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed first = listPhoto(1), second = listPhoto(2), third = listPhoto(3);
    for (const Listed& photo : {first, second, third})
        serveAll(photo.uuid);
    server.addFault({.method = "GET", .path = "/photos/*", .silent = true});
    server.addFault({.method = "GET", .path = "/api/devices", .silent = true});
    const std::unique_ptr<HttpClient> shortStalls = makeHttpClient({1'000, 1'000});
    ASSERT_TRUE(shortStalls);
    const auto silentPass = [&] {
        return syncPullOnce(*shortStalls, server.baseUrl(), token, folder(), SyncLevel::Originals, {},
                            String(kServer));
    };
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const PullResult result = silentPass();
        EXPECT_EQ(result.upToDate, 0u);
        EXPECT_EQ(cursor("photos"), "");
        const std::optional<PullWantedT> want = dmGetPullWantedFor(first.uuid);
        ASSERT_TRUE(want);
        EXPECT_EQ(want->outcome, PullOutcome::Waiting);
        EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfers WHERE outcome = 'failed' AND photo_uuid = '" +
                           first.uuid.str() + "'"),
                  0)
            << "a failure counted against the photo";
    }
    EXPECT_EQ(asked(downloadRoute(first.uuid)), 4u);
    EXPECT_EQ(asked(downloadRoute(second.uuid)) + asked(downloadRoute(third.uuid)), 0u)
        << "the pass went on asking a silent server";

    server.clearFaults();
    const PullResult result = silentPass();
    EXPECT_EQ(result.upToDate, 3u);
    EXPECT_EQ(cursor("photos"), cursorOf(third.change));
}

// At the originals level, one original this device cannot keep (200 kB of random bytes) does not
// hold the listing: it is recorded as failed with its cause and passed, the rest of the account
// lands, and it is fetched again only once its pause is over. A name too long to store as it is
// (the extension alone 253 bytes) is stored under a bounded one.
TEST_F(Pull, AnOriginalThisDeviceCannotKeepIsPassedAndTriedAgainAfterItsPause) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const std::string original = jpegText(64, 48, 7);
    const std::string thumbnail = jpegText(16, 12, 3);
    std::string noise(200'000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    constexpr int kPhotos = 600;
    std::vector<Listed> listed;
    for (int seqnum = 1; seqnum <= kPhotos; ++seqnum) {
        PhotoT photo;
        photo.uuid = uuidV7();
        photo.camera_uuid = camera;
        photo.seqnum = seqnum;
        photo.camera_filename = seqnum == 2 ? String("X." + std::string(253, 'a')) : String(fmt::format("IMG_{:04}.JPG", seqnum));
        photo.captured_at = 1'700'000'000'000'000 + seqnum * 1'000'000;
        photo.width = 64;
        photo.height = 48;
        listed.push_back({photo.uuid, put("/photos", serialisePhotoToJson(photo, {}))});
        server.putFile(kAccount, photo.uuid.str(), "original-thumbnail", thumbnail);
        server.putFile(kAccount, photo.uuid.str(), "original", seqnum == 1 ? noise : original);
    }
    const String bad = listed.front().uuid;

    // Two pages of 500, two passes: the bad one holds neither.
    pass(SyncLevel::Originals);
    pass(SyncLevel::Originals);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM renditions WHERE kind = 'original'"), kPhotos - 1);
    EXPECT_EQ(cursor("photos"), cursorOf(listed.back().change)) << "the listing went past the bad one";
    pass(SyncLevel::Originals);
    pass(SyncLevel::Originals);
    EXPECT_EQ(asked(downloadRoute(bad)), 1u) << "fetched once, not at every pass";
    const std::optional<PullWantedT> want = dmGetPullWantedFor(bad);
    ASSERT_TRUE(want);
    EXPECT_EQ(want->outcome, PullOutcome::Failed);
    bool shownFailed = false;
    for (const TransferT& transfer : dmGetTransfers())
        shownFailed |= transfer.photo_uuid == bad && transfer.outcome == TransferOutcome::Failed &&
                       transfer.reason == kNotAPictureReason;
    EXPECT_TRUE(shownFailed) << "the Transfers page shows it failed with its reason";
    EXPECT_EQ(dmGetPullWanted().size(), 1u);
    const std::string longName =
        queryText("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + listed[1].uuid.str() + "'");
    ASSERT_FALSE(longName.empty());
    EXPECT_LE(fs::path(longName).filename().string().size(), 255u);

    // Once its pause is over it is fetched again, once.
    ASSERT_TRUE(execute("UPDATE pull_misses SET next_try_at = 1 WHERE photo_uuid = '" + bad.str() + "'"));
    pass(SyncLevel::Originals);
    pass(SyncLevel::Originals);
    EXPECT_EQ(asked(downloadRoute(bad)), 2u);
    EXPECT_EQ(dmGetPullWantedFor(bad)->attempts, 2);
}

// A kill between keeping an original and clearing its want leaves the want behind: the next pass
// clears it, whether or not the photo is listed again, and the Transfers page shows nothing queued.
TEST_F(Pull, AWantLeftForAnOriginalHeldIsClearedByTheNextPass) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed listed = listPhoto(1);
    serveAll(listed.uuid);
    pass(SyncLevel::Originals);
    ASSERT_EQ(renditionCount(listed.uuid, "original"), 1u);
    ASSERT_FALSE(dmGetPullWantedFor(listed.uuid));
    for (const bool listedAgain : {true, false}) {
        SCOPED_TRACE(listedAgain ? "listed again" : "not listed again");
        // As the killed run left it.
        RemotePhoto photo;
        photo.uuid = listed.uuid;
        photo.camera_uuid = camera;
        photo.seqnum = 1;
        ASSERT_TRUE(dmBeginPullWanted(pull::wantFor(photo)));
        ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), listedAgain ? String() : cursor("photos").value()));
        pass(SyncLevel::Originals);
        EXPECT_FALSE(dmGetPullWantedFor(listed.uuid));
    }
}

TEST_F(Pull, AMetadataRecordWithoutACursorStopsTheListingAfterTheOnesBefore) {
    const String photo = newPhoto(camera);
    const auto tagRecord = [&](const char* text, const char* cursorMember) {
        nlohmann::json record = {{"target", 0}, {"target_uuid", photo.str()}, {"tag", text},
                                 {"created_at", 100}, {"deleted_at", 0}};
        if (cursorMember)
            record["cursor"] = cursorMember;
        return record;
    };
    const nlohmann::json body = {tagRecord("one", "c 1"), tagRecord("two", "c&2"), tagRecord("three", nullptr),
                                 tagRecord("four", "c+4")};
    server.addFault({.path = "/api/tags", .status = 200, .body = body.dump(), .contentType = "application/json"});

    EXPECT_FALSE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "tags", "tags", pull::applyTag));

    EXPECT_EQ(dmGetTags(TagTarget::Photo, photo), (std::vector<String>{String("one"), String("two")}));
    EXPECT_EQ(cursor("tags"), "c&2");
    // A record carrying its place as "changed_at" is as good.
    server.clearFaults();
    const nlohmann::json changedAt = {{{"target", 0}, {"target_uuid", photo.str()}, {"tag", "five"},
                                       {"created_at", 100}, {"changed_at", "c/5"}}};
    server.addFault({.path = "/api/tags", .status = 200, .body = changedAt.dump(), .contentType = "application/json"});
    EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "tags", "tags", pull::applyTag));
    EXPECT_EQ(targets("/api/tags").back(), "/api/tags?since=c%262");
    EXPECT_EQ(cursor("tags"), "c/5");
}

TEST_F(Pull, APageListedAgainDuplicatesNothingAndCountsItsDeletionsAgain) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed waiting = listPhoto(1);
    serve(waiting.uuid, "original-thumbnail");
    const Listed gone = listPhoto(2, kAccount, 1'700'000'100'000'000);

    const auto transfers = [&] {
        return queryInt("SELECT COUNT(*) FROM transfers WHERE photo_uuid = '" + waiting.uuid.str() + "'");
    };
    int64_t transfersAfterFirst = -1;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));  // the page listed again
        const PullResult result = pass(SyncLevel::Originals);
        EXPECT_EQ(result.deletions, 1u);
        EXPECT_EQ(result.stillWaiting, 1u);
        EXPECT_EQ(result.upToDate, 0u);
        EXPECT_EQ(cursor("photos"), cursorOf(gone.change));  // a file not there yet holds no cursor
        EXPECT_EQ(allPhotoUuids(), std::vector<String>{waiting.uuid});
        EXPECT_EQ(renditionCount(waiting.uuid, "original-thumbnail"), 1u);
        EXPECT_EQ(asked(thumbnailRoute(waiting.uuid)), 1u);
        ASSERT_TRUE(dmGetPullWantedFor(waiting.uuid));
        EXPECT_EQ(dmGetPullWantedFor(waiting.uuid)->attempts, round);
        if (round == 1)
            transfersAfterFirst = transfers();
        EXPECT_EQ(transfers(), transfersAfterFirst);
    }
    EXPECT_EQ(targets("/api/photos"), (std::vector<std::string>(2, "/api/photos?limit=500&order=oldest")));
}

TEST_F(Pull, ACutOffMetadataListingResumesAfterItsLastAppliedRecord) {
    const String photo = newPhoto(camera);
    std::vector<uint64_t> listedChanges;
    for (int rating = 1; rating <= 3; ++rating)
        listedChanges.push_back(put("/ratings", serialiseRatingToJson(RatingT{uuidV7(), int8_t(rating), 10, 0, 0})));

    std::vector<int> applied;
    int refuseAt = 2;
    const pull::ApplyRecord apply = [&](const nlohmann::json& record) {
        const int rating = int(pull::fieldUint(record, "rating"));
        if (rating == refuseAt)
            return false;
        applied.push_back(rating);
        return true;
    };
    EXPECT_FALSE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "ratings", "ratings", apply));
    EXPECT_EQ(applied, std::vector<int>{1});
    EXPECT_EQ(cursor("ratings"), cursorOf(listedChanges[0]));

    refuseAt = 0;
    EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "ratings", "ratings", apply));
    EXPECT_EQ(applied, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(targets("/api/ratings"),
              (std::vector<std::string>{"/api/ratings", "/api/ratings?since=" + sentCursorOf(listedChanges[0])}));
    EXPECT_EQ(cursor("ratings"), cursorOf(listedChanges[2]));
}

TEST_F(Pull, ARestartResumesEveryListing) {
    const String sessionUuid = uuidV7();
    const auto putOneOfEach = [&](int round) {
        std::map<std::string, uint64_t> last;
        last["/api/capture-sessions"] = put(
            "/capture-sessions",
            serialiseSessionToJson(CaptureSessionT{uuidV7(), uint32_t(round), String("shoot"), String(), 10, 0}, {}));
        last["/api/tags"] = put("/tags", serialiseTagToJson(TagT{TagTarget::Session, sessionUuid,
                                                                 String(fmt::format("tag {}", round)), 10, 0}));
        put("/camera-models", serialiseCameraModelToJson(CameraModelT{String("m"), String("Nikon"), String("Z 8")}));
        const String nikon = uuidV5(UUID_NAMESPACE_QZ, String(fmt::format("Nikon|Z 8|{}", round)));
        last["/api/cameras"] = put("/cameras", serialiseCameraToJson(CameraT{nikon, String("m"),
                                                                             String(std::to_string(round)), 0, 0, 0}));
        last["/api/ratings"] = put("/ratings", serialiseRatingToJson(RatingT{uuidV7(), 3, 10, 0, 0}));
        PhotoHistogramT histogram{uuidV7(), 1, {}, {}, {}, {}};
        for (auto* channel : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma}) {
            channel->assign(256, 0);
            channel->front() = 1;
        }
        last["/api/photo-histograms"] = put("/photo-histograms", serialiseHistogramToJson(histogram));
        last["/api/photos"] = listPhoto(round).change;
        return last;
    };
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const std::map<std::string, uint64_t> before = putOneOfEach(1);
    pass(SyncLevel::Library);

    // The device restarts: the library is opened again and a new client made.
    cameraClose();
    dbClose();
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    ASSERT_TRUE(cameraOpen(folder(), "node-1"));
    client = makeHttpClient({20'000, 20'000});
    const std::map<std::string, uint64_t> after = putOneOfEach(2);
    server.clearRequests();
    pass(SyncLevel::Library);

    for (const auto& [path, change] : before) {
        SCOPED_TRACE(path);
        const std::vector<std::string> sent = targets(path);
        ASSERT_EQ(sent.size(), 1u);
        const std::string query = path == "/api/photos" ? "&limit=500&order=oldest" : "";
        EXPECT_EQ(sent.front(), path + "?since=" + sentCursorOf(change) + query);
    }
    const std::pair<const char*, const char*> kinds[] = {
        {"sessions", "/api/capture-sessions"}, {"tags", "/api/tags"},     {"cameras", "/api/cameras"},
        {"ratings", "/api/ratings"},           {"histograms", "/api/photo-histograms"}, {"photos", "/api/photos"}};
    for (const auto& [kind, path] : kinds)
        EXPECT_EQ(cursor(kind), cursorOf(after.at(path))) << kind;
    EXPECT_EQ(dmGetTags(TagTarget::Session, sessionUuid), (std::vector<String>{String("tag 1"), String("tag 2")}));
}

// --- deletions, requested originals, the backfill and stops ---

TEST_F(Pull, DeletionsAndFileErasuresApplyInOnePass) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed both = listPhoto(1), filesOnly = listPhoto(2);
    for (const Listed& photo : {both, filesOnly})
        serve(photo.uuid, "original-thumbnail");
    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 2u);
    const fs::path bothThumbnail = pull::derivedPath(
        folder(), RemotePhoto{.uuid = both.uuid, .camera_uuid = camera, .seqnum = 1}, "thumbnail");
    ASSERT_TRUE(fs::exists(bothThumbnail));
    for (const Listed& photo : {both, filesOnly})
        ASSERT_TRUE(dmBeginPullWanted(PullWantedT{.photo_uuid = photo.uuid, .camera_uuid = camera}));

    const int64_t erasedAt = 1'700'000'200'000'000, deletedAt = 1'700'000'300'000'000;
    listPhoto(1, kAccount, deletedAt, erasedAt, both.uuid);
    listPhoto(2, kAccount, 0, erasedAt, filesOnly.uuid);
    const Listed stranger = listPhoto(3, kAccount, deletedAt);  // never in this library

    const PullResult result = pass(SyncLevel::Thumbnails);

    EXPECT_EQ(result.deletions, 2u);
    EXPECT_EQ(result.fileErasures, 2u);
    EXPECT_EQ(result.upToDate, 0u);
    EXPECT_FALSE(fs::exists(bothThumbnail));
    for (const Listed& photo : {both, filesOnly}) {
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
        EXPECT_FALSE(dmGetPullWantedFor(photo.uuid));
        EXPECT_EQ(dmGetPhoto(photo.uuid)->files_deleted_at, erasedAt);
    }
    EXPECT_EQ(dmGetPhoto(both.uuid)->deleted_at, deletedAt);
    EXPECT_EQ(dmGetPhoto(filesOnly.uuid)->deleted_at, 0);
    EXPECT_FALSE(dmGetPhoto(stranger.uuid));
    EXPECT_EQ(cursor("photos"), cursorOf(stranger.change));
    EXPECT_EQ(asked(thumbnailRoute(both.uuid)), 1u);  // the erased photos are not backfilled
}

TEST_F(Pull, ARequestedOriginalIsFetchedAtIngest) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed listed = listPhoto(7);
    serve(listed.uuid, "original");
    const RemotePhoto photo{.uuid = listed.uuid, .camera_uuid = camera, .seqnum = 7,
                            .camera_filename = String("IMG_0007.JPG"), .width = 64, .height = 48};
    ASSERT_TRUE(pull::insertRecord(photo));  // a row from an earlier level
    ASSERT_TRUE(dmRequestOriginal(listed.uuid));

    const PullResult result = pass(SyncLevel::Ingest);

    EXPECT_EQ(result.upToDate, 1u);
    EXPECT_EQ(result.stillWaiting, 0u);
    EXPECT_FALSE(dmGetPullWantedFor(listed.uuid));
    ASSERT_EQ(renditionCount(listed.uuid, "original"), 1u);
    const fs::path original = dmGetRenditions(listed.uuid).front().path.str();
    EXPECT_TRUE(fs::exists(original));
    EXPECT_EQ(original.filename(), pull::storedFilenameFor(photo).str());
    EXPECT_EQ(asked(thumbnailRoute(listed.uuid)), 0u);  // ingest pulls nothing else
}

TEST_F(Pull, TheBackfillTakesAtMost25InAPassThatBroughtNothingUpToDate) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    std::vector<String> local;
    for (int i = 0; i < 30; ++i) {
        local.push_back(pulledPhoto(1'000 + i));
        serve(local.back(), "original-thumbnail");
    }
    const auto backfilled = [&] {
        size_t count = 0;
        for (const String& uuid : local)
            count += renditionCount(uuid, "original-thumbnail");
        return count;
    };

    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 25u);
    EXPECT_EQ(backfilled(), 25u);

    // A pass that brings a listed photo up to date runs no backfill.
    const Listed listed = listPhoto(100);
    serve(listed.uuid, "original-thumbnail");
    server.clearRequests();
    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 1u);
    EXPECT_EQ(backfilled(), 25u);
    EXPECT_EQ(asked(thumbnailRoute(local.back())), 0u);

    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 5u);
    EXPECT_EQ(backfilled(), 30u);
}

TEST_F(Pull, AStopBetweenPhotosSkipsTheRequestedOriginalsAndTheBackfill) {
    const struct {
        const char* name;
        int stopAtAsk;  // the stop predicate answers true from this ask on; 0: never
        size_t photosHandled;
    } cases[] = {{"never stopped", 0, 3}, {"stopped after the first photo", 2, 1}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string account = fmt::format("stop-account-{}", ++index);
        const std::string serverKey = fmt::format("s{}", index);
        const std::string passToken = server.addDevice(account, "laptop");
        ASSERT_TRUE(dmSetPullCursor(String(serverKey), String("photos"), String()));
        // Listed photos whose thumbnails are not there yet, and a requested original that is not
        // there either: nothing comes up to date, so the backfill would run.
        std::vector<Listed> listed;
        for (int64_t seqnum = 1; seqnum <= 3; ++seqnum)
            listed.push_back(listPhoto(seqnum, account));
        const String lacking = pulledPhoto(1);
        serve(lacking, "original-thumbnail", account);
        const RemotePhoto requested{.uuid = uuidV7(), .camera_uuid = camera, .seqnum = 9};
        ASSERT_TRUE(pull::insertRecord(requested));
        ASSERT_TRUE(dmAddPulledRendition(RenditionT{.photo_uuid = requested.uuid,
                                                    .kind = String("original-thumbnail"),
                                                    .path = String("/elsewhere/thumbnail.jpg")}));
        serve(requested.uuid, "original-thumbnail", account);  // the server sends files it has
        ASSERT_TRUE(dmRequestOriginal(requested.uuid));
        server.clearRequests();

        int asks = 0;
        const PullResult result = pass(SyncLevel::Thumbnails, passToken, serverKey.c_str(),
                                       [&] { return c.stopAtAsk != 0 && ++asks >= c.stopAtAsk; });

        const bool stopped = c.stopAtAsk != 0;
        for (size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(dmGetPhoto(listed[i].uuid).has_value(), i < c.photosHandled) << i;
        EXPECT_EQ(cursor("photos", serverKey.c_str()), cursorOf(listed[c.photosHandled - 1].change));
        EXPECT_EQ(asked(downloadRoute(requested.uuid)), stopped ? 0u : 1u);
        ASSERT_TRUE(dmGetPullWantedFor(requested.uuid));
        EXPECT_EQ(dmGetPullWantedFor(requested.uuid)->attempts, stopped ? 0 : 1);
        EXPECT_EQ(asked(thumbnailRoute(lacking)), stopped ? 0u : 1u);
        EXPECT_EQ(result.stillWaiting, c.photosHandled + (stopped ? 0u : 1u));
        EXPECT_EQ(result.upToDate, stopped ? 0u : 1u);  // the backfilled thumbnail
    }
}

// --- merges ---

TEST_F(Pull, RatingsAndCullsMergeByTheLaterUpdateAndTiesGoToTheListedValue) {
    const struct {
        const char* name;
        std::optional<RatingT> local;  // rating, updated_at, culled_at, culled_updated_at
        bool localSynced;
        RatingT listed;
        RatingT expected;
        bool synced;
    } cases[] = {
        {"no local row", std::nullopt, false, {{}, 4, 20, 15, 20}, {{}, 4, 20, 15, 20}, true},
        {"both listed parts newer", RatingT{{}, 2, 10, 0, 10}, false, {{}, 4, 20, 15, 20}, {{}, 4, 20, 15, 20}, true},
        {"both local parts newer", RatingT{{}, 2, 30, 5, 30}, true, {{}, 4, 20, 15, 20}, {{}, 2, 30, 5, 30}, false},
        {"a tie takes the listed value", RatingT{{}, 2, 20, 0, 20}, false, {{}, 4, 20, 15, 20}, {{}, 4, 20, 15, 20},
         true},
        {"the listed rating is newer, the local cull is newer", RatingT{{}, 2, 10, 7, 30}, false, {{}, 4, 20, 15, 20},
         {{}, 4, 20, 7, 30}, false},
        {"the local rating is newer, the listed cull is newer", RatingT{{}, 2, 30, 0, 10}, true, {{}, 4, 20, 15, 20},
         {{}, 2, 30, 15, 20}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = newPhoto(camera);
        if (c.local) {
            ASSERT_TRUE(dmSetRating(RatingT{photo, c.local->rating, c.local->updated_at, 0, 0}));
            ASSERT_TRUE(dmSetPhotoCulled(photo, c.local->culled_at, c.local->culled_updated_at));
            if (c.localSynced) {
                ASSERT_TRUE(dmMarkRatingSynced(photo, 1));
            }
        }
        RatingT listed = c.listed;
        listed.photo_uuid = photo;
        put("/ratings", serialiseRatingToJson(listed));

        EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "ratings", "ratings",
                                       pull::applyRating));

        const std::optional<RatingT> row = dmGetRating(photo);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->rating, c.expected.rating);
        EXPECT_EQ(row->updated_at, c.expected.updated_at);
        EXPECT_EQ(row->culled_at, c.expected.culled_at);
        EXPECT_EQ(row->culled_updated_at, c.expected.culled_updated_at);
        EXPECT_EQ(dmRatingNeedsSync(photo), !c.synced);
    }
}

// What a local request could not set is refused from the server too, a record at a time with one
// warning for the answer, and the listing goes on past it. A value of another JSON type is refused
// the same way, never stored as 0.
TEST_F(Pull, RatingsAndTagTargetsOutOfRangeAreRefused) {
    const struct {
        const char* route;
        const char* listing;
        const char* kind;
        std::string record;  // {} takes the photo's uuid
        bool stored;
    } cases[] = {
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":5,"updated_at":10}})", true},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":9,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":200,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":261,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":-1,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":2,"updated_at":-10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":4.5,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":"3","updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":true,"updated_at":10}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":2,"updated_at":10.5}})", false},
        {"/ratings", "ratings", "rating", R"({{"photo_uuid":"{}","rating":[2],"updated_at":10}})", false},
        {"/tags", "tags", "tag", R"({{"target":0,"target_uuid":"{}","tag":"red","created_at":10}})", true},
        {"/tags", "tags", "tag", R"({{"target":1,"target_uuid":"{}","tag":"red","created_at":10}})", false},
        {"/tags", "tags", "tag", R"({{"target":256,"target_uuid":"{}","tag":"red","created_at":10}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const String photo = newPhoto(camera);
        const std::string record = fmt::format(fmt::runtime(c.record), photo.str());
        EXPECT_TRUE(server.putRecord(kAccount, c.route, record)) << record;
        const uint64_t last = ++changes[kAccount];

        EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), c.listing, c.listing,
                                       c.route == std::string("/ratings") ? pull::applyRating : pull::applyTag));

        const bool stored = c.route == std::string("/ratings") ? dmGetRating(photo).has_value()
                                                               : !dmGetTags(TagTarget::Photo, photo).empty();
        EXPECT_EQ(stored, c.stored);
        if (c.route == std::string("/ratings") && stored) {
            EXPECT_EQ(dmGetRating(photo)->rating, 5);
        }
        EXPECT_EQ(log.count(fmt::format("[WARNING] qzsync/pull: 1 record(s) of the {} listing refused - the first, "
                                        "the {} record of {}:",
                                        c.listing, c.kind, photo.str())),
                  c.stored ? 0u : 1u);
        EXPECT_EQ(cursor(c.listing), cursorOf(last));  // the listing went past it
    }
}

// A server answering with thousands of records it knows will be refused adds one line to the log
// for the answer, not one per record; the good record among them is applied.
TEST_F(Pull, ThousandsOfRefusedRecordsAddOneLine) {
    const String kept = newPhoto(camera);
    EXPECT_TRUE(server.putRecord(kAccount, "/ratings", fmt::format(R"({{"photo_uuid":"{}","rating":4,"updated_at":10}})",
                                                                  kept.str())));
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(server.putRecord(kAccount, "/ratings",
                                     fmt::format(R"({{"photo_uuid":"{}","rating":9,"updated_at":10}})", uuidV7().str())));
    const size_t before = log.lines().size();
    EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "ratings", "ratings",
                                   pull::applyRating));
    ASSERT_TRUE(dmGetRating(kept));
    EXPECT_EQ(dmGetRating(kept)->rating, 4);
    EXPECT_GE(log.count("record(s) of the ratings listing refused"), 1u);
    EXPECT_LE(log.lines().size() - before, 3u) << "one line for the answer";
}

TEST_F(Pull, APulledRatingIsNotSentBackAndARelistedOneStaysSynced) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const String photo = newPhoto(camera);
    const String culledHere = newPhoto(camera);
    ASSERT_TRUE(dmSetPhotoCulled(culledHere, 50, 50));  // newer than what the server lists
    put("/ratings", serialiseRatingToJson(RatingT{photo, 5, 20, 0, 20}));
    put("/ratings", serialiseRatingToJson(RatingT{culledHere, 3, 20, 0, 20}));

    pass(SyncLevel::Library);
    EXPECT_FALSE(dmRatingNeedsSync(photo));
    EXPECT_EQ(dmGetUnsyncedRatingPhotoUuids(), std::vector<String>{culledHere});  // its cull still goes up
    EXPECT_EQ(dmGetRating(culledHere)->rating, 3);
    EXPECT_EQ(dmGetRating(culledHere)->culled_at, 50);
    delivered();

    // The server lists the same record again (as it would after a device posted it back): the row
    // stays synced and is not even written.
    for (int round = 0; round < 2; ++round) {
        put("/ratings", serialiseRatingToJson(RatingT{photo, 5, 20, 0, 20}));
        pass(SyncLevel::Library);
        EXPECT_FALSE(dmRatingNeedsSync(photo));
        EXPECT_EQ(dmGetRating(photo)->rating, 5);
        for (const std::string& event : delivered())
            EXPECT_EQ(event.find("Ratings"), std::string::npos) << event;
    }
    EXPECT_TRUE(server.requestsTo("/ratings").empty());
}

TEST_F(Pull, AMalformedHistogramIsPassedOverAndTheListingGoesOn) {
    const auto histogramOf = [](const String& photo, uint32_t total) {
        PhotoHistogramT histogram{photo, total, {}, {}, {}, {}};
        for (auto* channel : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma}) {
            channel->assign(256, 0);
            (*channel)[10] = total;
        }
        return histogram;
    };
    const struct {
        const char* name;
        void (*spoil)(PhotoHistogramT&);
    } cases[] = {
        {"255 red counts", [](PhotoHistogramT& h) { h.red.pop_back(); }},
        {"counts that do not add up", [](PhotoHistogramT& h) { h.luma[11] = 1; }},
        {"a total of 0", [](PhotoHistogramT& h) { h.total = 0; }},
    };
    std::vector<String> spoilt;
    for (const auto& c : cases) {
        PhotoHistogramT histogram = histogramOf(newPhoto(camera), 640);
        c.spoil(histogram);
        spoilt.push_back(histogram.photo_uuid);
        put("/photo-histograms", serialiseHistogramToJson(histogram));
    }
    const String good = newPhoto(camera);
    const uint64_t last = put("/photo-histograms", serialiseHistogramToJson(histogramOf(good, 640)));

    EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "histograms",
                                   "photo-histograms", pull::applyHistogram));

    for (size_t i = 0; i < spoilt.size(); ++i)
        EXPECT_FALSE(dmGetHistogram(spoilt[i])) << cases[i].name;
    ASSERT_TRUE(dmGetHistogram(good));
    EXPECT_EQ(dmGetHistogram(good)->red[10], 640u);
    EXPECT_FALSE(dmHistogramNeedsSync(good));
    EXPECT_EQ(cursor("histograms"), cursorOf(last));
}

TEST_F(Pull, AnUnknownCameraIsRegisteredUnderItsListedUuid) {
    put("/camera-models", serialiseCameraModelToJson(CameraModelT{String("model-z8"), String("Nikon"), String("Z 8")}));
    const String derived = uuidV5(UUID_NAMESPACE_QZ, String("Nikon|Z 8|4711"));
    const String strayUuid = uuidV7();
    put("/cameras", serialiseCameraToJson(CameraT{strayUuid, String("model-z8"), String("99"), 0, 0, 0}));
    const uint64_t last =
        put("/cameras", serialiseCameraToJson(CameraT{derived, String("model-z8"), String("4711"), 0, 500, 600}));

    EXPECT_TRUE(pull::pullMetadata(*client, server.baseUrl(), token, String(kServer), "cameras", "cameras",
                                   pull::applyCamera));

    const std::optional<CameraT> registered = dmGetCamera(derived);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->serial, "4711");
    EXPECT_EQ(registered->forgotten_at, 500);
    EXPECT_EQ(registered->forgotten_updated_at, 600);
    EXPECT_EQ(dmGetModel(registered->model_uuid)->make, "Nikon");
    // One whose uuid is not what this device derives keeps the account's, which its photos name.
    const std::optional<CameraT> stray = dmGetCamera(strayUuid);
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->serial, "99");
    EXPECT_EQ(stray->model_uuid, registered->model_uuid);
    EXPECT_FALSE(dmGetCamera(uuidV5(UUID_NAMESPACE_QZ, String("Nikon|Z 8|99"))));
    EXPECT_EQ(cursor("cameras"), cursorOf(last));
}

// A photo whose camera is not known here when it is listed (the camera listing failed in that
// pass, or the account knows the camera under a uuid this device would not derive) is not done:
// nothing of it is fetched, the cursor holds before it, and the next pass records it.
TEST_F(Pull, APhotoOfACameraNotYetKnownIsRecordedWhenItsCameraArrives) {
    put("/camera-models", serialiseCameraModelToJson(CameraModelT{String("model-z8"), String("Nikon"), String("Z 8")}));
    const struct {
        SyncLevel level;
        bool derived;  // the camera's uuid is the one this device derives
    } cases[] = {{SyncLevel::Library, true}, {SyncLevel::Display, false}, {SyncLevel::Originals, true},
                 {SyncLevel::Originals, false}};
    int serial = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("level {} derived {}", int(c.level), c.derived));
        const std::string serialText = std::to_string(++serial);
        const String other = c.derived ? uuidV5(UUID_NAMESPACE_QZ, String("Nikon|Z 8|" + serialText)) : uuidV7();
        put("/cameras", serialiseCameraToJson(CameraT{other, String("model-z8"), String(serialText), 0, 0, 0}));
        const Listed earlier = listPhoto(serial * 10);
        ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(earlier.change))));
        const Listed photo = listPhoto(serial * 10 + 1, kAccount, 0, 0, String(), other);
        serveAll(photo.uuid);
        server.clearFaults();
        server.clearRequests();
        server.addFault({.path = "/api/cameras", .times = 1, .status = 500, .body = "down"});

        pass(c.level);
        EXPECT_FALSE(dmGetPhoto(photo.uuid));
        EXPECT_EQ(asked(downloadRoute(photo.uuid)), 0u);
        EXPECT_EQ(renditionCount(photo.uuid, "original"), 0u);
        EXPECT_EQ(cursor("photos"), cursorOf(earlier.change));

        pass(c.level);
        ASSERT_TRUE(dmGetPhoto(photo.uuid));
        EXPECT_EQ(dmGetPhoto(photo.uuid)->camera_uuid, other);
        EXPECT_EQ(renditionCount(photo.uuid, "original"), c.level == SyncLevel::Originals ? 1u : 0u);
        EXPECT_EQ(cursor("photos"), cursorOf(photo.change));
    }
}

// An original an earlier pull kept for a photo whose row it could not make: the first pass after
// opening lists the account again from the start, which records the row without fetching again.
TEST_F(Pull, AnOriginalKeptWithoutItsRowIsCompletedAfterOpening) {
    const Listed photo = listPhoto(70);
    const Listed later = listPhoto(71);
    serveAll(photo.uuid);
    serveAll(later.uuid);
    const fs::path kept = photos / "kept-original.jpg";
    fs::create_directories(photos);
    { std::ofstream(kept) << jpegText(64, 48, 7); }
    RenditionT original;
    original.photo_uuid = photo.uuid;
    original.kind = String("original");
    original.byte_size = static_cast<int64_t>(fs::file_size(kept));
    original.path = String(kept.string());
    ASSERT_TRUE(dmAddRendition(original));
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(later.change))));
    ASSERT_TRUE(dmSetSyncLevel(SyncLevel::Originals));
    ASSERT_TRUE(pull::insertRecord(RemotePhoto{.uuid = later.uuid, .camera_uuid = camera, .seqnum = 71}));

    EXPECT_TRUE(syncRelistForUnrecordedOriginals(String(kServer), SyncLevel::Originals));
    EXPECT_EQ(cursor("photos"), String());
    pass(SyncLevel::Originals);

    ASSERT_TRUE(dmGetPhoto(photo.uuid));
    EXPECT_EQ(asked(downloadRoute(photo.uuid)), 0u);
    EXPECT_EQ(renditionCount(photo.uuid, "original"), 1u);
    EXPECT_EQ(cursor("photos"), cursorOf(later.change));
    EXPECT_FALSE(syncRelistForUnrecordedOriginals(String(kServer), SyncLevel::Originals));
}

// A listing far longer than the page asked for: only the page is handled.
TEST_F(Pull, AListingLongerThanThePageHandlesOnlyThePage) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    nlohmann::json listing = nlohmann::json::array();
    for (int i = 0; i < 3 * int(kPhotoPageSize); ++i)
        listing.push_back({{"uuid", std::string(uuidV7().view())}, {"camera_uuid", camera.str()}, {"seqnum", i + 1},
                           {"camera_filename", fmt::format("IMG_{:04}.JPG", i + 1)}, {"cursor", fmt::format("c{:06}", i)}});
    server.addFault({.path = "/api/photos", .times = 1, .status = 200, .body = listing.dump(),
                     .contentType = "application/json"});
    server.addFault({.path = "/thumbnails/*", .status = 200, .body = jpegText(16, 12, 3), .contentType = "image/jpeg"});

    pass(SyncLevel::Thumbnails);

    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photos"), int64_t(kPhotoPageSize));
    EXPECT_EQ(cursor("photos"), String(fmt::format("c{:06}", kPhotoPageSize - 1)));
    size_t thumbnailsAsked = 0;
    for (const test::RecordedRequest& request : server.requests())
        thumbnailsAsked += request.target.rfind("/thumbnails/", 0) == 0;
    EXPECT_LE(thumbnailsAsked, kPhotoPageSize + kBackfilledThumbnailsPerPass);
    EXPECT_EQ(log.count(fmt::format("[WARNING] qzsync/pull: photo listing held more than the {} entries asked - "
                                    "the rest left unread",
                                    kPhotoPageSize)),
              1u);
}

// --- failures ---

TEST_F(Pull, RefusedCredentialsOnThePhotoListingSetUnauthorized) {
    for (const int status : {401, 403}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
        const Listed photo = listPhoto(status);
        server.clearFaults();
        server.addFault({.path = "/api/photos", .status = status, .body = "{}"});

        const PullResult result = pass(SyncLevel::Library);

        EXPECT_TRUE(result.unauthorized);
        EXPECT_EQ(log.count(fmt::format("[WARNING] qzsync/pull: server rejected our credentials (HTTP {})", status)),
                  1u);
        EXPECT_FALSE(dmGetPhoto(photo.uuid));
        EXPECT_EQ(cursor("photos"), "");
    }
    server.clearFaults();
    server.addFault({.path = "/api/photos", .status = 502, .body = "{}"});
    const PullResult failed = pass(SyncLevel::Library);
    EXPECT_FALSE(failed.unauthorized);
    EXPECT_TRUE(log.contains("[WARNING] qzsync/pull: photo listing failed (HTTP 502)"));
}

TEST_F(Pull, OneFailingMetadataListingLeavesTheRestOfThePassGoing) {
    const struct {
        const char* name;
        const char* path;
        const char* kind;
        int status;
        const char* body;
        const char* line;  // logged once; "" for none
    } cases[] = {
        {"tags answered 500", "/api/tags", "tags", 500, "{}", ""},
        {"cameras answered with no JSON", "/api/cameras", "cameras", 200, "<html>busy</html>",
         "[WARNING] qzsync/pull: cameras listing was not an array"},
        {"sessions answered with an object", "/api/capture-sessions", "sessions", 200, "{\"sessions\":[]}",
         "[WARNING] qzsync/pull: sessions listing was not an array"},
    };
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = newPhoto(camera);
        const String sessionUuid = uuidV7();
        put("/capture-sessions",
            serialiseSessionToJson(CaptureSessionT{sessionUuid, 7, String("shoot"), String(), 10, 0}, {}));
        put("/tags", serialiseTagToJson(TagT{TagTarget::Photo, photo, String("kept"), 10, 0}));
        put("/ratings", serialiseRatingToJson(RatingT{photo, 4, 10, 0, 0}));
        const Listed listed = listPhoto(int64_t(&c - cases) + 1);
        const std::optional<String> before = cursor(c.kind);
        server.clearFaults();
        server.addFault({.path = c.path, .status = c.status, .body = c.body});

        pass(SyncLevel::Library);

        EXPECT_EQ(cursor(c.kind), before);
        EXPECT_EQ(dmGetSession(sessionUuid).has_value(), std::string(c.kind) != "sessions");
        EXPECT_EQ(dmGetTags(TagTarget::Photo, photo).size(), std::string(c.kind) == "tags" ? 0u : 1u);
        ASSERT_TRUE(dmGetRating(photo));
        EXPECT_EQ(dmGetRating(photo)->rating, 4);
        EXPECT_TRUE(dmGetPhoto(listed.uuid));
        if (std::string(c.line).empty()) {
            EXPECT_FALSE(log.contains(std::string("listing was not an array")));
        } else {
            EXPECT_EQ(log.count(c.line), 1u);
        }
    }
}

TEST_F(Pull, TheServerDownEndsThePassWithNothingChanged) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const Listed listed = listPhoto(1);
    put("/ratings", serialiseRatingToJson(RatingT{listed.uuid, 4, 10, 0, 0}));
    server.stop();
    delivered();

    const PullResult result = pass(SyncLevel::Originals);

    EXPECT_EQ(result.upToDate + result.stillWaiting + result.deletions + result.fileErasures, 0u);
    EXPECT_FALSE(result.unauthorized);
    EXPECT_EQ(cursor("photos"), "");
    for (const char* kind : {"sessions", "tags", "cameras", "ratings", "histograms"})
        EXPECT_FALSE(cursor(kind)) << kind;
    EXPECT_FALSE(dmGetPhoto(listed.uuid));
    EXPECT_FALSE(dmGetRating(listed.uuid));
    EXPECT_TRUE(delivered().empty());
}

TEST(PullListing, ReadsEachMemberAndDropsWhatItCannotPlace) {
    const String body(R"([
        {"uuid":"0190f3a2-0000-7000-8000-00000000000a","camera_uuid":"0190F3A2-0000-7000-8000-0000000000CA",
         "seqnum":9223372036854775807,"camera_filename":"IMG_1.JPG",
         "captured_at":11,"recorded_at":12,"width":4294967295,"height":3,"cursor":"c1",
         "deleted_at":13,"files_deleted_at":14,"origin":4},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000b","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca",
         "changed_at":"c2","origin":5,"width":null},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000c"},
        {"cursor":"c4"},
        ["uuid","d"],
        7,
        {"uuid":"../../etc","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca","cursor":"c7"},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000f","camera_uuid":"cam","cursor":"c8"},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000f","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca\n",
         "cursor":"c9"},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000e","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca",
         "cursor":"c5","cursor":"c6"}
    ])");
    const std::vector<RemotePhoto> photos = pull::parseListing(body);
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0].uuid, "0190f3a2-0000-7000-8000-00000000000a");
    EXPECT_EQ(photos[0].camera_uuid, "0190F3A2-0000-7000-8000-0000000000CA");
    EXPECT_EQ(photos[0].seqnum, uint64_t(INT64_MAX));
    EXPECT_EQ(photos[0].camera_filename, "IMG_1.JPG");
    EXPECT_EQ(photos[0].captured_at, 11);
    EXPECT_EQ(photos[0].recorded_at, 12);
    EXPECT_EQ(photos[0].width, UINT32_MAX);
    EXPECT_EQ(photos[0].height, 3u);
    EXPECT_EQ(photos[0].cursor, "c1");
    EXPECT_EQ(photos[0].deleted_at, 13);
    EXPECT_EQ(photos[0].files_deleted_at, 14);
    EXPECT_EQ(photos[0].origin, 4);
    EXPECT_EQ(photos[1].cursor, "c2");
    EXPECT_EQ(photos[1].origin, 0);
    EXPECT_EQ(photos[1].width, 0u);
    EXPECT_EQ(photos[1].seqnum, 0u);
    EXPECT_EQ(photos[1].captured_at, 0);
    EXPECT_EQ(photos[2].uuid, "0190f3a2-0000-7000-8000-00000000000e");
    EXPECT_EQ(photos[2].cursor, "c6");

    // No more than the page asked for is read.
    EXPECT_EQ(pull::parseListing(body, 1).size(), 1u);
    EXPECT_EQ(pull::parseListing(body, 2).size(), 2u);

    for (const char* notAnArray : {"", "{}", "[1,", "null", "\"[]\""})
        EXPECT_TRUE(pull::parseListing(String(notAnArray)).empty()) << notAnArray;
}

// A photo record with a value no local photo could hold is refused whole, with one warning, and
// the records around it are read.
TEST(PullListing, ARecordOutOfRangeIsRefusedWithOneWarning) {
    const struct {
        const char* field;
        std::string value;
    } cases[] = {
        {"seqnum", "18446744073709551615"},        {"width", "4294967296"},         {"height", "-3"},
        {"captured_at", "9223372036854775808"},    {"deleted_at", "-1"},           {"recorded_at", "-20"},
        {"width", "4000.5"},                       {"captured_at", "\"17\""},
        {"camera_filename", '"' + std::string(256, 'a') + '"'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const test::LogCapture log;
        const std::string refused = "0190f3a2-0000-7000-8000-00000000000b";
        const String body(fmt::format(R"([
            {{"uuid":"0190f3a2-0000-7000-8000-00000000000a","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca",
             "cursor":"c1","camera_filename":"{}"}},
            {{"uuid":"{}","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca","cursor":"c2","{}":{}}},
            {{"uuid":"0190f3a2-0000-7000-8000-00000000000c","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca",
             "cursor":"c3"}}
        ])", std::string(255, 'n'), refused, c.field, c.value));
        const std::vector<RemotePhoto> photos = pull::parseListing(body);
        ASSERT_EQ(photos.size(), 2u);
        EXPECT_EQ(photos[0].cursor, "c1");
        EXPECT_EQ(photos[0].camera_filename.size(), 255u);  // a name of the longest length is kept
        EXPECT_EQ(photos[1].cursor, "c3");
        EXPECT_EQ(log.count(fmt::format("[WARNING] qzsync/pull: 1 record(s) of the photo listing refused - the "
                                        "first, the photo record of {}: {} out of range or not an integer",
                                        refused, c.field)),
                  1u);
    }
}

// A page listed again with the same refused record (it ends the page, so the cursor stays before
// it) is not logged again at every pass; after a page that refuses nothing, it is.
TEST(PullListing, ARefusedPageListedAgainIsLoggedOnce) {
    const test::LogCapture log;
    const String refusing(R"([{"uuid":"0190f3a2-0000-7000-8000-00000000000a","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca","cursor":"c1"},
        {"uuid":"0190f3a2-0000-7000-8000-00000000000b","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca","cursor":"c2","width":-1}])");
    const String clean(R"([{"uuid":"0190f3a2-0000-7000-8000-00000000000a","camera_uuid":"0190f3a2-0000-7000-8000-0000000000ca","cursor":"c1"}])");
    for (int pass = 0; pass < 5; ++pass)
        EXPECT_EQ(pull::parseListing(refusing).size(), 1u);
    EXPECT_EQ(log.count("record(s) of the photo listing refused"), 1u);
    EXPECT_EQ(pull::parseListing(clean).size(), 1u);
    EXPECT_EQ(pull::parseListing(refusing).size(), 1u);
    EXPECT_EQ(log.count("record(s) of the photo listing refused"), 2u);
}

// Answers at the 16 MiB cap built to cost the most as a whole document (deep nesting, or millions
// of tiny values) are refused as unreadable, in a small part of the memory the document would take.
TEST(PullJson, AnAnswerAtTheCapBuiltToCostTheMostIsRefusedInBoundedMemory) {
    constexpr size_t kCapBytes = size_t{16} << 20;
    const auto repeated = [](std::string_view head, std::string_view unit, std::string_view tail) {
        std::string text(head);
        while (text.size() + unit.size() + tail.size() <= kCapBytes)
            text += unit;
        return text + std::string(tail);
    };
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"nested arrays", repeated("", "[", "")},
        {"nested objects", repeated("", "{\"a\":", "")},
        {"tiny values", repeated("[", "0,", "0]")},
        {"tiny objects", repeated("[", "{},", "{}]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = test::restartPeakResident();
        EXPECT_TRUE(pull::parseJsonBody(c.body).is_discarded());
        EXPECT_TRUE(pull::parseListing(String(c.body)).empty());
        if (test::memoryIsOurs()) {
            EXPECT_LT(test::peakResidentBytes() - before, uint64_t{96} << 20);
        }
    }
    // Within the limits a deep but honest answer reads whole.
    EXPECT_TRUE(pull::parseJsonBody(repeated("", "[", "") .substr(0, 60) + std::string(60, ']')).is_array());
}


// --- the originals a pass asks ---

// The user's asks, held in the sync context, the newest last.
void askOriginals(const std::vector<String>& uuids) {
    SyncContext& ctx = syncContext();
    std::lock_guard lock(ctx.mutex);
    for (const String& uuid : uuids)
        ctx.originalAsks.ask(uuid);
}
std::vector<String> originalAsks() { return syncOriginalAsks(); }
void forgetOriginalAsks() {
    SyncContext& ctx = syncContext();
    std::lock_guard lock(ctx.mutex);
    ctx.originalAsks.clear();
    ctx.keptOut = {};
    ctx.keptOutDue = false;
}

class PullOriginals : public Pull {
protected:
    void SetUp() override {
        Pull::SetUp();
        forgetOriginalAsks();
    }
    void TearDown() override {
        forgetOriginalAsks();
        Pull::TearDown();
    }
    // A photo of another device whose row this library holds, its thumbnail on disk where the
    // original's want keeps it (so a try at its original asks nothing beside it), its original
    // wanted and asked for by the user when `requested`.
    String recordedPhoto(int64_t seqnum, bool requested) {
        const Listed listed = listPhoto(seqnum);
        const RemotePhoto photo{.uuid = listed.uuid, .camera_uuid = camera, .seqnum = uint64_t(seqnum),
                                .camera_filename = String(fmt::format("IMG_{:04}.JPG", seqnum)), .width = 64,
                                .height = 48};
        EXPECT_TRUE(pull::insertRecord(photo));
        const fs::path thumbnail = pull::derivedPath(folder(), photo, "thumbnail");
        fs::create_directories(thumbnail.parent_path());
        std::ofstream(thumbnail, std::ios::binary) << jpegText(16, 12, 3);
        EXPECT_TRUE(!requested || dmRequestOriginal(listed.uuid));
        return listed.uuid;
    }
    size_t originalsAsked() const {
        size_t count = 0;
        for (const test::RecordedRequest& request : server.requests())
            count += request.path.ends_with("/download") ? 1 : 0;
        return count;
    }
};

// Whatever brings an original into a pass (the user's ask, the folder that kept it out taking files
// again, the page, the wanted originals asked for, those due), it is asked once in it: a try that
// ended without it is settled only as the pass ends, so until then it reads as due again.
TEST_F(PullOriginals, EachOriginalIsAskedOnceAPassWhateverBringsIt) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const String userAsked = recordedPhoto(1, true);  // the user's ask, also on the page and wanted
    const String keptOut = recordedPhoto(2, true);   // kept out by the folder, and asked by the user
    const String listed = recordedPhoto(3, false);   // on the page, then due
    const String wanted = recordedPhoto(4, true);    // wanted, then due
    for (const String& uuid : {userAsked, keptOut, listed, wanted})
        serve(uuid, "original-thumbnail");
    askOriginals({keptOut, userAsked});
    {
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        ctx.keptOut.originals.insert(keptOut);
        ctx.keptOutDue = true;
    }
    // The server answers every original with an error, while it sends the other files.
    server.addFault({.method = "GET", .path = "/photos/*", .status = 500, .body = "no"});

    pass(SyncLevel::Originals);

    for (const String& uuid : {userAsked, keptOut, listed, wanted})
        EXPECT_EQ(asked(downloadRoute(uuid)), 1u) << uuid.str();
    EXPECT_EQ(originalAsks(), std::vector<String>{}) << "an ask asked stays";
}

struct FewCase {
    const char* name;
    size_t askedByTheUser;  // of the ten wanted originals, the newest asks
};
void PrintTo(const FewCase& c, std::ostream* out) { *out << c.name; }

class PullFewOriginals : public PullOriginals, public testing::WithParamInterface<FewCase> {};

INSTANTIATE_TEST_SUITE_P(Each, PullFewOriginals,
                         testing::Values(FewCase{"wanted", 0}, FewCase{"two_asked", 2}, FewCase{"four_asked", 4},
                                         FewCase{"all_asked", 10}),
                         [](const testing::TestParamInfo<FewCase>& param) { return std::string(param.param.name); });

// Below the originals level, a pass asks at most four of the originals the user wanted, the ones
// just asked for first, however many are wanted and asked.
TEST_P(PullFewOriginals, APassAsksFourWantedOriginals) {
    std::vector<String> wanted;
    for (int64_t seqnum = 1; seqnum <= 10; ++seqnum) {
        wanted.push_back(recordedPhoto(seqnum, true));
        serve(wanted.back(), "original");
    }
    const std::vector<String> asks(wanted.end() - ptrdiff_t(GetParam().askedByTheUser), wanted.end());
    askOriginals(asks);
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(changes[kAccount]))));
    server.clearRequests();

    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 4u);

    EXPECT_EQ(originalsAsked(), 4u);
    for (size_t i = 0; i < std::min<size_t>(asks.size(), 4); ++i)
        EXPECT_EQ(asked(downloadRoute(asks[asks.size() - 1 - i])), 1u) << "the newest ask first";
}

struct KeptAskCase {
    const char* name;
    bool betweenTries;  // the server in trouble is not tried in the pass; else it is, a few files
};
void PrintTo(const KeptAskCase& c, std::ostream* out) { *out << c.name; }

class PullKeptAsks : public PullOriginals, public testing::WithParamInterface<KeptAskCase> {};

INSTANTIATE_TEST_SUITE_P(Each, PullKeptAsks,
                         testing::Values(KeptAskCase{"between_tries", true}, KeptAskCase{"beyond_a_trys_few", false}),
                         [](const testing::TestParamInfo<KeptAskCase>& param) { return std::string(param.param.name); });

// At a server that sends no file, an original the user asked for that a pass did not ask (the
// server not tried in it, or tried with fewer files than were asked) keeps its ask for the next
// try; one it asked is asked no more as the user's.
TEST_P(PullKeptAsks, AnAskNotAskedKeepsItsPlace) {
    SyncTimings timings;
    timings.missRetryPause = std::chrono::milliseconds(0);
    timings.notThereRetryPause = std::chrono::milliseconds(0);
    timings.troubleRetryPause = GetParam().betweenTries ? std::chrono::hours(1) : std::chrono::milliseconds(0);
    syncSetTimingsForTests(timings);
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    // A photo whose thumbnail the server took, which tells whether it sends files.
    const String probe = recordedPhoto(100, false);
    ASSERT_TRUE(dmAddPulledRendition(RenditionT{.photo_uuid = probe, .kind = String("original-thumbnail"),
                                                .path = String((photos / "probe.jpg").string())}));
    std::vector<String> wanted;
    for (int64_t seqnum = 1; seqnum <= 5; ++seqnum)
        wanted.push_back(recordedPhoto(seqnum, true));
    server.addFault({.method = "GET", .path = "/photos/*", .status = 500, .body = "no"});
    server.addFault({.method = "GET", .path = "/thumbnails/*", .status = 500, .body = "no"});
    // A first pass finds the server sending no file.
    pass(SyncLevel::Thumbnails);
    ASSERT_EQ(queryInt("SELECT EXISTS (SELECT 1 FROM held_pull_misses)"), 1);
    const size_t before = originalsAsked();

    askOriginals(wanted);
    pass(SyncLevel::Thumbnails);

    const size_t askedNow = originalsAsked() - before;
    EXPECT_EQ(askedNow, GetParam().betweenTries ? 0u : 3u);  // a try asks three files
    std::vector<String> kept;
    for (const String& uuid : wanted)  // the newest ask first
        if (std::ranges::find(wanted.end() - ptrdiff_t(askedNow), wanted.end(), uuid) == wanted.end())
            kept.insert(kept.begin(), uuid);
    EXPECT_EQ(originalAsks(), kept);

    // No server in trouble is left to the next test on this thread: a pass that asks nothing and
    // ends with nothing waiting for the server forgets its tries.
    forgetOriginalAsks();
    ASSERT_TRUE(execute("DELETE FROM pull_misses; DELETE FROM pull_wanted"));
    pass(SyncLevel::Ingest);
    EXPECT_EQ(pull::ledgerNextServerTry(), 0);
}

struct PausedCase {
    const char* name;
    SyncLevel level;
    bool askedByTheUser;
};
void PrintTo(const PausedCase& c, std::ostream* out) { *out << c.name; }

class PullPausedOriginal : public PullOriginals, public testing::WithParamInterface<PausedCase> {};

INSTANTIATE_TEST_SUITE_P(Each, PullPausedOriginal,
                         testing::Values(PausedCase{"asked_by_the_user", SyncLevel::Thumbnails, true},
                                         PausedCase{"wanted", SyncLevel::Thumbnails, false},
                                         PausedCase{"listed_at_the_originals_level", SyncLevel::Originals, false}),
                         [](const testing::TestParamInfo<PausedCase>& param) { return std::string(param.param.name); });

// An original the server fails while it sends other files is asked once, then not again until its
// pause is over, however many passes come meanwhile (a notice each, or a user's ask at once).
TEST_P(PullPausedOriginal, AFailingOriginalIsAskedOnceAPause) {
    SyncTimings timings;
    timings.missRetryPause = std::chrono::hours(1);
    syncSetTimingsForTests(timings);
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    const bool originals = GetParam().level == SyncLevel::Originals;
    const String failing = recordedPhoto(1, !originals);
    const String sent = recordedPhoto(2, false);
    serveAll(sent);
    server.addFault({.method = "GET", .path = downloadRoute(failing), .status = 500, .body = "no"});
    if (GetParam().askedByTheUser)
        askOriginals({failing});

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // At the originals level the page is listed again each pass, as after a reopen.
        ASSERT_TRUE(!originals || dmSetPullCursor(String(kServer), String("photos"), String()));
        pass(GetParam().level);
        EXPECT_EQ(asked(downloadRoute(failing)), 1u);
    }
}

// A page a photo holds (its camera not known here yet) is read past once: the photos of the page
// after it are handled, and the cursor stays where the held photo holds it.
TEST_F(PullOriginals, ThePageReadAheadLeavesTheCursorWhereAHeldPhotoHoldsIt) {
    SyncTimings timings;
    timings.photoPageSize = 2;
    syncSetTimingsForTests(timings);
    const Listed before = listPhoto(1);
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(before.change))));
    const Listed held = listPhoto(2, kAccount, 0, 0, String(), uuidV7());
    const Listed next = listPhoto(3), ahead = listPhoto(4), further = listPhoto(5);
    for (const Listed& photo : {next, ahead, further})
        serve(photo.uuid, "original-thumbnail");

    pass(SyncLevel::Thumbnails);

    EXPECT_FALSE(dmGetPhoto(held.uuid));
    EXPECT_TRUE(dmGetPhoto(next.uuid));
    EXPECT_TRUE(dmGetPhoto(ahead.uuid)) << "the page after the held one was read ahead";
    EXPECT_EQ(renditionCount(ahead.uuid, "original-thumbnail"), 1u);
    EXPECT_EQ(cursor("photos"), cursorOf(before.change));
}

// --- copies this library makes ---

enum class Asker : uint8_t { Page, Backfill, Waited, KeptOut, DisplayAsk, WantedThumbnail };
enum class Holding : uint8_t { Nothing, Original, Copies, Unsent };
std::string nameOf(Asker asker) {
    constexpr const char* names[] = {"page", "backfill", "waited", "kept_out", "display_ask", "wanted_thumbnail"};
    return names[size_t(asker)];
}
std::string nameOf(Holding holding) {
    constexpr const char* names[] = {"another_devices_photo", "original_here", "copies_here", "row_not_yet_sent"};
    return names[size_t(holding)];
}

class PullOwnCopies : public PullOriginals, public testing::WithParamInterface<std::tuple<Asker, Holding>> {
protected:
    // The photo as this library holds it, its copies and original on the server.
    String photoHeld(Holding holding) {
        const Listed listed = listPhoto(5);
        serveAll(listed.uuid);
        if (holding == Holding::Unsent) {
            PhotoT row;
            row.uuid = listed.uuid;
            row.camera_uuid = camera;
            row.seqnum = 5;
            row.camera_filename = String("IMG_0005.JPG");
            EXPECT_TRUE(dmInsertPhoto(row));
            return listed.uuid;
        }
        EXPECT_TRUE(pull::insertRecord(RemotePhoto{.uuid = listed.uuid, .camera_uuid = camera, .seqnum = 5,
                                                   .camera_filename = String("IMG_0005.JPG")}));
        const auto hold = [&](const char* kind) {
            EXPECT_TRUE(dmAddRendition(RenditionT{.photo_uuid = listed.uuid, .kind = String(kind),
                                                  .path = String((photos / (std::string(kind) + ".jpg")).string())}));
        };
        if (holding == Holding::Original)
            hold("original");
        if (holding == Holding::Copies) {
            hold("original-thumbnail");
            hold("original-display");
        }
        return listed.uuid;
    }
    // A photo whose thumbnail the server took, which tells whether it sends files.
    void probePhoto() {
        const Listed listed = listPhoto(9);
        serve(listed.uuid, "original-thumbnail");
        ASSERT_TRUE(pull::insertRecord(RemotePhoto{.uuid = listed.uuid, .camera_uuid = camera, .seqnum = 9}));
        ASSERT_TRUE(dmAddPulledRendition(RenditionT{.photo_uuid = listed.uuid, .kind = String("original-thumbnail"),
                                                    .path = String((photos / "probe.jpg").string())}));
    }
    void askThrough(Asker asker, const String& uuid) {
        const RemotePhoto photo{.uuid = uuid, .camera_uuid = camera, .seqnum = 5,
                                .camera_filename = String("IMG_0005.JPG")};
        switch (asker) {
        case Asker::Page:
            ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
            lastPass = pass(SyncLevel::Display);
            break;
        case Asker::Backfill:
            ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(changes[kAccount]))));
            lastPass = pass(SyncLevel::Originals);
            break;
        case Asker::Waited: {
            probePhoto();
            ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(changes[kAccount]))));
            PullMissT miss;
            miss.photo_uuid = uuid;
            miss.kind = String("original-thumbnail");
            miss.tries = 1;
            miss.held = true;
            miss.reason = String("The server sent no file");
            ASSERT_TRUE(dmPutPullMiss(miss));
            lastPass = pass(SyncLevel::Display);
            break;
        }
        case Asker::KeptOut: {
            ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String(cursorOf(changes[kAccount]))));
            SyncContext& ctx = syncContext();
            {
                std::lock_guard lock(ctx.mutex);
                ctx.keptOut.copies.emplace(uuid, String("original-thumbnail"));
                ctx.keptOutDue = true;
            }
            lastPass = pass(SyncLevel::Display);
            break;
        }
        case Asker::DisplayAsk:
            syncFetchDisplay(*client, base(), token, folder(), uuid);
            break;
        case Asker::WantedThumbnail:
            pull::ensureThumbnail(*client, base(), token, folder(), photo);
            break;
        }
    }
    PullResult lastPass;  // of an asker that is a pass
};

INSTANTIATE_TEST_SUITE_P(Each, PullOwnCopies,
                         testing::Combine(testing::Values(Asker::Page, Asker::Backfill, Asker::Waited, Asker::KeptOut,
                                                          Asker::DisplayAsk, Asker::WantedThumbnail),
                                          testing::Values(Holding::Nothing, Holding::Original, Holding::Copies,
                                                          Holding::Unsent)),
                         [](const testing::TestParamInfo<std::tuple<Asker, Holding>>& param) {
                             return nameOf(std::get<0>(param.param)) + "_" + nameOf(std::get<1>(param.param));
                         });

// Whatever asks the server for a photo's copies, it never asks for one this library makes: a
// photo whose copies or original are here, or whose row it has not sent yet (its own photo, which
// the server holds nothing of). Only another device's photo that holds nothing here is asked; no
// try at a copy made here counts, nor tells that the server sends no file.
TEST_P(PullOwnCopies, ACopyThisLibraryMakesIsNeverAsked) {
    const auto [asker, holding] = GetParam();
    const String uuid = photoHeld(holding);
    server.clearRequests();

    askThrough(asker, uuid);

    const size_t copiesAsked = asked(thumbnailRoute(uuid)) + asked(displayRoute(uuid));
    if (holding == Holding::Nothing) {
        EXPECT_GE(copiesAsked, 1u);
        return;
    }
    EXPECT_EQ(copiesAsked, 0u);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM pull_misses WHERE photo_uuid = '" + uuid.str() + "' AND held = 0 "
                       "AND tries > 0 AND reason != 'The server sent no file'"),
              0);
    EXPECT_EQ(queryInt("SELECT EXISTS (SELECT 1 FROM held_pull_misses)"), 0);
    // Nothing waits for a copy made here, and nothing came of the server for it.
    EXPECT_EQ(lastPass.stillWaiting, 0u);
    EXPECT_EQ(lastPass.upToDate, 0u);
}

// The backfill's few are photos whose copies the server alone can give: it reads past the many
// this library makes copies of itself (an import whose thumbnails are still being made) to the
// photo of another device that lacks its thumbnail.
TEST_F(PullOriginals, TheBackfillReachesPastPhotosWhoseCopiesThisLibraryMakes) {
    ASSERT_TRUE(dmSetPullCursor(String(kServer), String("photos"), String()));
    std::vector<String> own;
    for (int i = 0; i < 2 * kBackfilledThumbnailsPerPass; ++i) {
        own.push_back(newPhoto(camera, 1'000 + i));
        serve(own.back(), "original-thumbnail");
    }
    const String another = pulledPhoto(5'000);
    serve(another, "original-thumbnail");

    EXPECT_EQ(pass(SyncLevel::Thumbnails).upToDate, 1u);

    EXPECT_EQ(renditionCount(another, "original-thumbnail"), 1u);
    for (const String& uuid : own)
        EXPECT_EQ(asked(thumbnailRoute(uuid)), 0u);
}

}  // namespace
}  // namespace qz
