// Tethered shooting end to end through qzlib.h: the core opened with the virtual cameras in a temp
// data folder, photos injected from real files, and the library file read back read-only as the
// application reads it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "core/qzcore_sha256.h"
#include "qzlib.h"
#include "support/camera_jpeg.h"
#include "support/event_recorder.h"
#include "support/heif_fixtures.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

std::string fixturePath(const std::string& name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> fixtureBytes(const std::string& name) { return fileBytes(fixturePath(name)); }

// The rows of one query, each column as text ("" for NULL).
using Rows = std::vector<std::vector<std::string>>;

class VirtualCameraTest : public testing::Test {
protected:
    void SetUp() override {
        QzOpenOptions options{};
        options.appName = "Tambri";
        const std::string data = dir.str();
        const std::string photos = (dir / "Photos").string();
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.logCallback = logLine;
        options.logContext = this;
        options.eventCallback = EventRecorder::cCallback;
        options.eventContext = &recorder;
        options.transportFlags = 2;
        ASSERT_TRUE(qzOpen(&options));
        // The session the photos are filed into.
        ASSERT_EQ(completeOnce(requestMessage(OpenSessionT{})), Status::Ok);
    }

    void TearDown() override { qzClose(); }

    static void logLine(void* context, QzLogLevel, int64_t, int32_t, const char* text) {
        auto* test = static_cast<VirtualCameraTest*>(context);
        std::lock_guard lock(test->logMutex);
        test->logLines.emplace_back(text);
    }

    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Pumps the main thread while waiting, as a host's event loop would. The predicate runs under the
    // recorder's lock, so it reads only the events it is given.
    bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + waitGuard(kWait);
        while (std::chrono::steady_clock::now() < deadline) {
            qzUpdate(5);
            if (recorder.waitFor(predicate, std::chrono::milliseconds(5)))
                return true;
        }
        return false;
    }

    // Sends the request and waits for its completion; the status of its only completion.
    std::optional<Status> completeOnce(const std::vector<uint8_t>& message) {
        const uint64_t id = qzSendRequest(message.data(), message.size());
        sent.push_back(id);
        if (id == 0 || !waitFor([&](const auto& events) { return completed(events, id); }))
            return std::nullopt;
        const std::vector<RecordedEvent> completions = recorder.completionsOf(id);
        if (completions.size() != 1)
            return std::nullopt;
        return completions[0].status;
    }

    static bool completed(const std::vector<RecordedEvent>& events, uint64_t id) {
        return std::any_of(events.begin(), events.end(),
                           [&](const RecordedEvent& e) { return e.kind == EventKind::CompletedRequest && e.request == id; });
    }

    static bool has(const std::vector<RecordedEvent>& events, EventKind kind, uint32_t device) {
        return std::any_of(events.begin(), events.end(),
                           [&](const RecordedEvent& e) { return e.kind == kind && e.device == device; });
    }

    // Adds one virtual camera (the transport starts with one already) and waits until it is
    // connected, attached and registered; its device id.
    uint32_t addCamera() {
        std::vector<uint32_t> before;
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::Attach)
                before.push_back(event.device);
        VirtualCameraControlT add;
        add.action = 0;
        add.count = 1;
        EXPECT_EQ(completeOnce(requestMessage(std::move(add))), Status::Ok);
        uint32_t device = 0;
        EXPECT_TRUE(waitFor([&](const std::vector<RecordedEvent>& events) {
            for (const RecordedEvent& event : events)
                if (event.kind == EventKind::Attach && std::find(before.begin(), before.end(), event.device) == before.end() &&
                    has(events, EventKind::Connecting, event.device) && has(events, EventKind::CameraRowid, event.device))
                    device = std::max(device, event.device);
            return device != 0;
        }));
        return device;
    }

    std::optional<Status> inject(uint32_t device, const std::string& fixture) {
        return injectFile(device, fixturePath(fixture));
    }
    std::optional<Status> injectFile(uint32_t device, const std::string& path) {
        InjectPhotoT photo;
        photo.path = path;
        return completeOnce(requestMessage(std::move(photo), device));
    }

    Rows query(const std::string& sql) const {
        Rows rows;
        sqlite3* db = nullptr;
        const std::string path = (dir / "tambri_db.sqlite").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    std::vector<std::string> row;
                    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                        const unsigned char* text = sqlite3_column_text(statement, column);
                        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
                    }
                    rows.push_back(std::move(row));
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }

    // Every request sent through completeOnce ends in exactly one completion.
    void expectEachCompletedOnce() const {
        for (uint64_t id : sent)
            EXPECT_EQ(recorder.completionsOf(id).size(), 1u) << "request " << id;
    }

    TempDir dir;
    EventRecorder recorder;
    std::vector<uint64_t> sent;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

size_t countOf(const std::vector<RecordedEvent>& events, EventKind kind) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const RecordedEvent& e) { return e.kind == kind; }));
}

TEST_F(VirtualCameraTest, InjectedPhotosBecomeSessionPhotosWithOriginalsRenditionsAndHistograms) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    // What each file yields by design: a JPEG or HEIF gets both copies, from its embedded pictures
    // or else decoded from the original; a raw gives what it embeds (a small picture: a thumbnail
    // only). Only a display copy carries a histogram.
    struct Shot {
        std::string fixture;
        Rows derived;
        bool histogram;
    };
    const std::vector<Shot> shots = {
        {"exif.jpg", {{"original-display"}, {"original-thumbnail"}}, true},
        {"canon.jpg", {{"original-display"}, {"original-thumbnail"}}, true},
        {"photo.heic", {{"original-display"}, {"original-thumbnail"}}, true},
        {"grid.heic", {{"original-display"}, {"original-thumbnail"}}, true},
        {"raw-canon.cr2", {{"original-thumbnail"}}, false},
    };
    for (const Shot& shot : shots) {
        ASSERT_EQ(inject(device, shot.fixture), Status::Ok) << shot.fixture;
        // The injection is the shot: a virtual camera has no shutter, so Capture is unsupported.
        ASSERT_EQ(completeOnce(requestMessage(CaptureT{}, device)), Status::Unsupported);
    }

    // A RenditionAdded for each original and for each copy derived from it.
    size_t renditions = 0;
    for (const Shot& shot : shots)
        renditions += 1 + shot.derived.size();
    ASSERT_TRUE(waitFor([&](const auto& events) { return countOf(events, EventKind::RenditionAdded) >= renditions; }));
    const Rows photos = query(
        "SELECT p.uuid, p.camera_filename FROM photos p JOIN photo_sessions s ON s.photo_uuid = p.uuid "
        "JOIN device_settings d ON d.session_uuid = s.session_uuid ORDER BY p.seqnum");
    ASSERT_EQ(photos.size(), shots.size());
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(shots[i].fixture);
        const std::string& uuid = photos[i][0];
        EXPECT_EQ(photos[i][1], shots[i].fixture);
        const Rows originals = query("SELECT content_hash, path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'");
        ASSERT_EQ(originals.size(), 1u);
        EXPECT_EQ(originals[0][0], sha256Hex(fixtureBytes(shots[i].fixture)));
        std::filesystem::path kept(originals[0][1]);
        if (kept.is_relative())
            kept = dir / "Photos" / kept;
        EXPECT_EQ(sha256Hex(fileBytes(kept)), originals[0][0]) << kept;
        EXPECT_EQ(query("SELECT kind FROM renditions WHERE kind <> 'original' AND photo_uuid = '" + uuid + "' ORDER BY kind"),
                  shots[i].derived);
        EXPECT_EQ(query("SELECT total > 0 FROM photo_histograms WHERE photo_uuid = '" + uuid + "'").size(),
                  shots[i].histogram ? 1u : 0u);
    }
    expectEachCompletedOnce();
}

TEST_F(VirtualCameraTest, AFrameWithoutEmbeddedPicturesGetsUprightCopiesAndAHistogramUnasked) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    // 24 megapixels shot upright on its side (orientation 6), with no thumbnail or preview in it.
    const test::Picture picture = test::quadrantPicture(6000, 4000);
    const Bytes jpeg = test::exifJpeg(picture.pixels, 6000, 4000, 6, {});
    const std::string frame = (dir / "frame.jpg").string();
    std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    ASSERT_EQ(injectFile(device, frame), Status::Ok);

    // The original, its thumbnail and its display copy: three RenditionAdded, no request sent.
    ASSERT_TRUE(waitFor([&](const auto& events) { return countOf(events, EventKind::RenditionAdded) >= 3; }));
    const Rows photo = query("SELECT uuid, width, height FROM photos");
    ASSERT_EQ(photo.size(), 1u);
    EXPECT_EQ(photo[0][1], "6000");  // the photo's own size, as stored
    EXPECT_EQ(photo[0][2], "4000");
    const Rows copies = query("SELECT kind, width, height, path FROM renditions WHERE kind <> 'original' AND photo_uuid = '" +
                              photo[0][0] + "' ORDER BY kind");
    ASSERT_EQ(copies.size(), 2u);
    // Turned: the copies stand upright, their recorded sizes those of the turned pictures.
    EXPECT_EQ(copies[0], (std::vector<std::string>{"original-display", "1080", "1620", copies[0][3]}));
    EXPECT_EQ(copies[1], (std::vector<std::string>{"original-thumbnail", "213", "320", copies[1][3]}));
    for (const auto& copy : copies) {
        std::filesystem::path path(copy[3]);
        const std::vector<uint8_t> bytes = fileBytes(path.is_relative() ? dir / "Photos" / path : path);
        const std::optional<JpegPixels> decoded = jpegDecodeRgb(bytes);
        ASSERT_TRUE(decoded) << copy[0];
        EXPECT_EQ(std::to_string(decoded->width) + "x" + std::to_string(decoded->height), copy[1] + "x" + copy[2]);
    }
    // Both from one decode of the original, the thumbnail first.
    EXPECT_EQ(query("SELECT kind FROM renditions WHERE kind <> 'original' ORDER BY id"),
              (Rows{{"original-thumbnail"}, {"original-display"}}));
    EXPECT_EQ(query("SELECT total > 0 FROM photo_histograms WHERE photo_uuid = '" + photo[0][0] + "'").size(), 1u);
    expectEachCompletedOnce();
}

// Reads that fail beyond the quick retries lose nothing: the frame waits on the camera with no
// photo of its own, the next frame is kept meanwhile, and the read a second later keeps it too.
TEST_F(VirtualCameraTest, FailedReadsBeyondTheRetriesWaitOnTheCameraAndLandLater) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    VirtualCameraControlT faults;
    faults.action = 2;
    faults.fail_reads = 4;  // the first read and every quick retry
    ASSERT_EQ(completeOnce(requestMessage(std::move(faults))), Status::Ok);
    ASSERT_EQ(inject(device, "canon.jpg"), Status::Ok);
    ASSERT_TRUE(waitFor([&](const auto&) { return logged("\"canon.jpg\" waits on the camera"); }));
    EXPECT_EQ(query("SELECT camera_filename FROM photos"), Rows{}) << "no photo stands without its file";
    ASSERT_EQ(inject(device, "photo.heic"), Status::Ok);
    // Each photo's original, thumbnail and display copy.
    ASSERT_TRUE(waitFor([&](const auto& events) { return countOf(events, EventKind::RenditionAdded) >= 6; }));
    EXPECT_EQ(query("SELECT p.camera_filename FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid "
                    "WHERE r.kind = 'original' ORDER BY p.camera_filename"),
              (Rows{{"canon.jpg"}, {"photo.heic"}}));
    expectEachCompletedOnce();
}

// The virtual camera keeps a frame the photo folder cannot take until it is kept: no photo stands
// for it meanwhile, and it lands whole in the folder chosen next, the camera staying attached.
TEST_F(VirtualCameraTest, AFrameThePhotoFolderCannotTakeWaitsOnTheCameraAndLandsInTheNextFolder) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    std::filesystem::remove_all(dir / "Photos");
    std::ofstream(dir / "Photos") << "a file where the photo folder was";
    ASSERT_EQ(inject(device, "canon.jpg"), Status::Ok);
    ASSERT_TRUE(waitFor([&](const auto& events) {
        return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
            return e.kind == EventKind::PhotoFolder && e.device == device && e.rowid == 1 &&
                   e.problem != FolderProblem::None;
        });
    }));
    EXPECT_EQ(query("SELECT camera_filename FROM photos"), Rows{}) << "no photo stands without its file";

    const std::filesystem::path elsewhere = dir / "Elsewhere";
    std::filesystem::create_directories(elsewhere);
    SetPhotoFolderT chosen;
    chosen.folder = elsewhere.string();
    ASSERT_EQ(completeOnce(requestMessage(std::move(chosen))), Status::Ok);
    const std::string originals = "SELECT path FROM renditions WHERE kind = 'original'";
    ASSERT_TRUE(waitFor([&](const auto&) { return query(originals).size() == 1; }));
    const Rows original = query(originals);
    EXPECT_EQ(original[0][0].rfind(elsewhere.string(), 0), 0u) << original[0][0];
    EXPECT_EQ(fileBytes(original[0][0]), fixtureBytes("canon.jpg"));
    EXPECT_EQ(query("SELECT seqnum FROM photos"), Rows{{"1"}});
    expectEachCompletedOnce();
}

// The virtual camera holds a waiting frame only while it is open: the host is told that neither
// the camera nor a card keeps it, and closing with it waiting reports it lost.
TEST_F(VirtualCameraTest, AFrameWaitingAsTheCoreClosesIsToldLostBeforeAndReportedLost) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    std::filesystem::remove_all(dir / "Photos");
    std::ofstream(dir / "Photos") << "a file where the photo folder was";
    ASSERT_EQ(inject(device, "canon.jpg"), Status::Ok);
    RecordedEvent told{};
    ASSERT_TRUE(waitFor([&](const auto& events) {
        for (const RecordedEvent& e : events)
            if (e.kind == EventKind::PhotoFolder && e.device == device)
                told = e;
        return told.rowid == 1;
    }));
    EXPECT_EQ(told.waitingKept, 0u);
    EXPECT_EQ(told.waitingOnCard, 0u);
    qzClose();
    const std::vector<RecordedEvent> events = recorder.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
        return e.kind == EventKind::FrameLost && e.device == device && e.text == "canon.jpg";
    }));
}

TEST_F(VirtualCameraTest, ARemovedCameraDetachesBeforeTheRemovalCompletesAndTakesNoMorePhotos) {
    const uint32_t device = addCamera();
    ASSERT_NE(device, 0u);
    VirtualCameraControlT remove;
    remove.action = 1;
    const std::vector<uint8_t> message = requestMessage(std::move(remove), device);
    const uint64_t id = qzSendRequest(message.data(), message.size());
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitFor([&](const auto& events) { return completed(events, id); }));
    const std::vector<RecordedEvent> events = recorder.events();
    const auto detach = std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
        return e.kind == EventKind::Detach && e.device == device;
    });
    const auto done = std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
        return e.kind == EventKind::CompletedRequest && e.request == id;
    });
    ASSERT_NE(detach, events.end());
    EXPECT_EQ(detach->status, Status::Ok);
    EXPECT_LT(detach - events.begin(), done - events.begin());
    EXPECT_EQ(done->status, Status::Ok);
    const std::optional<Status> late = inject(device, "canon.jpg");
    ASSERT_TRUE(late.has_value());
    EXPECT_NE(*late, Status::Ok);
    EXPECT_TRUE(query("SELECT uuid FROM photos").empty());
    expectEachCompletedOnce();
}

}  // namespace
}  // namespace qz::test
