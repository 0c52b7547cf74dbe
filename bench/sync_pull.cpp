// Pull passes at the library level from an empty library over an account of 100,000 photos, each
// with a rating and a tag, held by the loopback account server of the tests: passes until every
// photo row is in, next to the bare cost of fetching and parsing the same listings and pages with
// the same client in the same run, with the ratio pull / bare printed. The first pass reads the
// whole metadata listings; every later pass reads the (empty) metadata listings and one page. The
// process's peak resident memory is printed beside the times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/qzcore_format.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_tags.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "goal_line.h"
#include "run_benchmarks.h"
#include "support/account_server.h"
#include "sync/qzsync_json.h"
#include "sync/qzsync_pull.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 100'000;
constexpr const char* kAccount = "bench";
constexpr const char* kServerKey = "b";
constexpr int kPassLimit = 1'000;
const char* const kMetadataListings[] = {"capture-sessions", "tags", "cameras", "ratings", "photo-histograms"};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The account on the loopback server: one camera, and the photos with a rating and a tag each.
struct Account {
    qz::test::AccountServer server;
    std::string token;
    double fillSeconds = 0;

    Account() {
        if (!server.start())
            return;
        token = server.addDevice(kAccount, "bench");
        const auto start = Clock::now();
        const qz::String model = qz::uuidV5(qz::UUID_NAMESPACE_QZ, qz::String("Canon|EOS R5"));
        const qz::String camera = qz::uuidV5(qz::UUID_NAMESPACE_QZ, qz::String("Canon|EOS R5|1"));
        server.putRecord(kAccount, "/camera-models",
                         qz::serialiseCameraModelToJson({model, qz::String("Canon"), qz::String("EOS R5")}).str());
        server.putRecord(kAccount, "/cameras",
                         qz::serialiseCameraToJson({camera, model, qz::String("1"), 0, 0, 0}).str());
        for (int i = 0; i < kPhotos; ++i) {
            qz::PhotoT photo;
            photo.uuid = qz::format("01900000-0000-7000-8000-{:012x}", i);
            photo.camera_uuid = camera;
            photo.seqnum = i + 1;
            photo.camera_filename = qz::format("IMG_{:05}.CR3", i % 100'000);
            photo.captured_at = 1'700'000'000'000'000 + int64_t{i} * 1'000'000;
            photo.recorded_at = photo.captured_at + 500;
            photo.width = 6000;
            photo.height = 4000;
            photo.origin = qz::PhotoOrigin::Capture;
            const qz::String tag = qz::format("tag {}", i % 40);
            server.putRecord(kAccount, "/photos", qz::serialisePhotoToJson(photo, {&tag, 1}).str());
            server.putRecord(kAccount, "/ratings",
                             qz::serialiseRatingToJson({photo.uuid, int8_t(i % 6), photo.captured_at, 0, 0}).str());
            server.putRecord(kAccount, "/tags",
                             qz::serialiseTagToJson({qz::TagTarget::Photo, photo.uuid, tag, photo.captured_at, 0})
                                 .str());
        }
        fillSeconds = secondsSince(start);
    }
};

Account& account() {
    static Account held;
    return held;
}

struct EventQueue {
    EventQueue() {
        qz::eventOpen([](const uint8_t*, size_t) {},
                      qz::buildEvent(qz::EventKind::Resync, 0, 0, 0, qz::Status::Ok, qz::TableId::None));
    }
    ~EventQueue() { qz::eventClose(); }
};

// A fresh library in a temp folder, removed afterwards.
struct Library {
    fs::path folder;
    bool open = false;
    Library() {
        folder = fs::temp_directory_path() / qz::format("tambri-bench-pull-{}", qz::uuidV7()).str();
        fs::create_directories(folder);
        open = qz::dbOpen(qz::String((folder / "tambri_db.sqlite").string()), qz::dmMigrations(),
                          qz::dmTableIdLookup);
    }
    ~Library() {
        qz::dbClose();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    int64_t photoRows() const {
        qz::DbStatement::Run run = qz::dbGetConnection().prepareCached(qz::String("SELECT COUNT(*) FROM photos;")).run();
        return run.step() == qz::DbStep::Row ? run.columnInt64(0) : -1;
    }
};

// What one run measured; the bare run fills the second half.
struct Measured {
    double metadataPullSeconds = 0;  // the first pass: the whole metadata listings
    double pagePullSeconds = 0;      // the later passes, each the empty listings and one page
    int pagePasses = 0;
    double metadataBareSeconds = 0;
    double pageBareSeconds = 0;
    int pages = 0;
};
std::optional<Measured> g_measured;

// The most memory this process has held at once, in MiB.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

void PullToLibrary(benchmark::State& state) {
    Account& held = account();
    if (held.token.empty()) {
        state.SkipWithError("the account server did not start");
        return;
    }
    for (auto _ : state) {
        Library library;
        if (!library.open) {
            state.SkipWithError("the library did not open");
            return;
        }
        const std::unique_ptr<qz::HttpClient> client = qz::makeHttpClient();
        const std::string base = held.server.baseUrl();
        Measured measured;

        // The pull: passes until every row is in.
        const auto start = Clock::now();
        qz::syncPullOnce(*client, base, held.token, qz::String(library.folder.string()), qz::SyncLevel::Library, {},
                         qz::String(kServerKey));
        measured.metadataPullSeconds = secondsSince(start);
        const auto pagesStart = Clock::now();
        while (library.photoRows() < kPhotos && measured.pagePasses < kPassLimit) {
            qz::syncPullOnce(*client, base, held.token, qz::String(library.folder.string()), qz::SyncLevel::Library,
                             {}, qz::String(kServerKey));
            ++measured.pagePasses;
        }
        measured.pagePullSeconds = secondsSince(pagesStart);
        const double pullSeconds = secondsSince(start);
        const int64_t rows = library.photoRows();
        if (rows != kPhotos || !qz::dmGetRating(qz::format("01900000-0000-7000-8000-{:012x}", kPhotos - 1))) {
            state.SkipWithError("the pull did not bring every row");
            return;
        }

        // The bare cost: the same requests with the same client, each body parsed and nothing applied.
        const auto bareStart = Clock::now();
        for (const char* listing : kMetadataListings) {
            const auto answer = client->getBytes(qz::httpUrl(base, {"api", listing}), held.token);
            benchmark::DoNotOptimize(qz::pull::parseJsonBody(answer ? qz::pull::bodyText(answer->body) : "").size());
        }
        measured.metadataBareSeconds = secondsSince(bareStart);
        const auto pageBareStart = Clock::now();
        std::optional<qz::String> cursor;
        while (measured.pages * int(qz::kPhotoPageSize) < kPhotos) {
            for (const char* listing : kMetadataListings) {
                // After the first pass these listings are read after their last record: empty.
                const auto answer = client->getBytes(
                    qz::httpUrl(base, {"api", listing}, {{"since", "n=999999999 &+/x"}}), held.token);
                benchmark::DoNotOptimize(
                    qz::pull::parseJsonBody(answer ? qz::pull::bodyText(answer->body) : "").size());
            }
            const std::string size = std::to_string(qz::kPhotoPageSize);
            const qz::String url =
                cursor ? qz::httpUrl(base, {"api", "photos"}, {{"since", cursor->view()}, {"limit", size}, {"order", "oldest"}})
                       : qz::httpUrl(base, {"api", "photos"}, {{"limit", size}, {"order", "oldest"}});
            const auto answer = client->getBytes(url, held.token);
            if (!answer)
                break;
            const std::vector<qz::pull::RemotePhoto> photos =
                qz::pull::parseListing(qz::String(qz::pull::bodyText(answer->body)));
            if (photos.empty())
                break;
            ++measured.pages;
            cursor = photos.back().cursor;
        }
        measured.pageBareSeconds = secondsSince(pageBareStart);

        state.SetIterationTime(pullSeconds);
        state.counters["rows/s"] = double(rows) / pullSeconds;
        state.counters["passes"] = 1 + measured.pagePasses;
        state.counters["metadata_s"] = measured.metadataPullSeconds;
        state.counters["page_ms"] = measured.pagePullSeconds * 1000 / measured.pagePasses;
        state.counters["bare_metadata_s"] = measured.metadataBareSeconds;
        state.counters["bare_page_ms"] = measured.pageBareSeconds * 1000 / std::max(1, measured.pages);
        state.counters["peak_rss_MiB"] = peakResidentMiB();
        g_measured = measured;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const EventQueue events;
    std::printf("account of %d photos, each with a rating and a tag, filled in %.1f s\n", kPhotos,
                account().fillSeconds);
    benchmark::RegisterBenchmark("PullToLibrary/100000", PullToLibrary)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    const int status = qz::bench::runBenchmarks();
    if (g_measured) {
        const Measured& m = *g_measured;
        const double pageMs = m.pagePullSeconds * 1000 / m.pagePasses;
        const double barePageMs = m.pageBareSeconds * 1000 / std::max(1, m.pages);
        const double metadataRatio = m.metadataPullSeconds / m.metadataBareSeconds;
        std::printf("metadata listings (100,000 ratings and tags): pull %.2f s, bare fetch and parse %.2f s\n",
                    m.metadataPullSeconds, m.metadataBareSeconds);
        qz::bench::printGoalLine("metadata listings, pull / bare (lower is better):", metadataRatio, "x", 3.0,
                                 qz::bench::Goal::AtMost);
        std::printf("a pass of one %u-photo page: pull %.1f ms over %d passes, bare fetch and parse %.1f ms over %d "
                    "pages\n",
                    qz::kPhotoPageSize, pageMs, m.pagePasses, barePageMs, m.pages);
        std::printf("a pass of one page, pull / bare (lower is better):  %.2fx (no goal set)\n", pageMs / barePageMs);
        std::printf("peak resident memory of the whole run (account server included): %.0f MiB\n",
                    peakResidentMiB());
    }
    benchmark::Shutdown();
    account().server.stop();
    return status;
}
