// Closing the core whatever runs, through qzlib.h: just after a large folder import is asked, in
// the middle of its first group, and behind a host whose callback takes 10 ms an event, qzClose
// returns within a second, and the host still gets the completions of its requests. The import's
// first photo is recorded within a second of the ask. QZ_CLOSE_IMPORT_PHOTOS sets how many photos
// the import lists (2,000 by default, to keep `make test` short; bench_import_close runs 10,000).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/qzcamera_import_files.h"
#include "core/qzcore_test_points.h"
#include "event/qzevent_context.h"
#include "support/camera_jpeg.h"
#include "support/file_import_fixture.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

size_t photosListed() {
    const char* asked = std::getenv("QZ_CLOSE_IMPORT_PHOTOS");
    const long photos = asked ? std::atol(asked) : 0;
    return photos > 0 ? size_t(photos) : 2'000;
}

// What the photographer waits for: a second, with half as much again for a loaded two-core machine
// (stretched for a sanitizer build). A close that waited on the import's pairing, on its group's
// renders or on a slow host's backlog takes two and more.
constexpr std::chrono::milliseconds kASecond = waitGuard(1500ms);

enum class CloseAt { TheAsk, TheFirstPhoto };

struct CloseCase {
    const char* name;
    CloseAt at;
    std::chrono::milliseconds hostTakes;  // over each event, from the ask on
};

constexpr CloseCase kCloseCases[] = {
    {"JustAfterTheAsk", CloseAt::TheAsk, 0ms},
    {"AtTheFirstPhoto", CloseAt::TheFirstPhoto, 0ms},
    {"AtTheFirstPhotoBehindASlowHost", CloseAt::TheFirstPhoto, 10ms},
};

class ClosingTest : public FileImportTest {
protected:
    // Closes the core; how long qzClose took.
    std::chrono::milliseconds timedClose() {
        const Clock::time_point closing = Clock::now();
        close();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
    }
};

class ClosingWhileBusy : public ClosingTest, public testing::WithParamInterface<CloseCase> {
protected:
    // Lists a shoot of the knob's size; its source.
    fs::path listShoot() {
        const fs::path shoot = dir / "Shoot";
        writeShoot(shoot, photosListed());
        ScanFilesT scanFiles;
        scanFiles.source = shoot.string();
        EXPECT_EQ(request(requestMessage(scanFiles), 300s), Status::Ok);
        return shoot;
    }
};

INSTANTIATE_TEST_SUITE_P(Each, ClosingWhileBusy, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase>& param) { return param.param.name; });

TEST_P(ClosingWhileBusy, ReturnsWithinASecondAndTheImportsCompletionReachesTheHost) {
    const CloseCase& c = GetParam();
    const fs::path shoot = listShoot();
    ASSERT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'new'"), std::to_string(photosListed()));
    recorder.takeEachEventFor(c.hostTakes);

    ImportFilesT all;
    all.source = shoot.string();
    const std::vector<uint8_t> message = requestMessage(all);
    const Clock::time_point asked = Clock::now();
    const uint64_t import = qzSendRequest(message.data(), message.size());
    ASSERT_NE(import, 0u);
    if (c.at == CloseAt::TheFirstPhoto) {
        ASSERT_TRUE(waitUntil([&] { return texts("SELECT COUNT(*) FROM photos") != "0"; }, 60s));
        const auto firstPhoto = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        EXPECT_LT(firstPhoto, kASecond) << "the first photo came " << firstPhoto.count() << " ms after the ask";
    }
    if (c.hostTakes > 0ms) {  // a backlog the host would take seconds over
        ASSERT_TRUE(waitUntil([] { return eventQueueDepth() >= 500; }, 60s)) << eventQueueDepth();
    }

    const std::chrono::milliseconds closed = timedClose();
    EXPECT_LT(closed, kASecond) << "qzClose took " << closed.count() << " ms";
    // The close owes the host its request's one completion: the import stopped, or done just before.
    const std::vector<RecordedEvent> done = recorder.completionsOf(import);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].status == Status::Cancelled || done[0].status == Status::Ok) << int(done[0].status);
}

// A close that comes as a long listing's import begins: before its first copy the run pairs every
// file with its companion and looks up each frame in the library, and neither keeps the close
// waiting. The listing is long enough (made in the library: files no copy reaches) that pairing by
// a scan of the listing for each file, or looking at every frame once the close has begun, takes
// seconds.
class ClosingALongListing : public ClosingTest {
protected:
    static constexpr int kListed = 30'000;

    void TearDown() override {
        setTestPointHookForTests({});
        ClosingTest::TearDown();
    }

    // A listed shoot of two photos and kListed more files like its first, every second one the
    // companion of the file before it; the source.
    fs::path listLongShoot() {
        const fs::path shoot = dir / "Shoot";
        writeShoot(shoot, 2);
        EXPECT_EQ(scan(shoot), "done");
        EXPECT_EQ(texts(fmt::format(
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                      "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, "
                      "byte_size, captured_at, width, height, pair_key, state, modified_at) "
                      "SELECT o.source, printf('far-%05d', i), o.camera_uuid, o.volume, o.folder, "
                      "printf('FAR_%05d.JPG', i), o.format, o.byte_size, o.captured_at + i, o.width, o.height, "
                      "CASE WHEN i % 2 = 0 THEN printf('far-%05d', i - 1) ELSE '' END, 'new', o.modified_at "
                      "FROM n, (SELECT * FROM import_objects ORDER BY key LIMIT 1) o",
                      kListed)),
                  "");
        EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects"), std::to_string(kListed + 2));
        return shoot;
    }
};

TEST_F(ClosingALongListing, NeitherPairingItsFilesNorLookingUpTheirFramesKeepsTheCloseWaiting) {
    const fs::path shoot = listLongShoot();
    // The run, its listing read, waits for the close to begin, so the close comes before the pairing
    // and the frames' look-ups whatever the machine's pace; it then counts each frame looked up.
    std::atomic<bool> listingRead{false};
    std::atomic<int> framesLookedAt{0};
    setTestPointHookForTests([&](std::string_view point) {
        if (point == "frame-looked-at")
            ++framesLookedAt;
        if (point != "listing-read")
            return;
        listingRead = true;
        EXPECT_TRUE(waitUntil([] { return filesClosing(); }, 60s));
    });
    ImportFilesT all;
    all.source = shoot.string();
    const std::vector<uint8_t> message = requestMessage(all);
    const uint64_t import = qzSendRequest(message.data(), message.size());
    ASSERT_NE(import, 0u);
    ASSERT_TRUE(waitUntil([&] { return listingRead.load(); }, 60s));

    const std::chrono::milliseconds closed = timedClose();
    EXPECT_LT(closed, kASecond) << "qzClose took " << closed.count() << " ms";
    EXPECT_EQ(framesLookedAt, 0) << "frames looked up after the close began";
    const std::vector<RecordedEvent> done = recorder.completionsOf(import);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, Status::Cancelled);
}

}  // namespace
}  // namespace qz::test
