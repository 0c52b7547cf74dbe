// Files the pulling device does not get at once, through qzlib.h against the loopback account
// server. Photos whose file the server never serves, whatever way it fails them (an error answer, a
// "not there" for ever, silence after the first bytes, cuts and errors by turns, an empty, short,
// long or junk body): each costs itself alone, every other photo of the account arrives within three
// passes though the bad ones lead the first of two listing pages, each bad one is asked at most
// three times in six passes and shows why it failed, and each arrives on its own once the server
// serves it and its pause is over (one run per kind of file holds every ending). And a photo folder
// on a disk of the test's own: an original that waited for room, or for its disk to come back,
// arrives within seconds of the room or the disk; with little room, small originals are kept or the
// folder is said full; and with another disk at its place, nothing of the server link reads or
// writes there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "folder/qzfolder_identity.h"
#include "qzlib.h"
#include "support/account_server.h"
#include "support/disk_activity.h"
#include "support/event_recorder.h"
#include "support/library_text.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/listed_originals.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "core/qzcore_uuid.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_json.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::GeneratedFile;
using test::RouteFault;

constexpr const char* kAccount = "account-1";
constexpr const char* kNode = "0190f3a2-0000-7000-8000-00000000d116";
constexpr uint32_t kPageSize = 20;
constexpr int kGood = 32;  // after the bad ones: with them, two pages
constexpr std::chrono::milliseconds kTroubleRetryLongest{1'000};
constexpr std::chrono::milliseconds kNotThereRetryPause{300};

enum class Ending { ServerError, NotThere, Stall, CutsAndErrors, Empty, Short, Long, Junk };

struct EndingCase {
    const char* name;
    Ending ending;
};
// A file the server does not have yet is never failed for it: SyncLateFiles holds that case.
constexpr EndingCase kEndings[] = {
    {"500", Ending::ServerError}, {"stall", Ending::Stall},
    {"cut and 500 by turns", Ending::CutsAndErrors}, {"empty", Ending::Empty}, {"short", Ending::Short},
    {"long", Ending::Long}, {"junk", Ending::Junk},
};

struct KindCase {
    const char* name;
    int32_t level;             // the sync level pulled at: 2 thumbnails, 3 display copies, 4 originals
    const char* kind;          // the rendition kind of the bad files
    const char* transferKind;  // as the transfers table names it
};
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

const char* keptKind(int32_t level) {
    return level == 4 ? "original" : level == 3 ? "original-display" : "original-thumbnail";
}

// The reason a bad file's transfer shows once it failed.
std::string reasonOf(Ending ending, const std::string& kind) {
    const bool original = kind == "original";
    switch (ending) {
    case Ending::ServerError:
        return "The server could not send the file (HTTP 500)";
    case Ending::NotThere:
        return original ? "The server does not have this original yet" : "The server does not have this copy yet";
    case Ending::Stall:
    case Ending::CutsAndErrors:
        return "The server stopped sending the file";
    case Ending::Empty:
        return "The server sent an empty file";
    case Ending::Short:
        return original ? "The server sent a file shorter than it said" : "The server sent a file that is not a picture";
    case Ending::Long:
        return original ? "The server sent a file larger than it said"
                        : "The server sent a copy larger than any copy can be";
    case Ending::Junk:
        return "The server sent a file that is not a picture";
    }
    return {};
}

std::string routeOf(const std::string& kind, const std::string& photo) {
    if (kind == "original")
        return "/photos/" + photo + "/download";
    if (kind == "original-thumbnail")
        return "/thumbnails/" + photo;
    return "/photos/" + photo + "/renditions/" + kind;
}

// The core opened through qzlib.h pulling from the loopback account server, a pass as soon as the
// last one ended, with what the tests read and write of its library.
class PullingCore {
protected:
    void openCore(int32_t level, const std::string& photoFolder) {
        SyncTimings timings;
        timings.heartbeat = 400ms;
        timings.pullRelayUp = 200ms;
        timings.pullRelayDown = 200ms;
        timings.http = {5'000, 1'000};  // a stalled answer ends after a second
        timings.ws = {60'000, 100, 100, 800, 1'000};
        timings.photoPageSize = kPageSize;
        timings.missRetryPause = 1s;  // three counted tries fail a file within seconds
        timings.notThereRetryPause = kNotThereRetryPause;
        // A server sending no file is tried again after a tenth of a second, then at most every second.
        timings.troubleRetryPause = 100ms;
        timings.troubleRetryLongest = kTroubleRetryLongest;
        syncSetTimingsForTests(timings);
        token = server.addDevice(kAccount, "Desk", kNode);
        const std::string data = dir.str();
        const std::string url = server.baseUrl();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photoFolder.c_str();
        options.eventCallback = test::EventRecorder::cCallback;
        options.eventContext = &recorder;
        options.transportFlags = 2;
        options.serverUrl = url.c_str();
        options.token = token.c_str();
        options.nodeUuid = kNode;
        options.deviceName = "Desk";
        options.syncLevel = level;
        ASSERT_TRUE(qzOpen(&options));
        ASSERT_TRUE(server.waitForRelay(token, test::kWaitGuard));
        // The account starts empty, so that every photo listed from now on is wanted here.
        ASSERT_TRUE(waitUntil([&] { return text("SELECT COUNT(*) FROM pull_cursors WHERE kind = 'photos'") == "1"; }));
        server.putRecord(kAccount, "/camera-models",
                         serialiseCameraModelToJson(CameraModelT{String("model-k1"), String("Kodak"), String("K 1")}).str());
        server.putRecord(kAccount, "/cameras",
                         serialiseCameraToJson(CameraT{camera, String("model-k1"), String("4711"), 0, 0, 0}).str());
    }

    // Lists a photo of the account's camera, its original's size listed, with its original and
    // thumbnail (and display copy at that level) on the server; its uuid. Given a uuid and a time,
    // lists that photo again with its files deleted everywhere then.
    std::string list(int number, const std::shared_ptr<const std::string>& original, int32_t level,
                     const std::string& uuid = {}, int64_t filesDeletedAt = 0) {
        PhotoT photo;
        photo.uuid = uuid.empty() ? uuidV7() : String(uuid);
        photo.files_deleted_at = filesDeletedAt;
        photo.camera_uuid = camera;
        photo.seqnum = number;
        photo.camera_filename = String("IMG_" + std::to_string(1000 + number) + ".JPG");
        photo.captured_at = 1'700'000'000'000'000 + int64_t{number} * 1'000'000;
        photo.recorded_at = photo.captured_at + 500'000;
        std::string record = serialisePhotoToJson(photo, {}).str();
        record.insert(record.size() - 1, ",\"byte_size\":" + std::to_string(original->size()));
        const std::string listed = photo.uuid.str();
        server.putFile(kAccount, listed, "original", original);
        server.putFile(kAccount, listed, "original-thumbnail", thumbnail);
        if (level == 3)
            server.putFile(kAccount, listed, "original-display", display);
        EXPECT_TRUE(server.putRecord(kAccount, "/photos", record));
        return listed;
    }

    std::string text(const std::string& sql) const { return test::firstText(dir / "tambri_db.sqlite", sql); }
    // Writes to the library the core holds open, as another process would.
    bool write(const std::string& sql) const {
        sqlite3* db = nullptr;
        const std::string path = (dir / "tambri_db.sqlite").string();
        const bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                          sqlite3_busy_timeout(db, 10'000) == SQLITE_OK &&
                          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = test::kWaitGuard) {
        return test::waitUntil(done, guard, [] { qzUpdate(5); });
    }
    // How many of the photos hold a file of the kind.
    size_t kept(const std::vector<std::string>& photos, const std::string& kind) {
        size_t count = 0;
        for (const std::string& photo : photos)
            count += text("SELECT COUNT(*) FROM renditions WHERE kind = '" + kind + "' AND path != '' AND photo_uuid = '" +
                          photo + "'") == "1";
        return count;
    }
    std::string transfer(const std::string& photo, const std::string& kind, const std::string& column) {
        return text("SELECT " + column + " FROM transfers WHERE direction = 'down' AND kind = '" + kind +
                    "' AND photo_uuid = '" + photo + "'");
    }
    // Every pass lists the capture sessions once.
    size_t passes() { return server.requestsTo("/api/capture-sessions").size(); }
    // The passes that the requests from the `from`th on took, from the pass of the first photo
    // listing to the pass of the last request for one of `routes` (that pass and every one between):
    // read off the server's record, not off when the test happened to look.
    size_t passesUntilLast(size_t from, const std::vector<std::string>& routes) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        size_t passesBetween = 0;
        size_t passesAtLast = 0;
        bool listed = false;
        for (size_t i = from; i < requests.size(); ++i) {
            listed = listed || requests[i].path == "/api/photos";
            passesBetween += listed && requests[i].path == "/api/capture-sessions";
            if (listed && std::find(routes.begin(), routes.end(), requests[i].path) != routes.end())
                passesAtLast = passesBetween + 1;
        }
        return passesAtLast;
    }
    // A server that sends files again after an outage, from the `from`th request on: the passes
    // from the pass of the first file asked after `since` to the pass of the last request for one of
    // `routes` (both counted), and how long after `since` that first file was asked.
    struct Recovery {
        size_t passes = 0;
        double firstFileSeconds = -1;
    };
    Recovery recovery(size_t from, std::chrono::steady_clock::time_point since, const std::vector<std::string>& routes) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        Recovery found;
        size_t passesBetween = 0;
        for (size_t i = from; i < requests.size(); ++i) {
            const std::string& path = requests[i].path;
            const bool file = path.rfind("/photos/", 0) == 0 || path.rfind("/thumbnails/", 0) == 0;
            if (found.firstFileSeconds < 0 && file && requests[i].receivedAt >= since)
                found.firstFileSeconds = std::chrono::duration<double>(requests[i].receivedAt - since).count();
            if (found.firstFileSeconds < 0)
                continue;
            passesBetween += path == "/api/capture-sessions";
            if (std::find(routes.begin(), routes.end(), path) != routes.end())
                found.passes = passesBetween + 1;
        }
        return found;
    }
    static size_t partialFiles(const std::filesystem::path& folder) {
        size_t found = 0;
        std::error_code error;
        for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
             !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
            found += entry->path().extension() == ".part";
        return found;
    }

    test::TempDir dir;
    test::EventRecorder recorder;
    test::AccountServer server;
    std::string token;
    const String camera = uuidV5(UUID_NAMESPACE_QZ, String("Kodak|K 1|4711"));
    const std::shared_ptr<const std::string> thumbnail =
        std::make_shared<const std::string>(test::largeJpeg(160, 120, 64 * 1024));
    const std::shared_ptr<const std::string> display =
        std::make_shared<const std::string>(test::largeJpeg(640, 480, 128 * 1024));
};

class SyncUnservedFiles : public PullingCore, public testing::TestWithParam<KindCase> {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { qzClose(); }

    const std::shared_ptr<const std::string>& goodFile() const {
        const std::string kind = GetParam().kind;
        return kind == "original" ? original : kind == "original-display" ? display : thumbnail;
    }
    // Has the server fail the photo's file of the case's kind the ending's way on every try.
    void spoil(const std::string& photo, Ending ending) {
        const std::string kind = GetParam().kind;
        const std::string route = routeOf(kind, photo);
        const std::string& good = *goodFile();
        switch (ending) {
        case Ending::ServerError:
            return server.addFault({.method = "GET", .path = route, .status = 500, .body = "oops"});
        case Ending::NotThere:
            return server.addFault({.method = "GET", .path = route, .status = 404, .body = "no such file"});
        case Ending::Stall:
            return server.addFault({.method = "GET", .path = route, .stallAfterBytes = good.size() / 2});
        case Ending::CutsAndErrors:
            // The latest added goes first: a cut, a 500, a cut, and so on.
            for (int i = 0; i < 4; ++i) {
                server.addFault({.method = "GET", .path = route, .times = 1, .status = 500, .body = "oops"});
                server.addFault({.method = "GET", .path = route, .times = 1, .closeAfterBytes = good.size() / 2});
            }
            return;
        case Ending::Empty:
            return server.addFault({.method = "GET", .path = route, .status = 200, .body = ""});
        case Ending::Short:
            return server.addFault(
                {.method = "GET", .path = route, .status = 200, .body = good.substr(0, good.size() / 2)});
        case Ending::Long:
            if (kind == "original")
                return server.addFault({.method = "GET", .path = route, .status = 200, .body = good + good});
            return server.putGeneratedFile(kAccount, photo, kind,
                                           GeneratedFile{.head = good, .bytes = uint64_t{65} << 20});
        case Ending::Junk:
            return server.addFault(
                {.method = "GET", .path = route, .status = 200, .body = std::string(good.size(), 'j')});
        }
    }
    size_t asked(const std::string& photo) { return server.requestsTo(routeOf(GetParam().kind, photo)).size(); }
    // The position of the last photo the account lists.
    std::string lastListed() {
        const std::unique_ptr<HttpClient> client = makeHttpClient();
        const std::optional<HttpBytesResponse> answer =
            client->getJson(httpUrl(server.baseUrl(), {"api", "photos"}, {{"limit", "100000"}}), token);
        if (!answer || answer->status != 200)
            return {};
        const nlohmann::json listing = nlohmann::json::parse(
            std::string(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()), nullptr, false);
        return listing.is_array() && !listing.empty() ? listing.back().value("cursor", "") : "";
    }

    const std::shared_ptr<const std::string> original =
        std::make_shared<const std::string>(test::largeJpeg(320, 240, 256 * 1024));
};

INSTANTIATE_TEST_SUITE_P(Each, SyncUnservedFiles,
                         testing::Values(KindCase{"original", 4, "original", "original"},
                                         KindCase{"thumbnail", 2, "original-thumbnail", "thumbnail"},
                                         KindCase{"display_copy", 3, "original-display", "display"}),
                         [](const testing::TestParamInfo<KindCase>& param) { return std::string(param.param.name); });

TEST_P(SyncUnservedFiles, EachBadFileCostsItselfAloneShowsWhyAndArrivesOnceServed) {
    const KindCase& c = GetParam();
    openCore(c.level, (dir / "Photos").string());

    // The bad ones lead the first page; the good ones fill it and the next. No pass lists any of
    // them before all is in place.
    server.addFault({.method = "GET", .path = "/api/photos", .status = 503});
    std::vector<std::string> bad, good;
    int number = 1;
    for (const EndingCase& e : kEndings) {
        bad.push_back(list(number++, original, c.level));
        spoil(bad.back(), e.ending);
    }
    for (int i = 0; i < kGood; ++i)
        good.push_back(list(number++, original, c.level));
    // The latest fault that matches wins: one without a status answers as the route does.
    const size_t requestsBefore = server.requests().size();
    server.addFault({.method = "GET", .path = "/api/photos"});
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));

    ASSERT_TRUE(waitUntil([&] { return kept(good, keptKind(c.level)) == good.size(); }, 120s));
    std::vector<std::string> goodRoutes;
    for (const std::string& photo : good)
        goodRoutes.push_back(routeOf(c.kind, photo));
    EXPECT_LE(passesUntilLast(requestsBefore, goodRoutes), 3u) << "the rest waited on the bad ones";

    // Each bad one fails by its third try (the tries a few seconds apart, for a file that comes a
    // moment late), and six passes later it was still asked at most three times: it waits its pause,
    // failed with its reason.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(bad.begin(), bad.end(), [&](const std::string& photo) {
                return transfer(photo, c.transferKind, "outcome") == "failed";
            });
        },
        120s));
    const size_t passesFailed = passes();
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesFailed + 6; }, 120s));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(kEndings[i].name);
        EXPECT_GE(asked(bad[i]), 1u);
        EXPECT_LE(asked(bad[i]), 3u);
        EXPECT_EQ(kept({bad[i]}, c.kind), 0u);
        EXPECT_EQ(transfer(bad[i], c.transferKind, "outcome"), "failed");
        EXPECT_EQ(transfer(bad[i], c.transferKind, "reason"), reasonOf(kEndings[i].ending, c.kind));
    }
    if (c.level == 4) {
        EXPECT_EQ(text("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'failed'"), std::to_string(bad.size()));
        EXPECT_EQ(text("SELECT cursor FROM pull_cursors WHERE kind = 'photos'"), lastListed())
            << "the photo cursor stayed before a bad one";
    }

    // Their pauses end while the server still fails them: each is asked once more and fails again
    // at once, to wait a longer pause; none is left waiting where no pass comes back for it.
    std::vector<size_t> askedBefore;
    for (const std::string& photo : bad)
        askedBefore.push_back(asked(photo));
    ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1 WHERE failures > 0"));
    ASSERT_TRUE(write("UPDATE rendition_failures SET due_at = 1"));
    const std::string failedAgain = "SELECT COUNT(*) FROM pull_misses WHERE failures = 2 AND next_try_at > 1";
    ASSERT_TRUE(waitUntil([&] { return text(failedAgain) == std::to_string(bad.size()); }, 60s));
    const size_t passesThen = passes();
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesThen + 3; }, 60s));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(kEndings[i].name);
        EXPECT_EQ(asked(bad[i]), askedBefore[i] + 1);
        EXPECT_EQ(transfer(bad[i], c.transferKind, "outcome"), "failed");
    }

    // The server serves them all now, and their pauses are over: each arrives on its own.
    server.clearFaults();
    for (const std::string& photo : bad) {
        server.dropGeneratedFile(kAccount, photo, c.kind);
        server.putFile(kAccount, photo, c.kind, goodFile());
    }
    ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1 WHERE failures > 0"));
    ASSERT_TRUE(write("UPDATE rendition_failures SET due_at = 1"));
    ASSERT_TRUE(waitUntil([&] { return kept(bad, c.kind) == bad.size(); }, 60s));
    // A file is kept before its transfer's row says done.
    for (const std::string& photo : bad)
        EXPECT_TRUE(waitUntil([&] { return transfer(photo, c.transferKind, "outcome") == "done"; }))
            << transfer(photo, c.transferKind, "outcome");
    qzClose();
    EXPECT_EQ(partialFiles(dir.path()), 0u) << "a partial file outlived its failure";
}

// What the server does with files, told apart at the originals level: a file not there yet waits
// and comes within moments of being there, never failed; an outage of every file (errors or dropped
// connections) fails nothing, is said once, and everything comes at the server's first try after
// its end; one file never served costs that file alone, also across a quit; a copy made here from
// the kept original ends its failed download. Each case with what the Transfers page reads during
// and after.
enum class Story {
    LateOriginals,
    Outage500,
    OutageDropped,
    OutageBeforeAnyFile,
    One500,
    One404,
    QuitBetweenPasses,
    CopyFromKeptOriginal
};
struct StoryCase {
    const char* name;
    Story story;
};
void PrintTo(const StoryCase& c, std::ostream* out) { *out << c.name; }

// The stories' library at the originals level, with what the Transfers page reads of it.
class ServerStories : public PullingCore {
protected:
    void SetUp() { ASSERT_TRUE(server.start()); }

    std::vector<std::string> listSome(int count) {
        std::vector<std::string> uuids;
        for (int i = 0; i < count; ++i)
            uuids.push_back(list(++listed, original, 4));
        return uuids;
    }
    size_t asked(const std::string& photo) { return server.requestsTo(routeOf("original", photo)).size(); }
    // Whether the photo's original waits longer between tries as they go on: asked at most twice,
    // or its last two asks further apart than the first wait grown once (the machine's load only
    // spreads them further).
    bool waitsGrow(const std::string& photo) {
        const std::vector<test::RecordedRequest> asks = server.requestsTo(routeOf("original", photo));
        if (asks.size() <= 2)
            return true;
        const double last = std::chrono::duration<double>(asks.back().receivedAt - asks[asks.size() - 2].receivedAt).count();
        return last >= 1.5 * std::chrono::duration<double>(kNotThereRetryPause).count();
    }
    // What the Transfers page reads of the photo: its state and the reason on its row.
    std::string state(const std::string& photo) {
        return text("SELECT settled_state FROM transfer_activity WHERE photo_uuid = '" + photo + "'");
    }
    std::string waitingReason(const std::string& photo) {
        return text("SELECT reason FROM pull_misses WHERE kind = 'original' AND photo_uuid = '" + photo + "'");
    }
    // Anything failed on the way down, or wanted and failed.
    std::string failures() {
        return text("SELECT (SELECT COUNT(*) FROM transfers WHERE direction = 'down' AND outcome = 'failed') + "
                    "(SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'failed')");
    }
    // The page's one sentence that the server sends no file just now.
    bool troubleSaid() { return text("SELECT EXISTS (SELECT 1 FROM held_pull_misses)") == "1"; }
    // Passes, with a change notice before each wait, as another device uploading a burst sends them.
    bool passesWithNotices(size_t count) {
        const size_t from = passes();
        return waitUntil([&] {
            server.sendText(token, R"({"type":"changed"})");
            return passes() >= from + count;
        }, 60s);
    }
    // The store that failed every file is back: the server's next try finds it within the longest
    // wait between tries, and every photo that waited is asked for at that pass or the next.
    void expectRecovered(const std::vector<std::string>& photos) {
        const size_t requestsThen = server.requests().size();
        const auto served = std::chrono::steady_clock::now();
        server.clearFaults();
        ASSERT_TRUE(waitUntil([&] { return kept(photos, "original") == photos.size(); }, 60s));
        std::vector<std::string> routes;
        for (const std::string& photo : photos)
            routes.push_back(routeOf("original", photo));
        const Recovery found = recovery(requestsThen, served, routes);
        std::printf("the server was tried %.2f s after it sent files again; every photo came within %zu pass(es)\n",
                    found.firstFileSeconds, found.passes);
        EXPECT_LE(found.firstFileSeconds, std::chrono::duration<double>(kTroubleRetryLongest).count() + 3)
            << "the server was not tried within the longest wait";
        EXPECT_LE(found.passes, 2u) << "not everything that waited was asked for once a file came";
    }
    // Two photos that arrive first, so that the library holds a file the server holds for certain.
    void settleFirst() {
        const std::vector<std::string> first = listSome(2);
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(first, "original") == 2 && kept(first, "original-thumbnail") == 2; }));
    }

    int listed = 0;
    const std::shared_ptr<const std::string> original =
        std::make_shared<const std::string>(test::largeJpeg(320, 240, 64 * 1024));
};

class SyncServerStory : public ServerStories, public testing::TestWithParam<StoryCase> {
protected:
    void SetUp() override { ServerStories::SetUp(); }
    void TearDown() override { qzClose(); }
};

INSTANTIATE_TEST_SUITE_P(Each, SyncServerStory,
                         testing::Values(StoryCase{"late_originals", Story::LateOriginals},
                                         StoryCase{"outage_500", Story::Outage500},
                                         StoryCase{"outage_dropped", Story::OutageDropped},
                                         StoryCase{"outage_before_any_file", Story::OutageBeforeAnyFile},
                                         StoryCase{"one_500", Story::One500}, StoryCase{"one_404", Story::One404},
                                         StoryCase{"quit_between_passes", Story::QuitBetweenPasses},
                                         StoryCase{"copy_from_kept_original", Story::CopyFromKeptOriginal}),
                         [](const testing::TestParamInfo<StoryCase>& param) { return std::string(param.param.name); });

TEST_P(SyncServerStory, WhatTheServerDoesCostsTimeAndFailsOnlyTheFileItNeverServes) {
    const Story story = GetParam().story;
    openCore(4, (dir / "Photos").string());
    // A library that holds no file from the server has none to ask for to tell an outage: its own
    // tries tell, and nothing fails either.
    if (story != Story::OutageBeforeAnyFile)
        settleFirst();
    switch (story) {
    case Story::LateOriginals: {
        // Another device uploads its originals a while after their records.
        server.addFault({.method = "GET", .path = "/photos/*", .status = 404, .body = "not here yet"});
        const std::vector<std::string> late = listSome(10);
        ASSERT_TRUE(passesWithNotices(12));
        EXPECT_EQ(failures(), "0");
        EXPECT_FALSE(troubleSaid()) << "a file not there yet is no trouble of the server's";
        for (const std::string& photo : late) {
            EXPECT_EQ(state(photo), "waiting");
            EXPECT_EQ(waitingReason(photo), "The server does not have this original yet");
            EXPECT_TRUE(waitsGrow(photo)) << "asked at every pass";
        }
        server.clearFaults();
        const auto served = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] {
            server.sendText(token, R"({"type":"changed"})");
            return kept(late, "original") == late.size();
        }, 30s));
        std::printf("late originals arrived %.1f s after the server had them\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - served).count());
        EXPECT_EQ(failures(), "0");
        break;
    }
    case Story::Outage500:
    case Story::OutageDropped:
    case Story::OutageBeforeAnyFile: {
        const bool dropped = story == Story::OutageDropped;
        for (const char* route : {"/photos/*", "/thumbnails/*"}) {
            if (dropped)
                server.addFault({.method = "GET", .path = route, .closeAfterBytes = 100});
            else
                server.addFault({.method = "GET", .path = route, .status = 500, .body = "store down"});
        }
        const std::vector<std::string> photos = listSome(20);
        const size_t requestsBefore = server.requests().size();
        ASSERT_TRUE(passesWithNotices(8));
        EXPECT_EQ(failures(), "0") << "an outage failed photos";
        EXPECT_EQ(text("SELECT COUNT(*) FROM pull_misses WHERE misses > 0"), "0")
            << "tries in an outage counted against their files";
        EXPECT_TRUE(troubleSaid());
        size_t fileRequests = 0;
        const std::vector<test::RecordedRequest> requests = server.requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            fileRequests += requests[i].path.rfind("/photos/", 0) == 0 || requests[i].path.rfind("/thumbnails/", 0) == 0;
        if (story != Story::OutageBeforeAnyFile) {
            EXPECT_LT(fileRequests, 8u * 6) << "every file asked at every pass of the outage";
        }
        for (const std::string& photo : photos)
            EXPECT_EQ(kept({photo}, "original"), 0u);
        const std::string reason = dropped ? "The server stopped sending the file"
                                           : "The server could not send the file (HTTP 500)";
        EXPECT_EQ(text("SELECT COUNT(*) FROM pull_misses WHERE held != 0 AND reason = '" + reason + "'") != "0", true);
        // A quit and a start meanwhile: still said, still nothing failed.
        qzClose();
        openCore(4, (dir / "Photos").string());
        ASSERT_TRUE(passesWithNotices(4));
        EXPECT_EQ(failures(), "0") << "an outage failed photos after a restart";
        EXPECT_TRUE(troubleSaid());
        // The store is back: found at the server's next try, and everything that waited asked then.
        expectRecovered(photos);
        EXPECT_EQ(failures(), "0");
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Story::One500:
    case Story::QuitBetweenPasses: {
        const std::vector<std::string> photos = listSome(10);
        const std::string bad = photos[3];
        server.addFault({.method = "GET", .path = routeOf("original", bad), .status = 500, .body = "oops"});
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(photos, "original") == photos.size() - 1; }, 60s));
        if (story == Story::QuitBetweenPasses) {
            // Quit and start again after each of its tries: its count goes on where it was. A start
            // and its first pass take their time on a busy machine.
            for (int start = 1; start <= 2; ++start) {
                ASSERT_TRUE(waitUntil(
                    [&] {
                        return text("SELECT misses FROM pull_misses WHERE photo_uuid = '" + bad + "'") ==
                               std::to_string(start);
                    },
                    60s));
                qzClose();
                openCore(4, (dir / "Photos").string());
            }
        }
        ASSERT_TRUE(waitUntil([&] { return transfer(bad, "original", "outcome") == "failed"; }));
        EXPECT_EQ(asked(bad), 3u);
        EXPECT_EQ(state(bad), "failed");
        EXPECT_EQ(transfer(bad, "original", "reason"), "The server could not send the file (HTTP 500)");
        EXPECT_FALSE(troubleSaid());
        // Its pause is the first one, whatever the tries before it.
        const int64_t pause = std::stoll(text("SELECT next_try_at FROM pull_misses WHERE photo_uuid = '" + bad + "'")) -
                              std::stoll(text("SELECT finished_at FROM transfers WHERE kind = 'original' AND photo_uuid = '" +
                                              bad + "'"));
        EXPECT_NEAR(double(pause), 300e6, 5e6);
        ASSERT_TRUE(passesWithNotices(6));
        EXPECT_EQ(asked(bad), 3u);
        // Served, and its pause over: it comes on its own.
        server.clearFaults();
        ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1"));
        ASSERT_TRUE(waitUntil([&] { return kept({bad}, "original") == 1; }));
        // The file is kept before its transfer's row says done, and the failed row goes first.
        EXPECT_TRUE(waitUntil([&] { return transfer(bad, "original", "outcome") == "done"; }))
            << transfer(bad, "original", "outcome");
        break;
    }
    case Story::One404: {
        const std::vector<std::string> photos = listSome(10);
        const std::string missing = photos[0];
        server.addFault({.method = "GET", .path = routeOf("original", missing), .status = 404, .body = "no"});
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(photos, "original") == photos.size() - 1; }));
        ASSERT_TRUE(passesWithNotices(15));
        EXPECT_EQ(failures(), "0");
        EXPECT_EQ(state(missing), "waiting");
        EXPECT_EQ(waitingReason(missing), "The server does not have this original yet");
        EXPECT_TRUE(waitsGrow(missing)) << "asked at every pass";
        break;
    }
    case Story::CopyFromKeptOriginal: {
        const std::vector<std::string> photos = listSome(1);
        const std::string photo = photos[0];
        server.addFault({.method = "GET", .path = routeOf("original-thumbnail", photo), .status = 500, .body = "x"});
        server.addFault({.method = "GET", .path = routeOf("original", photo), .status = 404, .body = "not yet"});
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return transfer(photo, "thumbnail", "outcome") == "failed"; }));
        EXPECT_EQ(state(photo), "waiting");
        // The original comes; the thumbnail is made from it here.
        server.clearFaults();
        server.addFault({.method = "GET", .path = routeOf("original-thumbnail", photo), .status = 500, .body = "x"});
        ASSERT_TRUE(write("UPDATE pull_misses SET next_try_at = 1"));
        ASSERT_TRUE(waitUntil([&] { return kept({photo}, "original") == 1 && kept({photo}, "original-thumbnail") == 1; }));
        EXPECT_TRUE(waitUntil([&] { return transfer(photo, "thumbnail", "outcome").empty(); }))
            << "the failed download outlived the copy made here";
        EXPECT_EQ(text("SELECT COUNT(*) FROM rendition_failures WHERE photo_uuid = '" + photo + "'"), "0");
        EXPECT_EQ(text("SELECT COUNT(*) FROM pull_misses WHERE photo_uuid = '" + photo + "'"), "0");
        EXPECT_EQ(failures(), "0");
        break;
    }
    }
}

// A server in trouble is judged from what several files do, never one: the file that checks it
// broken while a new photo fails, and every file that could check it broken too; originals asked
// for at the rows-only level that the server never sends, with nothing to check against; an outage
// of every file in a library that holds no file from the server; a store that answers "not there"
// to every file. New photos still come, the files that fail alone still fail with their reason, an
// outage costs a few requests at a time on one growing interval, and once the server sends files
// again everything that waited comes at once.
enum class Trouble {
    CheckFileBreaks,
    EveryCheckFileBreaks,
    AskedOriginalsNeverSent,
    AskedOriginalsOldestNeverSent,
    AskedOriginalsBehindManyNeverSent,
    BrokenPhotosWithNothingToCheck,
    OutageWithNothingToCheck,
    CopiesSomeNeverBack,
    CopiesOldestNeverSent,
    CopiesLongOutage,
    LongOutageWithoutNotices,
    StoreNotThere,
    StoreNotThereFewPhotos
};
struct TroubleCase {
    const char* name;
    Trouble trouble;
};
void PrintTo(const TroubleCase& c, std::ostream* out) { *out << c.name; }

class SyncServerTrouble : public ServerStories, public testing::TestWithParam<TroubleCase> {
protected:
    void SetUp() override { ServerStories::SetUp(); }
    void TearDown() override { qzClose(); }

    // Requests for files (originals, copies) from the `from`th on.
    size_t fileRequests(size_t from) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        size_t count = 0;
        for (size_t i = from; i < requests.size(); ++i)
            count += requests[i].path.rfind("/photos/", 0) == 0 || requests[i].path.rfind("/thumbnails/", 0) == 0;
        return count;
    }
    // The longest the server went without a request for a file, from the `from`th request on.
    double longestQuiet(size_t from) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        std::optional<std::chrono::steady_clock::time_point> last;
        double longest = 0;
        for (size_t i = from; i < requests.size(); ++i) {
            if (requests[i].path.rfind("/photos/", 0) != 0 && requests[i].path.rfind("/thumbnails/", 0) != 0)
                continue;
            if (last)
                longest = std::max(longest, std::chrono::duration<double>(requests[i].receivedAt - *last).count());
            last = requests[i].receivedAt;
        }
        return longest;
    }
    // The sync timings from now on, as `change` makes them.
    static void retime(const std::function<void(SyncTimings&)>& change) {
        SyncTimings timings;
        {
            std::lock_guard lock(syncContext().mutex);
            timings = syncContext().timings;
        }
        change(timings);
        syncSetTimingsForTests(timings);
    }
    // The pulls from now on only every `interval` but at the server's tries (the relay is up).
    static void pullEvery(std::chrono::milliseconds interval) {
        retime([&](SyncTimings& timings) { timings.pullRelayUp = interval; });
    }
    // The files asked in each pass from the `from`th request on (a pass begins with its sessions
    // listing), the passes that asked none left out, and so is the last one that asked any: it may
    // still be asking when the test reads (a loaded machine spreads a try's few files), and whole
    // tries only are counted.
    std::vector<size_t> filesPerPass(size_t from) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        std::vector<size_t> counts{0};
        for (size_t i = from; i < requests.size(); ++i) {
            const std::string& path = requests[i].path;
            if (path == "/api/capture-sessions" && counts.back() != 0)
                counts.push_back(0);
            counts.back() += isFile(path);
        }
        if (counts.back() == 0)
            counts.pop_back();
        if (!counts.empty())
            counts.pop_back();
        return counts;
    }
    static bool isFile(const std::string& path) {
        return path.rfind("/photos/", 0) == 0 || path.rfind("/thumbnails/", 0) == 0;
    }
    // The tries at the server (passes that asked files) from the `from`th request on, up to the
    // one that asked the last of `routes`, both counted; 0 when none of them was asked.
    size_t triesUntilLast(size_t from, const std::vector<std::string>& routes) {
        const std::vector<test::RecordedRequest> requests = server.requests();
        size_t tries = 0;
        size_t atLast = 0;
        bool asking = false;  // the pass under way asked a file
        for (size_t i = from; i < requests.size(); ++i) {
            const std::string& path = requests[i].path;
            if (path == "/api/capture-sessions")
                asking = false;
            if (!isFile(path))
                continue;
            tries += !asking;
            asking = true;
            if (std::find(routes.begin(), routes.end(), path) != routes.end())
                atLast = tries;
        }
        return atLast;
    }
    // Asks for the originals of the photos, as the user does from the photo page.
    static void askFor(const std::vector<std::string>& photos) {
        for (const std::string& photo : photos) {
            RequestOriginalT ask;
            ask.uuid = photo;
            const std::vector<uint8_t> message = test::requestMessage(ask);
            ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
        }
    }
    // The photos' rows are in the library: listed, at the rows-only level.
    void waitForRows(const std::vector<std::string>& photos) {
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] {
            size_t rows = 0;
            for (const std::string& photo : photos)
                rows += text("SELECT COUNT(*) FROM photos WHERE uuid = '" + photo + "'") == "1";
            return rows == photos.size();
        }));
    }
    // Every file of the photo answered `status` for ever.
    void breakPhoto(const std::string& photo, int status) {
        for (const char* kind : {"original", "original-thumbnail", "original-display"})
            server.addFault({.method = "GET", .path = routeOf(kind, photo), .status = status, .body = "node"});
    }
    // The thumbnails this library keeps from the server, the last kept first.
    std::vector<std::string> serverThumbnails() {
        const std::string joined = text(
            "SELECT group_concat(photo_uuid, '|') FROM (SELECT photo_uuid FROM renditions WHERE kind = "
            "'original-thumbnail' ORDER BY id DESC)");
        std::vector<std::string> photos;
        for (size_t start = 0; start < joined.size();) {
            const size_t end = std::min(joined.find('|', start), joined.size());
            photos.push_back(joined.substr(start, end - start));
            start = end + 1;
        }
        return photos;
    }
    // An outage that lasts `span`, with a change notice at every pass as another device uploading a
    // burst sends them; the seconds it lasted.
    double outageWithNotices(std::chrono::milliseconds span) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil([&] {
            server.sendText(token, R"({"type":"changed"})");
            return std::chrono::steady_clock::now() >= began + span;
        }));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    void failEveryFile(int status) {
        for (const char* route : {"/photos/*", "/thumbnails/*"})
            server.addFault({.method = "GET", .path = route, .status = status, .body = "store down"});
    }
};

INSTANTIATE_TEST_SUITE_P(Each, SyncServerTrouble,
                         testing::Values(TroubleCase{"check_file_breaks", Trouble::CheckFileBreaks},
                                         TroubleCase{"every_check_file_breaks", Trouble::EveryCheckFileBreaks},
                                         TroubleCase{"asked_originals_never_sent", Trouble::AskedOriginalsNeverSent},
                                         TroubleCase{"asked_originals_oldest_never_sent",
                                                     Trouble::AskedOriginalsOldestNeverSent},
                                         TroubleCase{"asked_originals_behind_many_never_sent",
                                                     Trouble::AskedOriginalsBehindManyNeverSent},
                                         TroubleCase{"broken_photos_with_nothing_to_check",
                                                     Trouble::BrokenPhotosWithNothingToCheck},
                                         TroubleCase{"outage_with_nothing_to_check", Trouble::OutageWithNothingToCheck},
                                         TroubleCase{"copies_some_never_back", Trouble::CopiesSomeNeverBack},
                                         TroubleCase{"copies_oldest_never_sent", Trouble::CopiesOldestNeverSent},
                                         TroubleCase{"copies_long_outage", Trouble::CopiesLongOutage},
                                         TroubleCase{"long_outage_without_notices", Trouble::LongOutageWithoutNotices},
                                         TroubleCase{"store_not_there", Trouble::StoreNotThere},
                                         TroubleCase{"store_not_there_few_photos", Trouble::StoreNotThereFewPhotos}),
                         [](const testing::TestParamInfo<TroubleCase>& param) { return std::string(param.param.name); });

TEST_P(SyncServerTrouble, SeveralFilesTellItNewPhotosComeBadOnesFailAndAllComeOnceItEnds) {
    switch (GetParam().trouble) {
    case Trouble::CheckFileBreaks:
    case Trouble::EveryCheckFileBreaks: {
        openCore(4, (dir / "Photos").string());
        settleFirst();
        // The storage node of the file that checks the server fails (of every such file, in the
        // second case), and a new photo the server does not send either seems to show the server in
        // trouble.
        std::vector<std::string> checks = serverThumbnails();
        ASSERT_EQ(checks.size(), 2u);
        if (GetParam().trouble == Trouble::CheckFileBreaks)
            checks.resize(1);
        for (const std::string& photo : checks)
            server.addFault({.method = "GET", .path = routeOf("original-thumbnail", photo), .status = 500, .body = "node"});
        const std::string bad = listSome(1)[0];
        for (const char* kind : {"original", "original-thumbnail"})
            server.addFault({.method = "GET", .path = routeOf(kind, bad), .status = 500, .body = "node"});
        const auto badFailed = [&] { return transfer(bad, "original", "outcome") == "failed"; };
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        if (GetParam().trouble == Trouble::CheckFileBreaks) {
            // Another file checks the server next, and it comes: the bad one's tries count.
            ASSERT_TRUE(waitUntil(badFailed)) << "a photo the server never sends did not fail";
        } else {
            ASSERT_TRUE(waitUntil([&] { return troubleSaid(); }));
        }
        // New photos the server sends come at its next try.
        const std::vector<std::string> good = listSome(3);
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(good, "original") == good.size(); }))
            << "the server's trouble kept photos it sends waiting";
        for (const std::string& photo : good)
            EXPECT_EQ(asked(photo), 1u);
        ASSERT_TRUE(waitUntil(badFailed)) << "a photo the server never sends did not fail beside photos it sends";
        EXPECT_EQ(transfer(bad, "original", "reason"), "The server could not send the file (HTTP 500)");
        EXPECT_TRUE(waitUntil([&] { return !troubleSaid(); }));
        break;
    }
    case Trouble::AskedOriginalsNeverSent: {
        // Rows only: no file of the server's is kept to check it against, and the files of the two
        // originals asked for (the original, and the thumbnail shown while it waits) are the only
        // files asked, pass after pass.
        openCore(1, (dir / "Photos").string());
        const std::vector<std::string> photos = {list(1, original, 1), list(2, original, 1)};
        for (const std::string& photo : photos)
            breakPhoto(photo, 500);
        waitForRows(photos);
        askFor(photos);
        bool said = false;
        ASSERT_TRUE(waitUntil([&] {
            said = said || troubleSaid();
            return transfer(photos[0], "original", "outcome") == "failed" &&
                   transfer(photos[1], "original", "outcome") == "failed";
        })) << "originals the server never sends never failed";
        EXPECT_TRUE(said) << "the server's trouble was never in question";
        for (const std::string& photo : photos) {
            EXPECT_EQ(transfer(photo, "original", "reason"), "The server could not send the file (HTTP 500)");
            EXPECT_EQ(state(photo), "failed");
            EXPECT_EQ(text("SELECT failures FROM pull_misses WHERE kind = 'original' AND photo_uuid = '" + photo + "'"),
                      "1");
        }
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Trouble::AskedOriginalsOldestNeverSent: {
        // Rows only, six originals asked for: the four oldest photos the server never sends, the
        // two newest it does. A file fails only after minutes here, so the two come only if the
        // tries at the server go round the asked originals rather than ask the oldest again.
        openCore(1, (dir / "Photos").string());
        retime([](SyncTimings& timings) { timings.missRetryPause = 10min; });
        std::vector<std::string> photos;
        for (int number = 1; number <= 6; ++number)
            photos.push_back(list(number, original, 1));
        const std::vector<std::string> bad(photos.begin(), photos.begin() + 4);
        const std::vector<std::string> served(photos.begin() + 4, photos.end());
        for (const std::string& photo : bad)
            breakPhoto(photo, 500);
        waitForRows(photos);
        askFor(photos);
        ASSERT_TRUE(waitUntil([&] { return kept(served, "original") == served.size(); }))
            << "the originals the server sends never came beside four it never sends";
        for (const std::string& photo : bad) {
            EXPECT_LE(asked(photo), 2u) << "the tries asked the oldest again before the others once";
            EXPECT_NE(state(photo), "failed");
        }
        EXPECT_EQ(failures(), "0");
        break;
    }
    case Trouble::AskedOriginalsBehindManyNeverSent: {
        // Rows only, 40 photos. The user asks for the originals of the 36 oldest, which the server
        // never sends, and it is found in trouble; its tries go on. Then the user goes through all
        // 40 again, oldest first: the four newest, which the server sends, come within two tries of
        // their ask, whatever the 36 asked before them do.
        openCore(1, (dir / "Photos").string());
        std::vector<std::string> photos;
        for (int number = 1; number <= 40; ++number)
            photos.push_back(list(number, original, 1));
        const std::vector<std::string> bad(photos.begin(), photos.begin() + 36);
        const std::vector<std::string> served(photos.begin() + 36, photos.end());
        for (const std::string& photo : bad)
            breakPhoto(photo, 500);
        waitForRows(photos);
        askFor(bad);
        ASSERT_TRUE(waitUntil([&] { return troubleSaid(); })) << "36 originals never sent told no trouble";
        const size_t saidAt = server.requests().size();
        ASSERT_TRUE(waitUntil([&] { return filesPerPass(saidAt).size() >= 3; })) << "the server was not tried";
        const size_t askedAt = server.requests().size();
        askFor(photos);
        ASSERT_TRUE(waitUntil([&] { return kept(served, "original") == served.size(); }))
            << "the originals the server sends never came behind 36 it never sends";
        std::vector<std::string> routes;
        for (const std::string& photo : served) {
            routes.push_back(routeOf("original", photo));
            EXPECT_EQ(asked(photo), 1u) << "a served original was asked and did not come";
        }
        const size_t tries = triesUntilLast(askedAt, routes);
        std::printf("the served originals came at try %zu after their ask\n", tries);
        EXPECT_LE(tries, 2u) << "the served originals waited for the tries at the 36 asked before them";
        for (const std::string& photo : bad)
            EXPECT_EQ(kept({photo}, "original"), 0u);
        break;
    }
    case Trouble::BrokenPhotosWithNothingToCheck: {
        // The originals level, five photos every file of which the server never sends, and no file
        // of its kept to check it against: each fails with its reason, and once they have, nothing
        // is left to wait for and the server's trouble is not said.
        openCore(4, (dir / "Photos").string());
        std::vector<std::string> photos;
        for (int number = 1; number <= 5; ++number) {
            photos.push_back(list(number, original, 4));
            breakPhoto(photos.back(), 500);
        }
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        bool said = false;
        ASSERT_TRUE(waitUntil([&] {
            said = said || troubleSaid();
            size_t failed = 0;
            for (const std::string& photo : photos)
                failed += transfer(photo, "original", "outcome") == "failed";
            return failed == photos.size();
        }, 60s)) << "originals the server never sends never failed";
        EXPECT_EQ(text("SELECT COUNT(*) FROM held_pull_misses WHERE kind = 'original-display'"), "0")
            << "display copies wanted only as the failed originals' still waited";
        EXPECT_TRUE(said) << "the server's trouble was never in question";
        for (const std::string& photo : photos) {
            EXPECT_EQ(transfer(photo, "original", "reason"), "The server could not send the file (HTTP 500)");
            EXPECT_EQ(state(photo), "failed");
        }
        // Their thumbnails, which the level wants whatever became of the originals, fail too; the
        // display copies were only ever wanted as the originals' and wait no more.
        ASSERT_TRUE(waitUntil([&] {
            size_t failed = 0;
            for (const std::string& photo : photos)
                failed += transfer(photo, "thumbnail", "outcome") == "failed";
            return failed == photos.size();
        }, 60s)) << "thumbnails the server never sends never failed";
        EXPECT_FALSE(troubleSaid()) << "said with nothing left to wait for";
        ASSERT_TRUE(passesWithNotices(4));
        EXPECT_FALSE(troubleSaid()) << "said again with nothing left to wait for";
        break;
    }
    case Trouble::OutageWithNothingToCheck: {
        // No file of the server's kept yet: the files of many photos failing tell the outage.
        openCore(4, (dir / "Photos").string());
        failEveryFile(500);
        const std::vector<std::string> photos = listSome(30);
        const size_t requestsBefore = server.requests().size();
        // The outage lasts eight whole tries after the pass that found it, whatever the machine's
        // load: their waits reach the longest and stay there.
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] {
            server.sendText(token, R"({"type":"changed"})");
            return filesPerPass(requestsBefore).size() >= 9;
        }, 60s)) << "the server was not tried again";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const size_t asked = fileRequests(requestsBefore);
        std::printf("%zu file requests in %.1f s of outage\n", asked, seconds);
        // Each try at the server asks three files: the passes after the one that found the outage
        // ask three or none. And the waits between tries grow: the server goes most of the
        // longest wait without a request.
        const std::vector<size_t> perPass = filesPerPass(requestsBefore);
        for (size_t pass = 1; pass < perPass.size(); ++pass)
            EXPECT_EQ(perPass[pass], 3u) << "try " << pass << " asked another number of files";
        const double outageQuiet = longestQuiet(requestsBefore);
        std::printf("the server went %.2f s at most without a file asked in the outage\n", outageQuiet);
        EXPECT_GE(outageQuiet, 0.6 * std::chrono::duration<double>(kTroubleRetryLongest).count())
            << "the waits between tries at the server never grew";
        EXPECT_EQ(failures(), "0") << "an outage failed photos";
        EXPECT_EQ(text("SELECT COUNT(*) FROM pull_misses WHERE misses > 0"), "0")
            << "tries in an outage counted against their files";
        EXPECT_TRUE(troubleSaid());
        // The pass that found it asked the files of a few photos; since then one try at a time, each
        // a few files, the waits between tries growing to the longest.
        const double tries = 5 + seconds / std::chrono::duration<double>(kTroubleRetryLongest).count();
        EXPECT_LE(double(asked), 10 + 4 * tries) << "the outage was tried more often, or more files at a time";
        // Each try asks files that waited longest, not the same few again.
        std::set<std::string> originalsAsked;
        const std::vector<test::RecordedRequest> requests = server.requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            if (requests[i].path.size() > 9 && requests[i].path.ends_with("/download"))
                originalsAsked.insert(requests[i].path);
        EXPECT_GE(originalsAsked.size(), 6u) << "the tries asked the same few files";
        expectRecovered(photos);
        // Grown past the longest, the waits would have reached six times it by the eighth try; the
        // passes around a try take what a loaded machine makes them take.
        const double quiet = longestQuiet(requestsBefore);
        std::printf("the server went %.2f s at most without a file asked\n", quiet);
        EXPECT_LE(quiet, 3 * std::chrono::duration<double>(kTroubleRetryLongest).count() + 2)
            << "the waits between tries at the server grew past the longest";
        EXPECT_EQ(failures(), "0");
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Trouble::CopiesSomeNeverBack: {
        // The thumbnails level, an outage of every thumbnail with none kept to check the server
        // against; it ends for all but the files the first try at the server asked, which the
        // server never sends again. The tries go round the waiting thumbnails, so the others come.
        openCore(2, (dir / "Photos").string());
        failEveryFile(500);
        std::vector<std::string> photos;
        for (int number = 1; number <= 16; ++number)
            photos.push_back(list(number, original, 2));
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return troubleSaid(); }));
        const size_t saidAt = server.requests().size();
        std::set<std::string> lost;
        ASSERT_TRUE(waitUntil([&] {
            const std::vector<test::RecordedRequest> requests = server.requests();
            for (size_t i = saidAt; i < requests.size() && lost.size() < 3; ++i)
                for (const std::string& photo : photos)
                    if (requests[i].path == routeOf("original-thumbnail", photo))
                        lost.insert(photo);
            return lost.size() == 3;
        })) << "the server was not tried";
        server.clearFaults();
        for (const std::string& photo : lost)
            breakPhoto(photo, 500);
        std::vector<std::string> back;
        for (const std::string& photo : photos)
            if (!lost.contains(photo))
                back.push_back(photo);
        ASSERT_TRUE(waitUntil([&] { return kept(back, "original-thumbnail") == back.size(); }))
            << kept(back, "original-thumbnail") << " of " << back.size()
            << " thumbnails came: the tries at the server asked the same few";
        for (const std::string& photo : lost)
            EXPECT_EQ(kept({photo}, "original-thumbnail"), 0u);
        break;
    }
    case Trouble::CopiesOldestNeverSent: {
        // Rows only at first, 85 photos; then the thumbnails level, whose thumbnails the backfill
        // alone brings (the listing is past them), a few at a time. The server never sends those of
        // the 25 oldest, and keeps none here to check it against: the tries at it go round the least
        // recently asked, so the 60 it sends come.
        openCore(1, (dir / "Photos").string());
        std::vector<std::string> photos;
        for (int number = 1; number <= 85; ++number)
            photos.push_back(list(number, original, 2));
        const std::vector<std::string> bad(photos.begin(), photos.begin() + 25);
        const std::vector<std::string> served(photos.begin() + 25, photos.end());
        for (const std::string& photo : bad)
            breakPhoto(photo, 500);
        waitForRows(photos);
        SetSyncLevelT thumbnails;
        thumbnails.level = SyncLevel::Thumbnails;
        const std::vector<uint8_t> message = test::requestMessage(thumbnails);
        ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(served, "original-thumbnail") == served.size(); }, 60s))
            << kept(served, "original-thumbnail") << " of " << served.size()
            << " thumbnails came: the tries asked the oldest again and again";
        for (const std::string& photo : bad)
            EXPECT_EQ(kept({photo}, "original-thumbnail"), 0u);
        break;
    }
    case Trouble::CopiesLongOutage: {
        // The thumbnails level, pages of the product's size. The library holds two thumbnails of
        // the server's; then an outage of every file, and 2,500 photos listed as it begins. No
        // change notice comes: the server's tries alone go on through the outage, a few files each,
        // until their waits are the longest several times over. Once the server sends files
        // again, the thumbnails its tries asked come first, at its first pass after the outage, and
        // every other one in that pass too, at a pace that starts slow.
        constexpr int kPhotos = 2'500;
        constexpr uint32_t kFirstPace = 10;
        constexpr uint32_t kMostPace = 400;
        openCore(2, (dir / "Photos").string());
        retime([](SyncTimings& timings) {
            timings.photoPageSize = 0;
            timings.recoveryFirstFilesPerSecond = kFirstPace;
            timings.recoveryMostFilesPerSecond = kMostPace;
        });
        const std::vector<std::string> first = {list(1, original, 2), list(2, original, 2)};
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return kept(first, "original-thumbnail") == first.size(); }));
        failEveryFile(500);
        const auto small = std::make_shared<const std::string>(test::largeJpeg(160, 120));
        std::vector<std::string> photos;
        for (int number = 3; number < 3 + kPhotos; ++number) {
            photos.push_back(list(number, original, 2));
            server.putFile(kAccount, photos.back(), "original-thumbnail", small);
        }
        const std::string thumbnailsKept =
            "SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail' AND path != ''";
        pullEvery(30s);
        const size_t listedAt = server.requests().size();
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] { return troubleSaid(); }, 60s));
        const size_t saidAt = server.requests().size();
        ASSERT_TRUE(waitUntil([&] { return filesPerPass(saidAt).size() >= 8; }, 60s)) << "the server was not tried";
        EXPECT_TRUE(troubleSaid()) << "the thumbnails the level waits for were taken for no trouble";

        // The thumbnails the tries asked in the outage.
        std::set<std::string> held;
        {
            const std::vector<test::RecordedRequest> requests = server.requests();
            std::set<std::string> routes;
            for (size_t i = listedAt; i < requests.size(); ++i)
                routes.insert(requests[i].path);
            for (const std::string& photo : photos)
                if (routes.contains(routeOf("original-thumbnail", photo)))
                    held.insert(photo);
        }
        std::printf("%zu thumbnails asked in the outage\n", held.size());
        ASSERT_GE(held.size(), 8u);
        EXPECT_LE(held.size(), 60u) << "the outage was asked more than a few files a try";

        const size_t requestsThen = server.requests().size();
        const auto served = std::chrono::steady_clock::now();
        server.clearFaults();
        ASSERT_TRUE(waitUntil([&] { return text(thumbnailsKept) == std::to_string(kPhotos + 2); }, 120s))
            << text(thumbnailsKept) << " thumbnails kept";
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - served).count();
        std::vector<std::string> heldRoutes, allRoutes;
        for (const std::string& photo : photos) {
            allRoutes.push_back(routeOf("original-thumbnail", photo));
            if (held.contains(photo))
                heldRoutes.push_back(allRoutes.back());
        }
        const Recovery heldBack = recovery(requestsThen, served, heldRoutes);
        const Recovery allBack = recovery(requestsThen, served, allRoutes);
        std::printf("the server was tried %.2f s after it sent files again; the thumbnails asked in the outage came "
                    "within %zu pass(es), all %d within %zu, in %.1f s\n",
                    heldBack.firstFileSeconds, heldBack.passes, kPhotos, allBack.passes, took);
        EXPECT_EQ(heldBack.passes, 1u) << "the thumbnails asked in the outage waited for a later pass";
        EXPECT_EQ(allBack.passes, 1u) << "thumbnails that waited were left for a later pass";

        // First the ones the tries asked, then the rest; and at a pace: in the first second no more
        // than the first pace, in any second no more than the most, each with the check's request
        // and the one that found the server sending beside them.
        std::map<std::string, std::string> photoOfRoute;
        for (const std::string& photo : photos)
            photoOfRoute[routeOf("original-thumbnail", photo)] = photo;
        const std::vector<test::RecordedRequest> requests = server.requests();
        std::vector<std::string> order;
        std::set<std::string> ordered;
        std::vector<std::chrono::steady_clock::time_point> at;
        for (size_t i = requestsThen; i < requests.size(); ++i) {
            if (!isFile(requests[i].path) || requests[i].receivedAt < served)
                continue;
            at.push_back(requests[i].receivedAt);
            const auto photo = photoOfRoute.find(requests[i].path);
            if (photo != photoOfRoute.end() && ordered.insert(photo->second).second)
                order.push_back(photo->second);
        }
        // The try under way as the outage ended may ask its few files before one of them comes.
        constexpr size_t kFilesOfATry = 3;
        ASSERT_GE(order.size(), held.size() + kFilesOfATry);
        const std::set<std::string> firstAsked(order.begin(), order.begin() + long(held.size() + kFilesOfATry));
        for (const std::string& photo : held)
            EXPECT_TRUE(firstAsked.contains(photo)) << "thumbnails never asked came before one that waited";
        size_t firstSecond = 0, busiest = 0;
        for (size_t i = 0; i < at.size(); ++i) {
            size_t inSecond = 0;
            for (size_t j = i; j < at.size() && at[j] < at[i] + 1s; ++j)
                ++inSecond;
            busiest = std::max(busiest, inSecond);
            if (i == 0)
                firstSecond = inSecond;
        }
        std::printf("%zu files asked in the first second after the outage, at most %zu in one second\n", firstSecond,
                    busiest);
        EXPECT_LE(firstSecond, kFirstPace + 3) << "the server just back was met by every waiting file at once";
        EXPECT_LE(busiest, kMostPace + 3) << "the server was asked faster than the most pace";
        EXPECT_EQ(failures(), "0");
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Trouble::LongOutageWithoutNotices: {
        // Originals of many pages wait out an outage, and no change notice comes after it: the try
        // that finds the server sending again asks every one of them in its pass.
        openCore(4, (dir / "Photos").string());
        failEveryFile(500);
        const std::vector<std::string> photos = listSome(int(kPageSize) * 6);
        ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
        ASSERT_TRUE(waitUntil([&] {
            return text("SELECT COUNT(*) FROM pull_wanted") == std::to_string(photos.size());
        }, 60s)) << "the originals were not all wanted";
        ASSERT_TRUE(waitUntil([&] { return troubleSaid(); }));
        // The outage goes on through several tries at the server, their waits grown to the longest.
        pullEvery(30s);
        const size_t outageFrom = server.requests().size();
        ASSERT_TRUE(waitUntil([&] { return fileRequests(outageFrom) >= 12; }, 30s));
        const size_t requestsThen = server.requests().size();
        const auto served = std::chrono::steady_clock::now();
        server.clearFaults();
        ASSERT_TRUE(waitUntil([&] { return kept(photos, "original") == photos.size(); }, 25s))
            << kept(photos, "original") << " of " << photos.size() << " came before the next timed pass";
        std::vector<std::string> routes;
        for (const std::string& photo : photos)
            routes.push_back(routeOf("original", photo));
        const Recovery found = recovery(requestsThen, served, routes);
        std::printf("every original came within %zu pass(es) of the server sending again\n", found.passes);
        EXPECT_EQ(found.passes, 1u) << "not every original that waited was asked in the pass that found it back";
        EXPECT_EQ(failures(), "0");
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Trouble::StoreNotThereFewPhotos: {
        // Every file of a few photos "not there" while the file that checks the server does not come
        // either: the store's trouble, told within the pass as the files answer, not by their number.
        openCore(4, (dir / "Photos").string());
        settleFirst();
        failEveryFile(404);
        const std::vector<std::string> photos = listSome(4);
        const size_t requestsBefore = server.requests().size();
        outageWithNotices(3s);
        EXPECT_TRUE(troubleSaid()) << "a store answering \"not there\" to every file was taken for late uploads";
        EXPECT_EQ(failures(), "0");
        const std::vector<size_t> perPass = filesPerPass(requestsBefore);
        ASSERT_FALSE(perPass.empty());
        EXPECT_LE(perPass.front(), 3u) << "the pass that met the store asked on after the check did not come";
        pullEvery(30s);
        expectRecovered(photos);
        EXPECT_FALSE(troubleSaid());
        break;
    }
    case Trouble::StoreNotThere: {
        // Every file "not there" while the server holds them: the store's trouble, not late uploads.
        openCore(4, (dir / "Photos").string());
        settleFirst();
        failEveryFile(404);
        const std::vector<std::string> photos = listSome(20);
        outageWithNotices(3s);
        EXPECT_EQ(failures(), "0");
        EXPECT_TRUE(troubleSaid());
        for (const std::string& photo : photos)
            EXPECT_NE(state(photo), "failed");
        // No notice and no pass for half a minute: the server's own try finds the store back.
        pullEvery(30s);
        expectRecovered(photos);
        EXPECT_FALSE(troubleSaid());
        break;
    }
    }
}

// Originals at the originals level into a photo folder on a disk of the test's own, in a namespace
// where the test can mount it.
class SyncPhotoDisk : public PullingCore, public testing::Test {
protected:
    void SetUp() override {
        if (disk.inChild()) {
            ASSERT_TRUE(server.start());
            ASSERT_TRUE(disk.mount(photos()));
        }
    }
    void TearDown() override { qzClose(); }

    std::filesystem::path photos() const { return dir / "Photos"; }
    std::vector<std::string> listOriginals(int count, const std::shared_ptr<const std::string>& original) {
        std::vector<std::string> uuids;
        for (int i = 0; i < count; ++i)
            uuids.push_back(list(++listed, original, 4));
        return uuids;
    }
    size_t originals(const std::vector<std::string>& photos) { return kept(photos, "original"); }
    size_t folderEvents(FolderProblem problem) {
        size_t count = 0;
        for (const test::RecordedEvent& event : recorder.events())
            count += event.kind == EventKind::PhotoFolder && event.problem == problem;
        return count;
    }
    // Seconds from `from` until the condition held, or -1 when it did not within ten (stretched
    // for a sanitizer build).
    static double secondsUntil(std::chrono::steady_clock::time_point from, const std::function<bool()>& done) {
        if (!waitUntil(done, 10s))
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    }

    std::filesystem::path away() const { return dir / "Away"; }

    test::PhotoDisk disk{"QZ_TEST_SYNC_PHOTO_DISK", "160m"};
    int listed = 0;
};

TEST_F(SyncPhotoDisk, AnOriginalLargerThanTheFreeRoomArrivesWithinSecondsOfRoom) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    disk.fillLeaving(10 << 20);
    const std::vector<std::string> photo =
        listOriginals(1, std::make_shared<const std::string>(test::largeJpeg(320, 240, 20 << 20)));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return transfer(photo[0], "original", "outcome") == "failed"; }));
    EXPECT_EQ(transfer(photo[0], "original", "reason"),
              "The server sent a file larger than the photo folder has room for");
    EXPECT_EQ(folderEvents(FolderProblem::Full), 0u) << "the folder takes files of ordinary size";

    disk.empty();
    const double took = secondsUntil(std::chrono::steady_clock::now(), [&] { return originals(photo) == 1; });
    std::printf("the original arrived %.1f s after room was made\n", took);
    EXPECT_GE(took, 0) << "it waited past ten seconds, for its pause";
    qzClose();
    EXPECT_EQ(partialFiles(photos()), 0u);
}

// Two originals wait for room, a small one and a large one: room for the small one alone brings it
// within seconds, while the large one waits on.
TEST_F(SyncPhotoDisk, ASmallOriginalWaitingForRoomComesOnceItsRoomIsThereWhileALargerOneWaitsOn) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    // 8 MiB free, 5 of them taken by a file of the user's, which goes later: the free room grows to
    // 8 MiB and never beyond.
    disk.fillLeaving(8 << 20);
    test::writeFile(photos() / "blocker", std::string(5 << 20, 'b'));
    const std::vector<std::string> large =
        listOriginals(1, std::make_shared<const std::string>(test::largeJpeg(320, 240, 20 << 20)));
    const std::vector<std::string> small =
        listOriginals(1, std::make_shared<const std::string>(test::largeJpeg(320, 240, 5 << 20)));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] {
        return transfer(large[0], "original", "reason") == "The server sent a file larger than the photo folder has room for" &&
               transfer(small[0], "original", "reason") == "The server sent a file larger than the photo folder has room for";
    }));
    std::filesystem::remove(photos() / "blocker");
    const double took = secondsUntil(std::chrono::steady_clock::now(), [&] { return originals(small) == 1; });
    std::printf("the small original arrived %.1f s after its room was made\n", took);
    EXPECT_GE(took, 0) << "it waited for the larger one's room, or for its pause";
    EXPECT_EQ(originals(large), 0u);
}

// A photo folder opened with less free than a file of ordinary size and one beside it is said full,
// so that nothing is refused there unsaid; with room again it takes files.
TEST_F(SyncPhotoDisk, AFolderOpenedWithLessThanTwoOrdinaryFilesFreeIsSaidFull) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    disk.fillLeaving(1536 << 10);
    openCore(4, photos().string());
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::Full) == 1; }, 10s))
        << "a folder with a megabyte and a half free was not said full";
    disk.empty();
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::None) == 1; }, 10s));
}

// A larger original refused where less than two files of ordinary size are free says the folder
// full: once a file of ordinary size would leave no room for the next, the room it lacked is not
// its own alone.
TEST_F(SyncPhotoDisk, ALargerOriginalMeetingLessThanTwoOrdinaryFilesFreeSaysTheFolderFull) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    disk.fillLeaving(1536 << 10);
    const std::vector<std::string> photo =
        listOriginals(1, std::make_shared<const std::string>(test::largeJpeg(320, 240, 4 << 20)));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return transfer(photo[0], "original", "outcome") == "failed"; }));
    EXPECT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::Full) == 1; }, 10s))
        << "a folder with a megabyte and a half free was not said full";
    disk.empty();
    EXPECT_TRUE(waitUntil([&] { return originals(photo) == 1; }, 10s));
}

TEST_F(SyncPhotoDisk, WithLittleRoomSmallOriginalsAreKeptOrTheFolderIsSaidFullAndAllArriveOnceThereIsRoom) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    disk.fillLeaving(30 << 20);
    const std::vector<std::string> photo =
        listOriginals(40, std::make_shared<const std::string>(test::largeJpeg(320, 240, 900 << 10)));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'failed'") ==
                   std::to_string(photo.size() - originals(photo));
        },
        60s));
    const size_t keptFirst = originals(photo);
    EXPECT_GE(keptFirst, 20u) << "small originals were refused while the folder had room for them";
    if (keptFirst < photo.size()) {
        // Said full once, and full it stays until room is made: the folder watch and the puller
        // hold one threshold, so the one never calls it taking files where the other finds none.
        const size_t passesThen = passes();
        ASSERT_TRUE(waitUntil([&] { return passes() >= passesThen + 8; }));  // the watch looks every second
        EXPECT_EQ(folderEvents(FolderProblem::Full), 1u) << "originals failed for room and nothing said the folder full";
        EXPECT_EQ(folderEvents(FolderProblem::None), 0u) << "the folder was said to take files it could not";
    }

    disk.empty();
    const double took = secondsUntil(std::chrono::steady_clock::now(), [&] { return originals(photo) == photo.size(); });
    std::printf("%zu of %zu originals kept with little room; the rest arrived %.1f s after room was made\n", keptFirst,
                photo.size(), took);
    EXPECT_GE(took, 0) << "they waited past ten seconds, for their pause";
    qzClose();
    EXPECT_EQ(partialFiles(photos()), 0u);
}

// The photo disk leaves in the middle of a pull and comes back: unplugged, renamed away or covered
// read-only.
class SyncPhotoDiskLeaves : public SyncPhotoDisk, public testing::WithParamInterface<test::PhotoDisk::Trouble> {};

INSTANTIATE_TEST_SUITE_P(Each, SyncPhotoDiskLeaves,
                         testing::Values(test::PhotoDisk::Trouble::Unplugged, test::PhotoDisk::Trouble::RenamedAway,
                                         test::PhotoDisk::Trouble::ReadOnly),
                         test::PhotoDisk::troubleName);

TEST_P(SyncPhotoDiskLeaves, EveryOriginalArrivesOnceItIsBackAndNothingIsLeftOnIt) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    // Each original comes in a few tenths of a second, so that the disk goes in the middle of one.
    server.addFault({.method = "GET", .path = "/photos/*", .trickleInterval = 10ms, .trickleBytes = 64 * 1024});
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 2 << 20));
    const std::vector<std::string> photo = listOriginals(30, original);
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return originals(photo) >= 5; }, 60s));

    const FolderProblem said = GetParam() == test::PhotoDisk::Trouble::ReadOnly ? FolderProblem::ReadOnly
                                                                                 : FolderProblem::Missing;
    ASSERT_TRUE(disk.leave(GetParam(), away()));
    ASSERT_TRUE(waitUntil([&] { return folderEvents(said) >= 1; }));
    // Every original not kept waits for the folder: none is asked again until it is back.
    ASSERT_TRUE(waitUntil(
        [&] {
            return text("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'failed'") ==
                   std::to_string(photo.size() - originals(photo));
        },
        60s));
    const size_t keptAway = originals(photo);
    EXPECT_LT(keptAway, photo.size()) << "the disk went after the pull ended";
    if (GetParam() == test::PhotoDisk::Trouble::Unplugged) {
        EXPECT_TRUE(std::filesystem::is_empty(photos())) << "something was written where the disk was";
    }

    ASSERT_TRUE(disk.comeBack(GetParam(), away()));
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::None) >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return originals(photo) == photo.size(); }, 60s));
    for (const std::string& uuid : photo)
        EXPECT_NE(transfer(uuid, "original", "reason"), "The server sent a file that is not a picture");
    // Every original kept once, as the server has it, and no file of the pull left without its row.
    for (const std::string& uuid : photo) {
        const std::string path = text("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'");
        EXPECT_TRUE(test::readFile(path) == *original) << path;
    }
    ASSERT_TRUE(waitUntil([&] { return kept(photo, "original-thumbnail") == photo.size(); }));
    EXPECT_EQ(partialFiles(photos()), 0u) << "a partial file stayed on the disk";
    const std::string rows = text("SELECT group_concat(path, '|') FROM renditions");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(photos())) {
        if (entry.is_regular_file() && entry.path().filename() != kFolderMarkerName) {
            EXPECT_NE(rows.find(entry.path().string()), std::string::npos) << entry.path() << " lies without its row";
        }
    }
}

// At the display level the copies come from the server: a disk unplugged while they come fails none
// of them as the server's, and every one arrives once it is back, not after a pause.
TEST_F(SyncPhotoDisk, CopiesCutOffByAnUnpluggedDiskArriveOnceItIsBack) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(3, photos().string());
    // Each display copy comes in a tenth of a second or so, so that the disk goes in the middle of one.
    server.addFault({.method = "GET", .path = "/photos/*", .trickleInterval = 10ms, .trickleBytes = 16 * 1024});
    std::vector<std::string> photo;
    for (int i = 1; i <= 30; ++i)
        photo.push_back(list(i, display, 3));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return kept(photo, "original-display") >= 3; }, 60s));
    ASSERT_TRUE(disk.leave(test::PhotoDisk::Trouble::Unplugged, away()));
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::Missing) >= 1; }));
    EXPECT_LT(kept(photo, "original-display"), photo.size()) << "the disk went after the pull ended";
    ASSERT_TRUE(disk.comeBack(test::PhotoDisk::Trouble::Unplugged, away()));
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::None) >= 1; }));
    EXPECT_TRUE(waitUntil([&] { return kept(photo, "original-display") == photo.size(); }, 30s))
        << kept(photo, "original-display") << " of " << photo.size() << " display copies kept";
    for (const std::string& uuid : photo)
        EXPECT_NE(transfer(uuid, "display", "reason"), "The server sent a file that is not a picture");
    EXPECT_EQ(partialFiles(photos()), 0u);
}

// A deletion of a photo's files pulled from another device while the photo disk is away: nothing
// goes while it is away (a file there cannot be removed), and once it is back its files and rows go
// together; no file lies without its row nor a row without its file, then and after a reopen.
TEST_F(SyncPhotoDisk, APulledDeletionWhileThePhotoDiskIsAwayWaitsAndGoesOnceItIsBack) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 64 << 10));
    const std::vector<std::string> photo = listOriginals(3, original);
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return originals(photo) == photo.size(); }));
    const auto filesOf = [&](const std::string& uuid) {
        std::vector<std::string> paths;
        for (const char* kind : {"original", "original-thumbnail", "original-display"}) {
            const std::string path = text("SELECT path FROM renditions WHERE kind = '" + std::string(kind) +
                                          "' AND photo_uuid = '" + uuid + "'");
            if (!path.empty())
                paths.push_back(path);
        }
        return paths;
    };
    ASSERT_TRUE(waitUntil([&] { return filesOf(photo[1]).size() == 3; }));
    const std::vector<std::string> files = filesOf(photo[1]);

    ASSERT_TRUE(disk.leave(test::PhotoDisk::Trouble::Unplugged, away()));
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::Missing) >= 1; }));
    list(2, original, 4, photo[1], 1'800'000'000'000'000);
    const size_t passesThen = passes();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesThen + 3; }));
    EXPECT_EQ(filesOf(photo[1]), files) << "the rows went while the files could not";
    for (const std::string& file : files) {
        const std::filesystem::path onDisk = away() / std::filesystem::path(file).lexically_relative(photos());
        EXPECT_TRUE(std::filesystem::exists(onDisk)) << onDisk;
    }

    ASSERT_TRUE(disk.comeBack(test::PhotoDisk::Trouble::Unplugged, away()));
    // The rows go first and the files right after them: a file is waited for, not looked at once.
    ASSERT_TRUE(waitUntil([&] {
        return filesOf(photo[1]).empty() &&
               std::ranges::none_of(files, [](const std::string& file) { return std::filesystem::exists(file); });
    })) << "a file stayed without its row";
    const auto everyRowHasItsFileAndNoFileLacksARow = [&] {
        for (const std::string& uuid : photo)
            for (const std::string& file : filesOf(uuid))
                EXPECT_TRUE(std::filesystem::exists(file)) << file;
        for (const std::string& file : files)
            EXPECT_FALSE(std::filesystem::exists(file)) << file;
    };
    everyRowHasItsFileAndNoFileLacksARow();
    qzClose();
    const size_t passesBeforeReopening = passes();
    openCore(4, photos().string());
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesBeforeReopening + 2; }));
    everyRowHasItsFileAndNoFileLacksARow();
    EXPECT_EQ(originals(photo), 2u);
}

// The client's own way of streaming an answer into a file (a client that only reads answers
// whole): the real client's transport under it.
class WholeAnswerClient final : public HttpClient {
public:
    explicit WholeAnswerClient(HttpClient& real) : m_real(real) {}
    std::optional<HttpResponse> postJson(std::string_view url, std::string_view body,
                                         std::string_view bearerToken) override {
        return m_real.postJson(url, body, bearerToken);
    }
    std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                          std::string_view contentType, std::string_view bearerToken,
                                          HttpHeaders extraHeaders) override {
        return m_real.postBytes(url, body, contentType, bearerToken, extraHeaders);
    }
    std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken) override {
        return m_real.getBytes(url, bearerToken);
    }
    std::optional<HttpResponse> postFile(std::string_view url, int fd, uint64_t size, std::string_view contentType,
                                         std::string_view bearerToken, HttpHeaders extraHeaders,
                                         const HttpProgress& progress) override {
        return m_real.postFile(url, fd, size, contentType, bearerToken, extraHeaders, progress);
    }

private:
    HttpClient& m_real;
};

// Another disk standing where the photo disk was, holding its camera folders and a file at each
// path of the library's: nothing of the server link reads or writes there while the folder is
// said missing. The thumbnail owed to the server is not read for its upload, the relay sends
// none of its files for a fetch, and neither way of downloading into a file (streamed, or read
// whole first) makes a file in its camera folder for a photo newly listed. Watched with inotify.
TEST_F(SyncPhotoDisk, NothingOfTheServerLinkReadsOrWritesOnAnotherDiskAtItsPlace) {
    if (!disk.inChild())
        return disk.runTestInChild(dir / "child.txt");
    openCore(4, photos().string());
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 64 << 10));
    const std::vector<std::string> held = listOriginals(1, original);
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return originals(held) == 1 && kept(held, "original-thumbnail") == 1; }));
    qzClose();
    // Its thumbnail owed to the server again, as a kill before its upload leaves it: the next open
    // uploads it.
    ASSERT_TRUE(write("UPDATE renditions SET synced_at = 0 WHERE kind = 'original-thumbnail'"));

    ASSERT_TRUE(disk.leave(test::PhotoDisk::Trouble::Unplugged, away()));
    ASSERT_EQ(::mount("tmpfs", photos().c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(away(), error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        const std::filesystem::path there = photos() / std::filesystem::relative(entry->path(), away());
        if (entry->is_directory())
            std::filesystem::create_directories(there);
        else if (entry->path().filename() != kFolderMarkerName)
            test::writeFile(there, "the other disk's own");
    }
    test::DiskActivity activity(photos());
    ASSERT_TRUE(activity.watching());

    recorder.clear();
    openCore(4, photos().string());
    ASSERT_TRUE(waitUntil([&] { return folderEvents(FolderProblem::Missing) == 1; }));
    const std::string thumbnailRow =
        text("SELECT id FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid = '" + held[0] + "'");
    // The relay is asked for the photo's original and its preview: each answered as not found.
    const size_t fetchesBefore = server.fetchResults().size();
    for (const char* kind : {"original", "original-preview"})
        ASSERT_TRUE(server.sendText(token, "{\"type\":\"fetch\",\"request_id\":\"fetch-" + std::string(kind) +
                                               "\",\"photo_uuid\":\"" + held[0] + "\",\"kind\":\"" + kind + "\"}"));
    EXPECT_TRUE(server.waitForFetchResults(fetchesBefore + 2, test::kWaitGuard));
    // A photo newly listed, of the same camera: its original and thumbnail wait for the folder.
    const std::vector<std::string> newcomer = listOriginals(1, original);
    const size_t passesThen = passes();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesThen + 2; }));
    EXPECT_EQ(originals(newcomer), 0u);
    // The other way into a file, asked for the same original.
    const std::unique_ptr<HttpClient> real = makeHttpClient();
    ASSERT_NE(real, nullptr);
    WholeAnswerClient whole(*real);
    const std::filesystem::path heldFolder =
        std::filesystem::path(text("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + held[0] +
                                   "'")).parent_path();
    const std::optional<HttpFileResponse> answer =
        whole.getToFile(server.baseUrl() + "/photos/" + newcomer[0] + "/download", token,
                        heldFolder / (newcomer[0] + ".part"), 0, UINT64_MAX, nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->writeFailed);
    EXPECT_EQ(answer->writeError, ENOENT) << std::strerror(answer->writeError);

    // The thumbnail's upload was tried (and left owed), or made.
    EXPECT_TRUE(waitUntil([&] {
        return test::readFile(dir / "tambri_log.txt").find("rendition " + thumbnailRow + " bytes missing") !=
                   std::string::npos ||
               text("SELECT synced_at FROM renditions WHERE id = " + thumbnailRow) != "0";
    }));
    std::vector<std::string> touched;
    waitUntil(
        [&] {
            for (std::string& line : activity.take())
                touched.push_back(std::move(line));
            return !touched.empty();
        },
        1s);
    EXPECT_EQ(touched, std::vector<std::string>{});
    activity.stop();
    EXPECT_NE(text("SELECT synced_at FROM renditions WHERE id = " + thumbnailRow), "")
        << "the thumbnail's row went";
    EXPECT_EQ(text("SELECT synced_at FROM renditions WHERE id = " + thumbnailRow), "0")
        << "the thumbnail was uploaded from the other disk";

    // The user takes the other disk away; the photo disk back, the photo newly listed arrives.
    qzClose();
    ASSERT_EQ(::umount(photos().c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(disk.comeBack(test::PhotoDisk::Trouble::Unplugged, away()));
    openCore(4, photos().string());
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    EXPECT_TRUE(waitUntil([&] { return originals(newcomer) == 1; }));
}

// Deletions pulled from another device that the library refuses (a trigger stands for whatever
// makes it refuse a statement): nothing goes while they are refused, a photo's files and rows stay
// together, and each deletion is carried out once the library takes it, at a later pass.
class SyncRefusedDeletion : public PullingCore, public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { qzClose(); }
    static std::vector<std::string> splitPaths(const std::string& joined) {
        std::vector<std::string> paths;
        for (size_t start = 0; start < joined.size();) {
            const size_t end = std::min(joined.find('|', start), joined.size());
            paths.push_back(joined.substr(start, end - start));
            start = end + 1;
        }
        return paths;
    }
};

INSTANTIATE_TEST_SUITE_P(Each, SyncRefusedDeletion, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "PhotoDeleted" : "FilesDeleted");
                         });

TEST_P(SyncRefusedDeletion, NothingGoesWhileItIsRefusedAndItIsCarriedOutOnceItIsTaken) {
    const bool photoDeleted = GetParam();
    openCore(4, (dir / "Photos").string());
    const auto original = std::make_shared<const std::string>(test::largeJpeg(320, 240, 64 << 10));
    std::vector<std::string> photo;
    for (int i = 1; i <= 3; ++i)
        photo.push_back(list(i, original, 4));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    const auto filesOf = [&](const std::string& uuid) {
        return text("SELECT COUNT(*) FROM renditions WHERE kind IN ('original', 'original-thumbnail') AND photo_uuid = '" +
                    uuid + "'");
    };
    for (const std::string& uuid : photo)
        ASSERT_TRUE(waitUntil([&] { return filesOf(uuid) == "2"; }));
    // What this device learnt of the photos (their pixel sizes, their histograms) has reached the
    // server, so that no late push of a photo crosses its deletion there.
    ASSERT_TRUE(waitUntil([&] {
        return text("SELECT (SELECT COUNT(*) FROM photo_histograms WHERE synced_at != 0) ||"
                    " (SELECT COUNT(*) FROM photos WHERE synced_at = 0)") == "30";
    }));
    const std::string ofPhoto = "FROM renditions WHERE kind IN ('original', 'original-thumbnail') AND photo_uuid = '" +
                                photo[1] + "'";
    const std::string paths = text("SELECT group_concat(path, '|') " + ofPhoto);

    ASSERT_TRUE(write(photoDeleted ? "CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON photos"
                                     " BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                   : "CREATE TRIGGER refuse BEFORE DELETE ON renditions WHEN OLD.kind = 'original'"
                                     " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    PhotoT deleted;
    deleted.uuid = String(photo[1]);
    deleted.camera_uuid = camera;
    deleted.seqnum = 2;
    deleted.camera_filename = String("IMG_1002.JPG");
    deleted.captured_at = 1'700'000'000'000'000 + 2'000'000;
    deleted.recorded_at = deleted.captured_at + 500'000;
    (photoDeleted ? deleted.deleted_at : deleted.files_deleted_at) = 1'800'000'000'000'000;
    ASSERT_TRUE(server.putRecord(kAccount, "/photos", serialisePhotoToJson(deleted, {}).str()));
    const size_t passesThen = passes();
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    ASSERT_TRUE(waitUntil([&] { return passes() >= passesThen + 3; }));
    EXPECT_EQ(text("SELECT group_concat(path, '|') " + ofPhoto), paths)
        << "rows went while the deletion was refused";
    for (const std::string& path : splitPaths(paths))
        EXPECT_TRUE(std::filesystem::exists(path)) << path << " went while its rows stayed";
    EXPECT_EQ(text("SELECT deleted_at FROM photos WHERE uuid = '" + photo[1] + "'"), "0");

    ASSERT_TRUE(write("DROP TRIGGER refuse"));
    ASSERT_TRUE(server.sendText(token, R"({"type":"changed"})"));
    if (photoDeleted) {
        ASSERT_TRUE(waitUntil([&] { return text("SELECT deleted_at FROM photos WHERE uuid = '" + photo[1] + "'") != "0"; }))
            << "the deletion was dropped once refused";
    } else {
        ASSERT_TRUE(waitUntil([&] { return filesOf(photo[1]) == "0"; })) << "the deletion was dropped once refused";
        // The rows go first and the files right after them.
        for (const std::string& path : splitPaths(paths))
            EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(path); })) << path << " stayed without its row";
    }
    for (const std::string& uuid : {photo[0], photo[2]})
        EXPECT_EQ(filesOf(uuid), "2");
}

}  // namespace
}  // namespace qz
