// The soak run: a thousand shots from two virtual cameras at once, through qzlib.h, while this host
// reads the library file read-only as the application does. Nothing may be lost or doubled, each
// camera's events keep their order, and memory stays flat. Run with `ctest -L soak`.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "qzlib.h"
#include "support/event_recorder.h"
#include "support/process_memory.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

// Acts as the application would: this thread sends requests and pumps qzUpdate, the recorder
// collects the events, and a second thread keeps counting rows in the library file. Shots go out
// in pairs, one per camera, with a limit on how far sending may run ahead of completion. At the
// end the ids returned on sending are compared with the completions of each camera, and the rows
// in the database are counted. Waiting goes through pumpUntil, because the library has to be
// updated while the test waits.
constexpr int kShotsPerCamera = 500;
constexpr int kInFlightPerCamera = 16;
constexpr auto kWait = std::chrono::seconds(60);
// In kB, so 65536 kB or 64 MB.
constexpr long kMaxGrowthKb = 64 * 1024;

// The second field of statm is the resident size in pages; with 4096-byte pages, 1000 pages give
// 4000 kB. If the file cannot be read the result is 0.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(QZ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts rows with a fresh read-only connection, as the application's reader does.
int64_t countRows(const std::string& dbPath, const char* sql) {
    sqlite3* db = nullptr;
    // Stays -1 if opening, preparing or stepping fails, which keeps a failed read apart from an
    // empty table.
    int64_t count = -1;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to 5 seconds for a lock held by the writer instead of failing at once with a
        // busy error.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Needed even after a failed open, since SQLite may still have handed out a connection;
    // closing a null one does nothing.
    sqlite3_close(db);
    return count;
}

TEST(VirtualCameraSoak, AThousandShotsFromTwoCamerasLoseNothingAndKeepMemoryFlat) {
    TempDir dir;
    EventRecorder recorder;
    QzOpenOptions options{};
    options.appName = "Tambri";
    // The options hold only raw pointers into these strings, so they are named variables that
    // outlive the qzOpen call.
    const std::string data = dir.str();
    const std::string photos = (dir / "Photos").string();
    options.dataDir = data.c_str();
    options.photoDir = photos.c_str();
    options.eventCallback = EventRecorder::cCallback;
    options.eventContext = &recorder;
    options.transportFlags = 2;  // starts with one virtual camera
    ASSERT_TRUE(qzOpen(&options));
    const auto send = [](const std::vector<uint8_t>& message) { return qzSendRequest(message.data(), message.size()); };
    // The predicate gets the whole event list every round, not just what is new, and a timeout
    // returns false.
    const auto pumpUntil = [&](const std::function<bool(const std::vector<RecordedEvent>&)>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + waitGuard(kWait);
        while (std::chrono::steady_clock::now() < deadline) {
            qzUpdate(5);
            if (recorder.waitFor(predicate, std::chrono::milliseconds(5)))
                return true;
        }
        return false;
    };
    ASSERT_NE(send(requestMessage(VirtualCameraControlT{})), 0u);  // the second camera
    std::vector<uint32_t> devices;
    ASSERT_TRUE(pumpUntil([&](const std::vector<RecordedEvent>& events) {
        // Without this, each new round would add the cameras already found once more and the count
        // of two could be met by one camera.
        devices.clear();
        for (const RecordedEvent& event : events)
            if (event.kind == EventKind::CameraRowid)
                devices.push_back(event.device);
        return devices.size() == 2;
    }));

    const std::string dbPath = (dir / "tambri_db.sqlite").string();
    std::atomic<bool> shooting{true};
    std::atomic<int64_t> reads{0}, failedReads{0};
    std::thread reader([&] {
        // Failed reads are tallied separately, so one blocked read shows up at the end without
        // stopping the run.
        while (shooting.load()) {
            (countRows(dbPath, "SELECT count(*) FROM photos") >= 0 ? reads : failedReads).fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Each shot differs in one trailing byte after the picture, so every original is a file of its own.
    const std::vector<uint8_t> jpeg = fixture("exif.jpg");
    std::map<uint32_t, std::vector<uint64_t>> sentBy;
    long halfwayKb = 0;
    for (int shot = 0; shot < kShotsPerCamera; ++shot) {
        for (uint32_t device : devices) {
            InjectPhotoT photo;
            photo.bytes = jpeg;
            // Low byte, then high byte: shot 499 ends in F3 01. With the low byte alone, shot 256
            // would repeat shot 0.
            photo.bytes.push_back(static_cast<uint8_t>(shot));
            photo.bytes.push_back(static_cast<uint8_t>(shot >> 8));
            photo.name = "SOAK_" + std::to_string(shot) + ".JPG";
            const uint64_t id = send(requestMessage(std::move(photo), device));
            ASSERT_NE(id, 0u);
            sentBy[device].push_back(id);
        }
        if (shot >= kInFlightPerCamera) {
            // Shot 16 waits for shot 0, shot 17 for shot 1, and so on. Only the camera served last
            // in each pair is waited for.
            const uint64_t waitFor = sentBy[devices.back()][static_cast<size_t>(shot - kInFlightPerCamera)];
            ASSERT_TRUE(pumpUntil([&](const auto& events) {
                // Searches from the newest event backwards, because the list keeps growing and the
                // completion sought is usually near its end.
                return std::any_of(events.rbegin(), events.rend(), [&](const RecordedEvent& e) {
                    return e.kind == EventKind::CompletedRequest && e.request == waitFor;
                });
            }));
        }
        // The baseline is taken in mid-run, so memory claimed during start-up does not count as
        // growth.
        if (shot == kShotsPerCamera / 2)
            halfwayKb = residentKb();
    }
    const size_t total = 2 * kShotsPerCamera;
    // With 1000 shots this means 1000 photos, 3000 renditions and 1001 completions, the extra one
    // belonging to the request for the second camera.
    ASSERT_TRUE(pumpUntil([&](const std::vector<RecordedEvent>& events) {
        size_t photosAdded = 0, renditionsAdded = 0, completed = 0;
        for (const RecordedEvent& event : events) {
            photosAdded += event.kind == EventKind::PhotoAdded;
            renditionsAdded += event.kind == EventKind::RenditionAdded;
            completed += event.kind == EventKind::CompletedRequest;
        }
        // An original, a thumbnail and a display copy each.
        return photosAdded >= total && renditionsAdded >= 3 * total && completed >= total + 1;
    }));
    shooting = false;
    reader.join();

    // Each camera's completions come in the order its requests were sent, once each, and
    // nothing of a camera comes before its Attach.
    const std::vector<RecordedEvent> events = recorder.events();
    for (uint32_t device : devices) {
        SCOPED_TRACE(device);
        std::vector<uint64_t> completions;
        bool attached = false;
        for (const RecordedEvent& event : events) {
            // Connecting is exempt, as it may come before the Attach.
            if (event.device != device || event.kind == EventKind::Connecting)
                continue;
            EXPECT_TRUE(attached || event.kind == EventKind::Attach) << static_cast<int>(event.kind);
            // Set after the first event of whatever kind, so a wrong start is reported once and
            // not again for every event after it.
            attached = true;
            if (event.kind == EventKind::CompletedRequest) {
                EXPECT_EQ(event.status, Status::Ok);
                completions.push_back(event.request);
            }
        }
        // Comparing the whole lists catches a lost, doubled or reordered completion, as well as
        // one carrying the other camera's number.
        EXPECT_EQ(completions, sentBy[device]);
    }
    EXPECT_EQ(countRows(dbPath, "SELECT count(*) FROM photos"), static_cast<int64_t>(total));
    // As many distinct pairs as photos means that no camera used a sequence number twice.
    EXPECT_EQ(countRows(dbPath, "SELECT count(*) FROM (SELECT DISTINCT camera_id, seqnum FROM photos)"),
              static_cast<int64_t>(total));
    EXPECT_EQ(countRows(dbPath, "SELECT count(*) FROM renditions WHERE kind = 'original'"), static_cast<int64_t>(total));
    EXPECT_EQ(countRows(dbPath, "SELECT count(*) FROM renditions WHERE kind = 'original-thumbnail'"),
              static_cast<int64_t>(total));
    EXPECT_EQ(countRows(dbPath, "SELECT count(*) FROM renditions WHERE kind = 'original-display'"),
              static_cast<int64_t>(total));
    // Without at least one successful read, zero failures would prove nothing about reading
    // alongside the writer.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failedReads.load(), 0);
    qzClose();

    const long endKb = residentKb();
    std::printf("soak: %zu shots, %lld library reads, resident %ld kB halfway and %ld kB at the end, peak RSS %llu kB\n",
                total, static_cast<long long>(reads.load()), halfwayKb, endKb,
                static_cast<unsigned long long>(peakResidentBytes() >> 10));
    // The difference is signed, so memory that shrank after qzClose passes as well.
    EXPECT_LT(endKb - halfwayKb, kMaxGrowthKb);
}

}  // namespace
}  // namespace qz::test
