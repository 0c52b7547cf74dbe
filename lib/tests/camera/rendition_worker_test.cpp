// The rendition worker: renditions of real files written, recorded and announced; corrupt, missing,
// oversized and unwritable inputs logged and left unrecorded while the next job goes on; renditions
// made in a burst recorded together and announced only once committed; a display copy asked for
// completing its request; the histogram backfill in batches; and a close that finishes every queued
// job first.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "camera/qzcamera_context.h"
#include "camera/qzimage_codecs.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "router/qzrouter_context.h"
#include "support/camera_jpeg.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/wait_until.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;

struct Written {
    std::string kind;
    uint32_t width;
    uint32_t height;
    friend bool operator==(const Written&, const Written&) = default;
};

void PrintTo(const Written& w, std::ostream* out) { *out << w.kind << " " << w.width << "x" << w.height; }

class RenditionWorker : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        ASSERT_TRUE(cameraOpen(String(dir.str()), "node-1"));
        photo = newPhoto(newCamera());
        ASSERT_FALSE(photo.empty());
    }
    void TearDown() override {
        cameraClose();
        test::DmTest::TearDown();
    }

    String path(const std::string& name) const { return String((dir / name).string()); }

    // Every recorded rendition of the photo whose file decodes at the recorded size.
    static std::vector<Written> written(const String& photoUuid) {
        std::vector<Written> files;
        for (const RenditionT& r : dmGetRenditions(photoUuid)) {
            const ByteList bytes = test::readBytes(r.path.str());
            const std::optional<JpegPixels> decoded = jpegDecodeRgb(bytes);
            EXPECT_TRUE(decoded && decoded->width == r.width && decoded->height == r.height) << r.path.str();
            EXPECT_EQ(r.byte_size, int64_t(bytes.size()));
            EXPECT_EQ(r.format, 1);
            files.push_back({r.kind.str(), r.width, r.height});
        }
        return files;
    }

    // Waits until every event posted so far has been delivered, then counts.
    size_t renditionEvents(uint32_t device) {
        delivered();
        size_t count = 0;
        for (const test::RecordedEvent& event : recorder.events())
            count += event.kind == EventKind::RenditionAdded && event.device == device && event.table == TableId::Renditions;
        return count;
    }

    String photo;
};

// A JPEG with detail in it, so that its size is a realistic one.
Bytes jpegOf(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 3);
    return jpegEncodeRgb(pixels, width, height, 80);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(RenditionWorker, RealFilesBecomeThumbnailAndDisplayCopiesWithAHistogram) {
    const struct {
        const char* file;
        std::vector<Written> expected;
    } cases[] = {
        // Embedded pictures: an RGB strip encoded for the thumbnail, a 1024 x 680 JPEG as display.
        {"raw-nikon.nef", {{"original-thumbnail", 80, 60}, {"original-display", 1024, 680}}},
        // A HEIC rendered on the worker: its stored thumbnail, and its primary for display (the
        // thumbnail is too small to serve).
        {"photo.heic", {{"original-thumbnail", 96, 72}, {"original-display", 320, 240}}},
    };
    std::vector<String> targets;
    for (const auto& c : cases) {
        targets.push_back(newPhoto(newCamera(c.file)));
        const uint32_t device = uint32_t(targets.size());
        ASSERT_TRUE(cameraEnqueueDerivedRenditions(device, targets.back(), path(std::string(c.file) + "-t.jpg"),
                                                   path(std::string(c.file) + "-d.jpg"), Bytes(fixture(c.file))));
    }
    cameraClose();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(written(targets[i]), cases[i].expected) << cases[i].file;
        const std::optional<PhotoHistogramT> histogram = dmGetHistogram(targets[i]);
        ASSERT_TRUE(histogram) << cases[i].file;
        EXPECT_EQ(histogram->total, cases[i].expected[1].width * cases[i].expected[1].height);
        EXPECT_EQ(renditionEvents(uint32_t(i + 1)), 2u) << cases[i].file;
    }
}

TEST_F(RenditionWorker, DisplayFromAStoredJpegIsShrunkOnceAndNotMadeTwice) {
    writeFile(dir / "original.jpg", jpegOf(2000, 1500));
    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(photo, path("CAM_1/display.jpg"), path("original.jpg")));
    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(photo, path("CAM_1/display-again.jpg"), path("original.jpg")));
    cameraClose();
    EXPECT_EQ(written(photo), (std::vector<Written>{{"original-display", 1620, 1215}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "CAM_1/display-again.jpg"));
    ASSERT_TRUE(dmGetHistogram(photo));
    EXPECT_EQ(dmGetHistogram(photo)->total, 1620u * 1215u);
}

// Copies made by the worker from a camera JPEG whose embedded thumbnail or preview is unfit (a side
// of 0, over its kind's bound, damaged), at orientations 1 and 6: both are recorded, decode at
// their recorded sizes, stay within their bounds and stand upright.
TEST_F(RenditionWorker, AnUnfitEmbeddedPictureGivesWayToTheMainPicture) {
    const Bytes main = test::jpegOf(1600, 1200, 2);
    for (const test::EmbeddedFault& c : test::embeddedFaults())
        for (const uint16_t orientation : {1, 6}) {
            const std::string name = std::string(c.what) + ", orientation " + std::to_string(orientation);
            SCOPED_TRACE(name);
            const String target = newPhoto(newCamera(name.c_str()));
            ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, target, path(name + "-t.jpg"), path(name + "-d.jpg"),
                                                       test::cameraJpegOf(c.thumbnail, main, c.preview, orientation)));
            cameraClose();  // every queued copy is made before it returns
            const std::vector<Written> copies = written(target);
            EXPECT_EQ(copies.size(), 2u);
            for (const Written& copy : copies) {
                SCOPED_TRACE(copy.kind);
                EXPECT_GT(std::min(copy.width, copy.height), 0u);
                EXPECT_LE(std::max(copy.width, copy.height),
                          copy.kind == "original-thumbnail" ? kThumbnailLongestSide : kDisplayLongestSide);
                EXPECT_EQ(copy.height > copy.width, orientation == 6) << copy.width << " x " << copy.height;
            }
        }
}

TEST_F(RenditionWorker, CorruptMissingAndOversizedOriginalsAreLoggedAndTheNextJobGoesOn) {
    const String missing = newPhoto(newCamera("2"));
    const String corrupt = newPhoto(newCamera("3"));
    const String huge = newPhoto(newCamera("4"));
    ByteList garbage(5000, 0x5A);
    garbage[0] = 0xFF, garbage[1] = 0xD8, garbage[2] = 0xFF;
    writeFile(dir / "corrupt.jpg", Bytes(garbage));
    writeFile(dir / "huge.jpg", Bytes(test::headerOnlyJpeg(65535, 65535)));

    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(missing, path("m.jpg"), path("no-such-file.jpg")));
    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(corrupt, path("c.jpg"), path("corrupt.jpg")));
    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(huge, path("h.jpg"), path("huge.jpg")));
    ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, corrupt, path("ct.jpg"), String(), Bytes(garbage)));
    ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, photo, path("t.jpg"), String(), Bytes(fixture("exif.jpg"))));
    cameraClose();

    EXPECT_EQ(log.count(qz::format("[WARNING] thumbnailer: could not read the original of {} at \"{}\"", missing,
                                   path("no-such-file.jpg")).str()), 1u);
    EXPECT_EQ(log.count(qz::format("[INFO] thumbnailer: no original-display can be made from the original of {}",
                                   corrupt).str()), 1u);
    EXPECT_EQ(log.count(qz::format("[WARNING] thumbnailer: the original of {} is 65535 x 65535 pixels - too large to "
                                   "decode", huge).str()), 1u);
    for (const String& failed : {missing, corrupt, huge}) EXPECT_TRUE(dmGetRenditions(failed).empty());
    for (const char* name : {"m.jpg", "c.jpg", "h.jpg", "ct.jpg"}) EXPECT_FALSE(std::filesystem::exists(dir / name));
    EXPECT_EQ(written(photo), (std::vector<Written>{{"original-thumbnail", 160, 120}}));
    EXPECT_EQ(renditionEvents(0), 1u);
}

// A kept JPEG original of more than 2 GiB (a small picture with gigabytes of other data after it,
// here the hole of a sparse file) is never decoded, and the log says why.
TEST_F(RenditionWorker, AJpegOriginalTooLargeToDecodeIsLoggedWithItsSize) {
    const std::filesystem::path original = dir / "large.jpg";
    writeFile(original, jpegOf(64, 48));
    const uint64_t size = kMaxJpegInputBytes + 1;
    std::filesystem::resize_file(original, size);
    ASSERT_TRUE(cameraEnqueueDeriveFromKept(0, photo, path("t.jpg"), path("d.jpg"), String(original.string()), true));
    cameraClose();
    EXPECT_EQ(log.count(qz::format("[WARNING] thumbnailer: the original of {} is a JPEG file of {} bytes - too large "
                                   "to decode", photo, size).str()), 1u);
    EXPECT_TRUE(dmGetRenditions(photo).empty());
}

TEST_F(RenditionWorker, AFullDiskRecordsNothingAndTheNextJobGoesOn) {
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "needs the right to mount a tmpfs";
    writeFile(dir / "original.jpg", jpegOf(2000, 1500));
    const String target((small / "d.jpg").string());
    ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(photo, target, path("original.jpg")));
    ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, photo, path("t.jpg"), String(), Bytes(fixture("exif.jpg"))));
    cameraClose();
    const bool leftover = std::filesystem::exists(small / "d.jpg");
    umount2(small.c_str(), MNT_DETACH);

    EXPECT_EQ(log.count(qz::format("[WARNING] thumbnailer: could not write original-display to \"{}\"", target).str()),
              1u);
    EXPECT_FALSE(leftover);
    EXPECT_EQ(written(photo), (std::vector<Written>{{"original-thumbnail", 160, 120}}));
    EXPECT_FALSE(dmGetHistogram(photo));
    EXPECT_EQ(renditionEvents(0), 1u);
}

// A display copy a request asked for completes it: Ok once its row is recorded, Failed when it cannot
// be made. A copy kept out of a folder that no folder watch looks at cannot wait for room (nothing
// would say when the folder takes it), so it fails too.
TEST_F(RenditionWorker, AnAskedDisplayCopyCompletesItsRequestOnceRecordedOrFailed) {
    writeFile(dir / "original.jpg", jpegOf(400, 300));
    writeFile(dir / "in-the-way", jpegOf(8, 8));  // a file where the copy's folder should be
    const struct {
        const char* target;
        const char* original;
        Status status;
        const char* why;
    } cases[] = {
        {"CAM_1/made.jpg", "original.jpg", Status::Ok, "written and recorded"},
        {"in-the-way/kept-out.jpg", "original.jpg", Status::Failed, "kept out, with no watch to wait on"},
        {"CAM_1/unread.jpg", "no-such-file.jpg", Status::Failed, "its original cannot be read"},
    };
    std::vector<String> asked;
    for (size_t i = 0; i < std::size(cases); ++i) {
        asked.push_back(newPhoto(newCamera(cases[i].target)));
        ASSERT_TRUE(cameraEnqueueDisplayFromOriginal(asked.back(), path(cases[i].target), path(cases[i].original),
                                                     std::make_shared<RouterPending>(0, 100 + i)));
    }
    cameraClose();
    delivered();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<test::RecordedEvent> done = recorder.completionsOf(100 + i);
        ASSERT_EQ(done.size(), 1u) << cases[i].why;
        EXPECT_EQ(done[0].status, cases[i].status) << cases[i].why;
        EXPECT_EQ(written(asked[i]).size(), cases[i].status == Status::Ok ? 1u : 0u) << cases[i].why;
    }
}

TEST_F(RenditionWorker, CloseFinishesEveryQueuedJobFirst) {
    std::vector<String> photos;
    for (int i = 0; i < 12; ++i) {
        photos.push_back(newPhoto(newCamera(std::to_string(10 + i).c_str())));
        ASSERT_TRUE(cameraEnqueueDerivedRenditions(1, photos.back(), path(qz::format("t{}.jpg", i).str()),
                                                   path(qz::format("d{}.jpg", i).str()), Bytes(fixture("raw-nikon.nef"))));
    }
    cameraClose();
    EXPECT_TRUE(cameraDownloadDir().empty());
    for (const String& p : photos) EXPECT_EQ(written(p).size(), 2u);
    EXPECT_EQ(renditionEvents(1), 24u);
}

// On each rendition event, the thumbnail rows another program reading the file sees by then.
struct RowsSeenOnEvents {
    sqlite3* reader = nullptr;
    std::vector<int64_t> seen;  // written on the dispatch thread, read once it has drained
    static void listen(void* context, const uint8_t* data, size_t size) {
        auto* self = static_cast<RowsSeenOnEvents*>(context);
        const Event* event = eventFromMessage(data, size);
        if (!event || event->kind() != EventKind::RenditionAdded)
            return;
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(self->reader, "SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", -1,
                           &count, nullptr);
        self->seen.push_back(count && sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1);
        sqlite3_finalize(count);
    }
};

TEST_F(RenditionWorker, ThumbnailsMadeInABurstAreAllRecordedAndAnnouncedOnlyOnceCommitted) {
    RowsSeenOnEvents rows;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &rows.reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::optional<EventListener> listener(std::in_place, &RowsSeenOnEvents::listen, &rows);
    // A row the library refuses, in the middle of the burst, is left out alone.
    ASSERT_TRUE(execute("CREATE TRIGGER refuse BEFORE INSERT ON renditions WHEN new.path LIKE '%refused%' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // The first job writes into a named pipe, which holds the worker while the others queue up.
    ASSERT_EQ(mkfifo((dir / "held.jpg.part").c_str(), 0600), 0);
    ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, photo, path("held.jpg"), String(), Bytes(fixture("exif.jpg"))));
    std::vector<String> photos;
    for (int i = 0; i < 40; ++i) {
        photos.push_back(newPhoto(newCamera(std::to_string(200 + i).c_str())));
        const std::string name = i == 20 ? "refused.jpg" : "t" + std::to_string(i) + ".jpg";
        ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, photos.back(), path(name), String(), Bytes(fixture("exif.jpg"))));
    }
    EXPECT_FALSE(test::readFile(dir / "held.jpg.part").empty());
    cameraClose();
    EXPECT_EQ(renditionEvents(0), 40u);
    listener.reset();
    sqlite3_close_v2(rows.reader);

    EXPECT_EQ(dmGetRenditions(photo).size(), 1u);  // its file is the pipe, renamed
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(written(photos[size_t(i)]).size(), i == 20 ? 0u : 1u) << i;
    // Every announcement came after its row was committed.
    ASSERT_EQ(rows.seen.size(), 40u);
    for (size_t i = 0; i < rows.seen.size(); ++i)
        EXPECT_GE(rows.seen[i], int64_t(i + 1)) << i;
}

TEST_F(RenditionWorker, OriginalsBeyondTheQueuedBytesBudgetAreRenderedOnTheCallersThread) {
    // The first job writes into a named pipe (its temporary name), which holds the worker until the
    // test reads it, so the originals below stay queued.
    const String late = newPhoto(newCamera("late"));
    ASSERT_EQ(mkfifo((dir / "held.jpg.part").c_str(), 0600), 0);
    ASSERT_TRUE(cameraEnqueueDerivedRenditions(0, photo, path("held.jpg"), String(), Bytes(fixture("exif.jpg"))));

    const ByteList heic = fixture("photo.heic");
    const size_t budget = 128u * 1024 * 1024;
    // Not a picture: queued as an original, filling the budget to within fewer bytes than the HEIC.
    EXPECT_TRUE(cameraEnqueueDerivedRenditions(0, photo, String(), path("x.jpg"),
                                               Bytes(std::vector<uint8_t>(budget - heic.size() + 1, 0))));
    EXPECT_TRUE(cameraEnqueueDerivedRenditions(0, late, String(), path("late.jpg"), Bytes(heic)));
    EXPECT_FALSE(cameraEnqueueDerivedRenditions(0, late, String(), path("never.jpg"), Bytes(ByteList(heic.size(), 1))));
    EXPECT_FALSE(test::readFile(dir / "held.jpg.part").empty());
    cameraClose();

    EXPECT_EQ(written(late), (std::vector<Written>{{"original-display", 320, 240}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "never.jpg"));
}

TEST_F(RenditionWorker, BackfillGivesEveryDisplayCopyItsHistogramInBatches) {
    writeFile(dir / "display.jpg", jpegOf(64, 48));
    std::ofstream(dir / "broken.jpg") << "not a picture";
    std::vector<String> photos;
    for (int i = 0; i < 17; ++i) {
        photos.push_back(newPhoto(newCamera(std::to_string(100 + i).c_str())));
        RenditionT row;
        row.photo_uuid = photos.back();
        row.kind = String("original-display");
        row.path = path(i == 16 ? "broken.jpg" : "display.jpg");
        ASSERT_TRUE(dmAddRendition(row));
    }
    cameraEnqueueHistogramBackfill();
    // Batches of 8, 8 and 1, each queued by the one before; the last (broken) copy gets none.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("does not decode"); }));
    cameraClose();
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(dmGetHistogram(photos[i])) << i;
        EXPECT_EQ(dmGetHistogram(photos[i])->total, 64u * 48u);
    }
    EXPECT_FALSE(dmGetHistogram(photos[16]));
    EXPECT_EQ(log.count(qz::format("[WARNING] thumbnailer: the display copy of {} does not decode - no histogram",
                                   photos[16]).str()), 1u);
}

TEST_F(RenditionWorker, AttachedCamerasAreListedOnceEach) {
    std::optional<CameraAttachment> first(std::in_place, "b-uuid");
    {
        CameraAttachment second("b-uuid");
        CameraAttachment other("a-uuid");
        EXPECT_EQ(cameraAttachedUuids(), (std::vector<String>{"a-uuid", "b-uuid"}));
    }
    EXPECT_EQ(cameraAttachedUuids(), (std::vector<String>{"b-uuid"}));
    first.reset();
    EXPECT_TRUE(cameraAttachedUuids().empty());
    EXPECT_EQ(cameraNodeUuid(), "node-1");
}

}  // namespace
}  // namespace qz
