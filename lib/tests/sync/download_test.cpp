// Downloads of the pull side against the loopback account server, into a real library and photo
// folder: derived copies by sync level, each kind held to its own bounds, originals with their rows,
// transfers, wanted-row progress and locally derived copies, every way a fetch falls short, names
// that are already taken on disk, and photo uuids that travel as one escaped path segment.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzimage_codecs.h"
#include "core/qzcore_sha256.h"
#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_transfers.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_watch.h"
#include "support/account_server.h"
#include "support/camera_jpeg.h"
#include "support/heif_fixtures.h"
#include "support/image_builders.h"
#include "support/listed_originals.h"
#include "support/process_memory.h"
#include "support/pull_fixture.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_download.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using pull::RemotePhoto;


// The length is passed along, so zero bytes inside a picture do not end the text.
std::string textOf(const Bytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Bytes of no kind at all, the same every run.
Bytes randomBytes(size_t count) {
    // The seed is fixed and the standard lays down this engine's sequence, so the bytes are equal
    // on every platform too. Each byte is the low eight bits of one draw.
    std::mt19937 generator(69);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = uint8_t(generator());
    return Bytes(std::move(bytes));
}

// The reverse of textOf, for serving plain text where a picture is expected.
Bytes bytesOf(std::string_view text) { return Bytes(std::vector<uint8_t>(text.begin(), text.end())); }

std::string sha256Of(const std::string& text) {
    return sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Every regular file under the folder, names only, sorted; none when it does not exist.
std::vector<std::string> namesUnder(const fs::path& folder) {
    // The error_code forms are used throughout: a missing folder sets the error instead of
    // throwing, and the loop then never runs. The folder's marker file is skipped, so an otherwise
    // untouched folder gives an empty list.
    std::vector<std::string> names;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
        if (entry->is_regular_file() && entry->path().filename() != kFolderMarkerName)
            names.push_back(entry->path().filename().string());
    // Directory iteration has no promised order, so the names are sorted before tests compare
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

// The stored name joins the seqnum padded to six digits and the last group of the uuid: 42 and
// 5a6b7c8d9e0f give "TB_000042-5a6b7c8d9e0f". The camera's own name adds nothing but its
// extension.
TEST(DownloadNames, TheOriginalTakesTheLoweredExtensionOfTheCameraNameOrBin) {
    const struct {
        const char* cameraFilename;
        // The text after the last dot, lowered; "bin" when there is no dot or nothing follows it.
        // ".jpg" gives "jpg" here, unlike std::filesystem, which sees a leading dot as part of the
        // name and finds no extension.
        const char* extension;
    } cases[] = {
        {"IMG_0042.JPG", "jpg"}, {"IMG", "bin"}, {"IMG.", "bin"}, {"", "bin"}, {".jpg", "jpg"}, {"a.b.CR3", "cr3"},
    };
    RemotePhoto photo;
    photo.uuid = String("0190f3a2-7c4e-7d1a-9b2e-5a6b7c8d9e0f");
    photo.camera_uuid = String("3f2c8a10-1111-5222-8333-aabbccddeeff");
    photo.seqnum = 42;
    photo.captured_at = 1'700'000'000'000'000;
    for (const auto& c : cases) {
        photo.camera_filename = String(c.cameraFilename);
        const std::string expected = std::string("TB_000042-5a6b7c8d9e0f.") + c.extension;
        EXPECT_EQ(pull::storedFilenameFor(photo), expected) << c.cameraFilename;
        const PullWantedT want = pull::wantFor(photo);
        // The wanted row must carry the very name the download is stored under, so both are held
        // to one expectation.
        EXPECT_EQ(want.stored_filename, expected) << c.cameraFilename;
        EXPECT_EQ(want.camera_filename, c.cameraFilename);
    }
    // A new want starts from nothing: waiting, no attempts, no thumbnail, and not requested by
    // anyone.
    const PullWantedT want = pull::wantFor(photo);
    EXPECT_EQ(want.photo_uuid, photo.uuid);
    EXPECT_EQ(want.camera_uuid, photo.camera_uuid);
    EXPECT_EQ(want.captured_at, photo.captured_at);
    EXPECT_EQ(want.outcome, PullOutcome::Waiting);
    EXPECT_EQ(want.attempts, 0);
    EXPECT_TRUE(want.thumbnail_path.empty());
    EXPECT_FALSE(want.requested);
    // Copies end in .jpg whatever the original is: the photo's camera name is "a.b.CR3" at this
    // point. The folder takes the last group of the camera's uuid, as the file takes that of the
    // photo's.
    EXPECT_EQ(pull::derivedPath(String("/photos"), photo, "thumbnail"),
              fs::path("/photos/CAM_aabbccddeeff/TB_000042-5a6b7c8d9e0f-thumbnail.jpg"));
}

// Adds to the pull fixture what the tests share: describing a photo, serving its files, and
// reading back the files, rows, transfers and events a fetch leaves. Photos come from listed()
// when the fetch itself must record them and from pulled() when the library already knows them.
class Download : public test::PullStoreTest {
protected:
    // Originals and derived copies lie side by side in this folder.
    fs::path cameraFolder() const { return photos / cameraDirName(camera).str(); }

    // The address of an account server that was there and is gone: nothing answers it.
    static std::string unreachableBase() {
        test::AccountServer gone;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(gone.start());
        const std::string base = gone.baseUrl();
        gone.stop();
        return base;
    }
    // A client whose stalled download is cut after a second without bytes.
    const std::unique_ptr<HttpClient> shortStalls = makeHttpClient({1'000, 1'000});

    // A photo of the local camera as a listing gives it.
    RemotePhoto listed(uint64_t seqnum = 42, const char* cameraFilename = "IMG_0042.JPG") {
        // Each call makes a new uuid, so several photos with the default seqnum 42 still get
        // different file names and routes.
        RemotePhoto photo;
        photo.uuid = uuidV7();
        photo.camera_uuid = camera;
        photo.seqnum = seqnum;
        photo.camera_filename = String(cameraFilename);
        photo.captured_at = 1'700'000'000'000'000;
        photo.recorded_at = 1'700'000'000'500'000;
        // Larger than any picture served as an original, so a row showing 6000 x 4000 took its
        // size from the listing and not from the file.
        photo.width = 6000;
        photo.height = 4000;
        photo.origin = 1;
        return photo;
    }
    // The same, already in the library as the pull pass puts it there.
    RemotePhoto pulled(uint64_t seqnum = 42, const char* cameraFilename = "IMG_0042.JPG") {
        RemotePhoto photo = listed(seqnum, cameraFilename);
        // pullDerived is tested on recorded photos; fetchOne also accepts one that has no row yet
        // and records it itself.
        EXPECT_TRUE(pull::insertRecord(photo));
        return photo;
    }

    void serve(const RemotePhoto& photo, const char* kind, const Bytes& bytes) {
        // The kinds on the server are named as in the renditions table, so one name serves for
        // both sides of a test.
        server.putFile(kAccount, photo.uuid.str(), kind, textOf(bytes));
    }
    // Counts requests since the last clearRequests, including those answered by a fault.
    size_t asked(const std::string& path) const { return server.requestsTo(path).size(); }
    // The three kinds have three differently shaped routes: the thumbnail has a root of its own,
    // the display copy lies under the photo's renditions, and the original is the photo's
    // download.
    static std::string thumbnailRoute(const RemotePhoto& p) { return "/thumbnails/" + p.uuid.str(); }
    static std::string displayRoute(const RemotePhoto& p) {
        return "/photos/" + p.uuid.str() + "/renditions/original-display";
    }
    static std::string downloadRoute(const RemotePhoto& p) { return "/photos/" + p.uuid.str() + "/download"; }

    // Gives the first row of the kind when there are several; renditionCount is there for tests
    // where duplicates matter.
    static std::optional<RenditionT> rendition(const String& photoUuid, const char* kind) {
        for (const RenditionT& r : dmGetRenditions(photoUuid))
            if (r.kind == kind)
                return r;
        return std::nullopt;
    }
    static size_t renditionCount(const String& photoUuid, const char* kind) {
        size_t count = 0;
        for (const RenditionT& r : dmGetRenditions(photoUuid))
            count += r.kind == kind;
        return count;
    }
    // Looks at the newest row of the kind. Zero means the server has not been told of the copy, a
    // time above zero that it needs no telling.
    static int64_t syncedAt(const String& photoUuid, const char* kind) {
        return queryInt("SELECT synced_at FROM renditions WHERE photo_uuid = '" + photoUuid.str() + "' AND kind = '" +
                        kind + "' ORDER BY id DESC LIMIT 1");
    }
    // Finds downloads and leaves uploads out. No result means that no transfer was recorded, which
    // tests treat differently from one recorded as failed.
    static std::optional<TransferT> transfer(const String& photoUuid, TransferKind kind) {
        for (const TransferT& t : dmGetTransfers())
            if (t.photo_uuid == photoUuid && t.kind == kind && t.direction == TransferDirection::Down)
                return t;
        return std::nullopt;
    }
    size_t renditionsAdded() const {
        size_t count = 0;
        for (const test::RecordedEvent& event : recorder.events())
            count += event.kind == EventKind::RenditionAdded;
        return count;
    }
    // Waits for at least this many events since the fixture began, so a caller with several rounds
    // passes a running total.
    bool waitForRenditionsAdded(size_t count) const {
        return recorder.waitFor([count](const std::vector<test::RecordedEvent>& events) {
            return size_t(std::count_if(events.begin(), events.end(), [](const test::RecordedEvent& e) {
                       return e.kind == EventKind::RenditionAdded;
                   })) >= count;
        });
    }

};

// The Originals level expects the same two copies as Display, and finishes with no original on the
// server: fetching that is fetchOne's part.
TEST_F(Download, PullDerivedAsksForWhatTheLevelNeedsAndRecordsIt) {
    const struct {
        SyncLevel level;
        bool display;
    } cases[] = {{SyncLevel::Thumbnails, false}, {SyncLevel::Display, true}, {SyncLevel::Originals, true}};
    // Gives each level a picture of its own, so a file left from an earlier round cannot pass for
    // this one's.
    uint8_t seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(dmSyncLevelName(c.level));
        const RemotePhoto photo = pulled();
        const Bytes thumbnail = test::jpegOf(160, 120, ++seed);
        const Bytes display = test::jpegOf(640, 480, seed);
        serve(photo, "original-thumbnail", thumbnail);
        serve(photo, "original-display", display);

        const PulledPhoto result = pull::pullDerived(*client, base(), token, folder(), photo, c.level);

        const fs::path thumbnailPath = pull::derivedPath(folder(), photo, "thumbnail");
        const fs::path displayPath = pull::derivedPath(folder(), photo, "display");
        EXPECT_EQ(result.fetchStatus, kFetchDone);
        EXPECT_EQ(result.uuid, photo.uuid);
        EXPECT_EQ(result.camera_filename, "IMG_0042.JPG");
        // The result names the largest copy fetched: the display copy where the level wants one,
        // otherwise the thumbnail.
        EXPECT_EQ(result.filename, (c.display ? displayPath : thumbnailPath).filename().string());
        EXPECT_EQ(result.path, (c.display ? displayPath : thumbnailPath).string());
        // Stays zero although bytes were fetched, as no original was; fetchOne fills it with the
        // original's size.
        EXPECT_EQ(result.byte_count, 0u);
        EXPECT_EQ(asked(thumbnailRoute(photo)), 1u);
        EXPECT_EQ(asked(displayRoute(photo)), c.display ? 1u : 0u);
        for (const test::RecordedRequest& request : server.requests())
            EXPECT_EQ(request.token, token);

        EXPECT_EQ(test::readFile(thumbnailPath), textOf(thumbnail));
        const std::optional<RenditionT> small = rendition(photo.uuid, "original-thumbnail");
        ASSERT_TRUE(small);
        EXPECT_EQ(small->path, thumbnailPath.string());
        EXPECT_EQ(small->byte_size, int64_t(thumbnail.size()));
        EXPECT_EQ(small->width, 160u);
        EXPECT_EQ(small->height, 120u);
        EXPECT_EQ(small->format, 1);
        EXPECT_EQ(small->camera_filename, "IMG_0042.JPG");
        // No hash is kept for a derived copy, while an original's row carries the SHA-256 of its
        // bytes.
        EXPECT_TRUE(small->content_hash.empty());
        EXPECT_FALSE(small->referenced);
        EXPECT_GT(syncedAt(photo.uuid, "original-thumbnail"), 0);  // the server has it: synced
        const std::optional<TransferT> thumbnailTransfer = transfer(photo.uuid, TransferKind::Thumbnail);
        ASSERT_TRUE(thumbnailTransfer);
        EXPECT_EQ(thumbnailTransfer->outcome, TransferOutcome::Done);
        EXPECT_EQ(thumbnailTransfer->bytes_done, int64_t(thumbnail.size()));

        const std::optional<RenditionT> large = rendition(photo.uuid, "original-display");
        const std::optional<TransferT> displayTransfer = transfer(photo.uuid, TransferKind::Display);
        EXPECT_EQ(fs::exists(displayPath), c.display);
        // Fatal, because the block below dereferences both values when the level wants a display
        // copy.
        ASSERT_EQ(large.has_value(), c.display);
        ASSERT_EQ(displayTransfer.has_value(), c.display);
        if (c.display) {
            EXPECT_EQ(test::readFile(displayPath), textOf(display));
            EXPECT_EQ(large->path, displayPath.string());
            EXPECT_EQ(large->byte_size, int64_t(display.size()));
            EXPECT_EQ(large->width, 640u);
            EXPECT_EQ(large->height, 480u);
            EXPECT_EQ(large->format, 1);
            EXPECT_EQ(large->camera_filename, "IMG_0042.JPG");
            EXPECT_EQ(syncedAt(photo.uuid, "original-display"), 0);  // to be reported: unsent
            EXPECT_EQ(displayTransfer->outcome, TransferOutcome::Done);
            EXPECT_EQ(displayTransfer->bytes_done, int64_t(display.size()));
        }
        server.clearRequests();
    }
}

// A thumbnail counts as held when a row of its kind names a path. The file itself is not looked
// for: nothing exists at "/elsewhere", and still no request is made.
TEST_F(Download, AThumbnailRowWithoutAPathIsFetchedAgainAndAHeldOneIsNot) {
    const struct {
        const char* heldPath;
        size_t requests;
        // The fetch adds its row beside the pathless one and does not fill that in, which makes
        // two.
        size_t rows;
    } cases[] = {{"", 1, 2}, {"/elsewhere/held-thumbnail.jpg", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldPath);
        const RemotePhoto photo = pulled();
        serve(photo, "original-thumbnail", test::jpegOf(96, 64));
        RenditionT held;
        held.photo_uuid = photo.uuid;
        held.kind = String("original-thumbnail");
        held.path = String(c.heldPath);
        ASSERT_TRUE(dmAddPulledRendition(held));
        // The same question pullDerived asks before it sends a request, so its answer must match
        // the requests expected.
        EXPECT_EQ(pull::holdsKind(photo.uuid, "original-thumbnail"), c.requests == 0);

        const PulledPhoto result = pull::pullDerived(*client, base(), token, folder(), photo, SyncLevel::Thumbnails);

        EXPECT_EQ(result.fetchStatus, kFetchDone);
        EXPECT_EQ(asked(thumbnailRoute(photo)), c.requests);
        EXPECT_EQ(renditionCount(photo.uuid, "original-thumbnail"), c.rows);
        EXPECT_EQ(fs::exists(pull::derivedPath(folder(), photo, "thumbnail")), c.requests == 1);
        EXPECT_TRUE(pull::holdsKind(photo.uuid, "original-thumbnail"));
    }
}

TEST_F(Download, AFailedDerivedFetchIsNotYetAndLeavesNoFile) {
    const struct {
        const char* name;
        bool thumbnailFails;
        bool displayServed;
        // A 200 here comes with an empty body, which counts as a failure just as a 500 does.
        int faultStatus;  // 0: the fault cuts the answer short instead
    } cases[] = {
        {"the display copy is not on the server", false, false, 0},
        {"the thumbnail is cut short", true, true, 0},
        {"the display copy comes back empty", false, true, 200},
        {"the thumbnail is answered 500", true, true, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        const Bytes thumbnail = test::jpegOf(160, 120);
        const Bytes display = test::jpegOf(640, 480);
        serve(photo, "original-thumbnail", thumbnail);
        if (c.displayServed)
            serve(photo, "original-display", display);
        // In the first case this route gets no fault at all: the display copy was simply never
        // served, and the server's own answer is the failure.
        const std::string failing = c.thumbnailFails ? thumbnailRoute(photo) : displayRoute(photo);
        if (c.faultStatus != 0)
            server.addFault({.path = failing, .status = c.faultStatus, .body = c.faultStatus == 200 ? "" : "broken"});
        else if (c.displayServed || c.thumbnailFails)
            server.addFault({.path = failing, .closeAfterBytes = 100});

        const PulledPhoto result = pull::pullDerived(*client, base(), token, folder(), photo, SyncLevel::Display);

        const fs::path thumbnailPath = pull::derivedPath(folder(), photo, "thumbnail");
        const fs::path displayPath = pull::derivedPath(folder(), photo, "display");
        const fs::path& failedPath = c.thumbnailFails ? thumbnailPath : displayPath;
        const fs::path& keptPath = c.thumbnailFails ? displayPath : thumbnailPath;
        EXPECT_EQ(result.fetchStatus, kFetchNotYet);
        EXPECT_FALSE(fs::exists(failedPath));
        // The two copies are fetched independently. One failing neither stops the other nor
        // removes it, even when the thumbnail, which is asked for first, is the one that fails.
        EXPECT_EQ(test::readFile(keptPath), textOf(c.thumbnailFails ? display : thumbnail));
        // With one copy missing, the result points at the one that did arrive.
        EXPECT_EQ(result.path, keptPath.string());
        EXPECT_FALSE(rendition(photo.uuid, c.thumbnailFails ? "original-thumbnail" : "original-display"));
        // A copy that did not arrive leaves no failed transfer, since it is merely not there yet.
        // One that arrives and is no picture does leave one, as the next test shows.
        EXPECT_FALSE(transfer(photo.uuid, c.thumbnailFails ? TransferKind::Thumbnail : TransferKind::Display));
        // The faults have no limit on their uses, so they are removed before the next photo.
        server.clearFaults();
    }
    // Downloads go to a ".part" name first; a failed one must not leave it lying in the library.
    for (const std::string& name : namesUnder(photos))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

// A copy the server sends is kept only when it decodes whole as a JPEG, and recorded at the size
// the JPEG gives; anything else fails its transfer and leaves neither a file nor a row.
TEST_F(Download, ACopyThatIsNotAWholeJpegIsNeitherKeptNorRecorded) {
    const Bytes jpeg = test::jpegOf(160, 120);
    // The first half of a sound JPEG still begins with valid headers that give a size, so reading
    // the headers is not enough to refuse it.
    const Bytes cut(std::vector<uint8_t>(jpeg.data(), jpeg.data() + jpeg.size() / 2));
    const struct {
        const char* name;
        const char* kind;
        Bytes bytes;
        bool kept;
    } cases[] = {
        {"32 bytes of text as the thumbnail", "original-thumbnail", bytesOf("<html>not found, sorry</html>..."), false},
        {"half a JPEG as the thumbnail", "original-thumbnail", cut, false},
        {"a HEIF as the display copy", "original-display",
         Bytes(test::heifEncode(test::quadrantPicture(64, 48))), false},
        {"random bytes as the display copy", "original-display", randomBytes(4096), false},
        {"a JPEG as the thumbnail", "original-thumbnail", jpeg, true},
        {"a JPEG as the display copy", "original-display", jpeg, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        serve(photo, c.kind, c.bytes);
        const bool thumbnail = std::string_view(c.kind) == "original-thumbnail";
        // The warning names the kind and the photo, so the count before the pull belongs to this
        // copy alone.
        const size_t warnings = log.count("[WARNING] qzsync/pull: the server's " + std::string(c.kind) + " of " +
                                          photo.uuid.str() + " is not a JPEG picture");

        const PulledPhoto result = pull::pullDerived(*client, base(), token, folder(), photo, SyncLevel::Display);

        EXPECT_EQ(result.fetchStatus, kFetchNotYet);  // the other copy is not on the server
        const fs::path path = pull::derivedPath(folder(), photo, thumbnail ? "thumbnail" : "display");
        const std::optional<RenditionT> row = rendition(photo.uuid, c.kind);
        const std::optional<TransferT> moved =
            transfer(photo.uuid, thumbnail ? TransferKind::Thumbnail : TransferKind::Display);
        // A transfer exists in the refused cases as well: the bytes did arrive, and the refusal is
        // recorded with its reason.
        ASSERT_TRUE(moved);
        EXPECT_EQ(fs::exists(path), c.kept);
        EXPECT_EQ(row.has_value(), c.kept);
        EXPECT_EQ(log.count("[WARNING] qzsync/pull: the server's " + std::string(c.kind) + " of " +
                            photo.uuid.str() + " is not a JPEG picture"),
                  warnings + (c.kept ? 0 : 1));
        if (c.kept) {
            EXPECT_EQ(row->width, 160u);
            EXPECT_EQ(row->height, 120u);
            EXPECT_EQ(moved->outcome, TransferOutcome::Done);
        } else {
            EXPECT_EQ(moved->outcome, TransferOutcome::Failed);
            EXPECT_EQ(moved->reason, kNotAPictureReason);
            // The other copy is never served in this test, so with this one refused there is
            // nothing left to point at.
            EXPECT_TRUE(result.path.empty());
        }
    }
    // A thumbnail asked for a photo whose original is still wanted is held to the same.
    const RemotePhoto wanted = listed(7);
    serve(wanted, "original-thumbnail", bytesOf("32 bytes of text, not a picture."));
    // An empty answer means there is no thumbnail to use, and no path may be stored for it.
    EXPECT_TRUE(pull::ensureThumbnail(*client, base(), token, folder(), wanted).empty());
    EXPECT_FALSE(fs::exists(pull::derivedPath(folder(), wanted, "thumbnail")));
    for (const std::string& name : namesUnder(photos))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

// Each kind of copy is held to its own bounds: a thumbnail to 1280 pixels on its longer side and
// 8 MiB, a display copy (a camera's preview, some full size) to 100 megapixels and 64 MiB. One within
// its kind's bounds is kept even when it lies beyond the other kind's; one beyond fails its transfer
// with the reason, leaving neither a file nor a row.
TEST_F(Download, EachKindOfCopyIsHeldToItsOwnBounds) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // A small, sound picture for the cases that break a bound by other means: by rewritten frame
    // sides or by filler after the picture.
    const Bytes small = test::jpegOf(160, 120);
    // The cases sit right at the bounds. 1280 pixels pass and 1281 fail; 10241 x 10240 is
    // 104,867,840 pixels, just over 100 million, claimed by the rewritten header of a 160 x 120
    // picture; 8 MiB plus one byte fails as a thumbnail and passes as a display copy.
    const struct {
        const char* name;
        const char* kind;
        std::string picture;
        // Lets the server produce the body from a short head, so the test need not build more than
        // 64 MiB itself.
        uint64_t servedBytes;  // the picture followed by filler up to this size; 0: the picture alone
        // Doubles as the switch between the two outcomes: any width above zero means that the copy
        // is kept at that width.
        uint32_t keptWidth;    // 0: refused
        std::string_view reason;
        std::string warning;  // what the log says of it, after its kind and photo
    } cases[] = {
        {"a thumbnail 1280 pixels long", "original-thumbnail", textOf(test::jpegOf(1280, 16)), 0, 1280, {}, {}},
        {"a thumbnail 1281 pixels long", "original-thumbnail", textOf(test::jpegOf(1281, 16)), 0, 0,
         kNotAPictureReason, "is 1281 x 16 pixels, larger than any"},
        {"a display copy 6000 pixels long", "original-display", textOf(test::jpegOf(6000, 16)), 0, 6000, {}, {}},
        {"a display copy of over 100 megapixels", "original-display",
         textOf(test::withFrameSide(test::withFrameSide(small, false, 10241), true, 10240)), 0, 0, kNotAPictureReason,
         "is 10241 x 10240 pixels, larger than any"},
        {"a thumbnail of over 8 MiB", "original-thumbnail", textOf(small), 8 * kMiB + 1, 0, kCopyTooLargeReason,
         "is larger than the 8 MiB any copy may be"},
        {"a display copy of over 8 MiB", "original-display", test::largeJpeg(640, 480, 8 * kMiB + 1), 0, 640, {}, {}},
        {"a display copy of over 64 MiB", "original-display", textOf(small), 64 * kMiB + 1, 0, kCopyTooLargeReason,
         "is larger than the 64 MiB any copy may be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        if (c.servedBytes == 0)
            server.putFile(kAccount, photo.uuid.str(), c.kind, c.picture);
        else
            server.putGeneratedFile(kAccount, photo.uuid.str(), c.kind, {.head = c.picture, .bytes = c.servedBytes});
        const bool thumbnail = std::string_view(c.kind) == "original-thumbnail";

        // The status is not checked, because the other copy is never on the server and the pull
        // cannot be done in any case.
        pull::pullDerived(*client, base(), token, folder(), photo, SyncLevel::Display);

        const fs::path path = pull::derivedPath(folder(), photo, thumbnail ? "thumbnail" : "display");
        const std::optional<RenditionT> row = rendition(photo.uuid, c.kind);
        const std::optional<TransferT> moved =
            transfer(photo.uuid, thumbnail ? TransferKind::Thumbnail : TransferKind::Display);
        ASSERT_TRUE(moved);
        EXPECT_EQ(fs::exists(path), c.keptWidth != 0);
        EXPECT_EQ(row.has_value(), c.keptWidth != 0);
        if (c.keptWidth != 0) {
            EXPECT_EQ(moved->outcome, TransferOutcome::Done);
            // Guards against a missing row, whose absence the check above reports without ending
            // the test.
            EXPECT_EQ(row ? row->width : 0u, c.keptWidth);
            continue;
        }
        EXPECT_EQ(moved->outcome, TransferOutcome::Failed);
        // Too many pixels and too many bytes give different reasons, so the stored text tells
        // which bound was broken.
        EXPECT_EQ(moved->reason, c.reason);
        EXPECT_TRUE(log.contains(
            fmt::format("[WARNING] qzsync/pull: the server's {} of {} {}", c.kind, photo.uuid.str(), c.warning)))
            << c.warning;
    }
    for (const std::string& name : namesUnder(photos))
        EXPECT_FALSE(name.ends_with(".part")) << name;
}

// An original is kept only when the image code reads it: a 300 KB of random bytes named as a JPEG
// fails its transfer and leaves no file, no row and nothing queued.
TEST_F(Download, AnOriginalTheImageCodeDoesNotReadIsNotKept) {
    const struct {
        const char* name;
        const char* cameraFilename;
        Bytes bytes;
        bool kept;
    } cases[] = {
        {"300 KB of random bytes", "IMG_0042.JPG", randomBytes(300 * 1024), false},
        {"32 bytes of text", "IMG_0043.CR3", bytesOf("32 bytes of text, not a picture."), false},
        {"a JPEG", "IMG_0044.JPG", test::jpegOf(320, 240), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not recorded beforehand: fetchOne adds the photo's row on its way.
        const RemotePhoto photo = listed(42, c.cameraFilename);
        serve(photo, "original", c.bytes);

        const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

        const fs::path path = cameraFolder() / pull::storedFilenameFor(photo).str();
        const std::optional<TransferT> moved = transfer(photo.uuid, TransferKind::Original);
        ASSERT_TRUE(moved);
        EXPECT_EQ(fs::exists(path), c.kept);
        EXPECT_EQ(rendition(photo.uuid, "original").has_value(), c.kept);
        EXPECT_EQ(log.contains(fmt::format("[WARNING] qzsync/pull: the server's original of {} is no picture this "
                                           "device reads ({} bytes) - not kept",
                                           photo.uuid.str(), c.bytes.size())),
                  !c.kept);
        if (c.kept) {
            EXPECT_EQ(result.fetchStatus, kFetchDone);
            EXPECT_EQ(moved->outcome, TransferOutcome::Done);
            continue;
        }
        // Failed and not "not yet": the file arrived complete and was refused, which differs from
        // an answer that has still to come.
        EXPECT_EQ(result.fetchStatus, kFetchFailed);
        EXPECT_TRUE(result.path.empty());
        EXPECT_EQ(moved->outcome, TransferOutcome::Failed);
        EXPECT_EQ(moved->reason, kNotAPictureReason);
        // Without an original there is nothing to derive from, so no thumbnail or display row may
        // turn up either.
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
    }
    // Waits for the worker, so a copy wrongly queued for a refused original would be on disk by
    // the time the names are read.
    cameraClose();  // every queued copy is made before it returns
    std::vector<std::string> kept = namesUnder(photos);
    // The photos in this test have seqnum 42, so the prefix takes in their stored files, and a
    // leftover ".part" would raise the count above three.
    std::erase_if(kept, [](const std::string& name) { return !name.starts_with("TB_000042"); });
    EXPECT_EQ(kept.size(), 3u);  // the JPEG's original, thumbnail and display copy
}

TEST_F(Download, FetchOneStoresTheOriginalAndDerivesItsCopiesBesideIt) {
    const struct {
        const char* cameraFilename;
        const char* extension;
        Bytes original;
        // The JPEG carries ready pictures of 160 and 1280 pixels, which become the copies. The
        // HEIC has a single picture of 128 x 96, which is not enlarged, so both copies are 128
        // wide.
        uint32_t thumbnailWidth, displayWidth;  // of the copies the worker makes
    } cases[] = {
        {"IMG_0042.JPG", "jpg", test::cameraJpeg(), 160, 1280},  // the pictures the file carries
        // Its one picture decoded for both: smaller than either copy's longest side.
        {"IMG_0043.HEIC", "heic", Bytes(test::heifEncode(test::quadrantPicture(128, 96))), 128, 128},
    };
    // Events add up over the cases, so the number to wait for is 2 after the first and 4 after the
    // second.
    size_t made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cameraFilename);
        ASSERT_FALSE(c.original.empty());
        const RemotePhoto photo = listed(42, c.cameraFilename);
        serve(photo, "original", c.original);

        const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

        const fs::path path = cameraFolder() / pull::storedFilenameFor(photo).str();
        EXPECT_EQ(path.extension(), std::string(".") + c.extension);
        ASSERT_EQ(result.fetchStatus, kFetchDone);
        EXPECT_EQ(result.filename, path.filename().string());
        EXPECT_EQ(result.path, path.string());
        EXPECT_EQ(result.byte_count, c.original.size());
        EXPECT_EQ(result.camera_filename, c.cameraFilename);
        // Comparing hashes keeps a failure readable: it prints two short texts instead of two
        // whole files.
        EXPECT_EQ(sha256Of(test::readFile(path)), sha256Of(textOf(c.original)));
        EXPECT_TRUE(log.contains(fmt::format("[INFO] qzsync/pull: fetched {} ({} bytes) -> \"{}\"", photo.uuid.str(),
                                             c.original.size(), path.string())));

        // The photo was recorded as pulled, and its original as listed.
        ASSERT_TRUE(dmGetPhoto(photo.uuid));
        EXPECT_EQ(dmGetPhoto(photo.uuid)->seqnum, 42);
        const std::optional<RenditionT> original = rendition(photo.uuid, "original");
        ASSERT_TRUE(original);
        EXPECT_EQ(original->path, path.string());
        EXPECT_EQ(original->byte_size, int64_t(c.original.size()));
        // Width and height come from the listing; the HEIC served here really has 128 x 96 pixels.
        EXPECT_EQ(original->width, 6000u);
        EXPECT_EQ(original->height, 4000u);
        EXPECT_EQ(original->format, 0);
        EXPECT_EQ(original->camera_filename, c.cameraFilename);
        // The hash is that of the bytes exactly as served, so a later check of the file against
        // its row can rely on it.
        EXPECT_EQ(original->content_hash, sha256Of(textOf(c.original)));
        // Unsent, so that this device can still report holding the original.
        EXPECT_EQ(syncedAt(photo.uuid, "original"), 0);
        const std::optional<TransferT> done = transfer(photo.uuid, TransferKind::Original);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->outcome, TransferOutcome::Done);
        EXPECT_EQ(done->bytes_done, int64_t(c.original.size()));
        // The wanted row was begun under the stored name and its progress stored.
        const std::optional<PullWantedT> want = dmGetPullWantedFor(photo.uuid);
        // The photo had no wanted row before the fetch: fetchOne creates it and then brings its
        // progress up to the whole file.
        ASSERT_TRUE(want);
        EXPECT_EQ(want->stored_filename, path.filename().string());
        EXPECT_EQ(want->bytes_done, int64_t(c.original.size()));
        EXPECT_EQ(want->bytes_total, int64_t(c.original.size()));

        // The rendition worker makes the thumbnail and display copy next to the original.
        made += 2;
        // The copies are made on another thread after fetchOne has returned; their rows and files
        // are read once the events say that they exist.
        ASSERT_TRUE(waitForRenditionsAdded(made));
        for (const char* suffix : {"thumbnail", "display"}) {
            const std::optional<RenditionT> copy = rendition(photo.uuid, suffix[0] == 't' ? "original-thumbnail"
                                                                                         : "original-display");
            ASSERT_TRUE(copy) << suffix;
            // The name is built from the photo's seqnum and uuid, as the pull side does for a copy
            // it downloads, so both ways lead to the same file.
            const fs::path beside = path.parent_path() / cameraRenditionFilename(42, photo.uuid, "jpg", suffix).str();
            EXPECT_EQ(copy->path, beside.string());
            EXPECT_TRUE(fs::exists(beside));
            EXPECT_EQ(copy->width, suffix[0] == 't' ? c.thumbnailWidth : c.displayWidth);
        }
    }
}

// A progressive JPEG of side x side pixels that decodes cleanly from little.
Bytes progressiveBomb(uint16_t side, uint32_t scans = 1) { return Bytes(test::progressiveGreyJpeg(side, scans)); }

// A picture whose decode would keep more than a gigabyte (a 2 MB file does it), or pass over its
// blocks in hundreds of scans (470 KB), is never decoded: as a thumbnail or display copy it is
// refused, as an original it is kept and gets no copy, with one warning; the memory of the
// process hardly moves.
TEST_F(Download, AProgressiveBombIsRefusedBeforeItsDecode) {
    // A small file from the same generator passes the bounds and decodes, so the refusals below
    // are due to the size or the scans and not to a malformed file.
    EXPECT_TRUE(jpegWithinDecodeBounds(progressiveBomb(2'000).span()));
    EXPECT_TRUE(jpegDecodeShrunk(progressiveBomb(2'000).span(), {250, 250}));  // the crafted file is sound
    // The second case has shorter sides, 14,000 against 18,900 pixels, but 500 scans where the
    // first has one. Each limit is thus met by a picture of its own.
    const struct {
        const char* name;
        uint16_t side;
        uint32_t scans;
    } cases[] = {{"coefficients", 18'900, 1}, {"scans", 14'000, 500}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bomb = progressiveBomb(c.side, c.scans);
        // The size can be read from the header without decoding, which is what lets the warnings
        // below name it.
        ASSERT_TRUE(jpegReadSize(bomb.span()));
        EXPECT_EQ(jpegReadSize(bomb.span())->width, c.side);
        // Within the RGB bound, so only what its decode keeps or does gives it away.
        EXPECT_FALSE(imageTooLargeToDecode(c.side, c.side));
        EXPECT_FALSE(jpegWithinDecodeBounds(bomb.span()));

        // Taken after the bomb is built, so the memory used to build it is not counted against the
        // pull.
        const uint64_t before = test::restartPeakResident();
        const RemotePhoto copies = pulled(++number);
        serve(copies, "original-thumbnail", bomb);
        serve(copies, "original-display", bomb);
        const PulledPhoto derived = pull::pullDerived(*client, base(), token, folder(), copies, SyncLevel::Display);
        EXPECT_EQ(derived.fetchStatus, kFetchNotYet);
        EXPECT_TRUE(dmGetRenditions(copies.uuid).empty());
        // One warning for each of the two kinds, since each copy is fetched and refused by itself.
        for (const char* kind : {"original-thumbnail", "original-display"})
            EXPECT_EQ(log.count(fmt::format("[WARNING] qzsync/pull: the server's {} of {} is {} x {} pixels", kind,
                                            copies.uuid.str(), c.side, c.side)),
                      1u);

        const RemotePhoto original = listed(++number);
        serve(original, "original", bomb);
        // An original does not have to be decodable within the bounds to be kept: the user's file
        // is stored whole, and only the copies made from it are given up.
        ASSERT_EQ(pull::fetchOne(*client, base(), token, folder(), original).fetchStatus, kFetchDone);
        // The refusal happens on the worker's side, so the missing rows and the warning can be
        // checked only once its queue is finished.
        cameraClose();  // every queued copy is made (or refused) before it returns
        EXPECT_TRUE(rendition(original.uuid, "original"));
        EXPECT_FALSE(rendition(original.uuid, "original-thumbnail"));
        EXPECT_FALSE(rendition(original.uuid, "original-display"));
        EXPECT_EQ(log.count(fmt::format("[WARNING] thumbnailer: the original of {} is {} x {} pixels - too large to "
                                        "decode",
                                        original.uuid.str(), c.side, c.side)),
                  1u);
        if (test::memoryIsOurs()) {
            // The allowance is 64 MiB, room for the served files and their buffers but far below
            // what decoding would take.
            EXPECT_LT(test::peakResidentBytes() - before, uint64_t{64} << 20);
        }
    }
}

TEST_F(Download, FetchOneQueuesOnlyTheCopiesThePhotoLacks) {
    const struct {
        const char* name;
        bool holdsThumbnail;
        bool holdsDisplay;
        // Stands for a thumbnail fetched earlier, while the original was still wanted; the fetch
        // takes it over as the photo's own.
        bool wantedThumbnail;
        // The copies expected to be made by the worker, in the order in which the loop further
        // down looks for them.
        std::vector<std::string> madeBeside;
    } cases[] = {
        {"neither held", false, false, false, {"display", "thumbnail"}},
        {"both held", true, true, false, {}},
        {"the wanted thumbnail is adopted", false, false, true, {"display"}},
        {"the display copy held", false, true, false, {"thumbnail"}},
    };
    const Bytes original = test::cameraJpeg();
    std::vector<RemotePhoto> fetched;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers the photos 1 to 4, and each uuid is new, so no case finds the files of another.
        const RemotePhoto photo = pulled(fetched.size() + 1);
        serve(photo, "original", original);
        for (const auto& [held, kind] : {std::pair{c.holdsThumbnail, "original-thumbnail"},
                                         std::pair{c.holdsDisplay, "original-display"}})
            if (held) {
                // The row names a path outside the camera folder where nothing is written. A copy
                // found beside the original can therefore only have come from the worker.
                RenditionT row;
                row.photo_uuid = photo.uuid;
                row.kind = String(kind);
                row.path = String((dir / "elsewhere" / kind).string());
                ASSERT_TRUE(dmAddRendition(row));
            }
        if (c.wantedThumbnail) {
            // Kept outside the camera folder as well, so an adopted thumbnail is not mistaken for
            // a newly made one.
            const fs::path path = dir / "wanted" / "thumbnail.jpg";
            test::writeFile(path, textOf(test::jpegOf(160, 120)));
            PullWantedT want = pull::wantFor(photo);
            want.thumbnail_path = String(path.string());
            ASSERT_TRUE(dmSetPullWanted(want));
        }
        ASSERT_EQ(pull::fetchOne(*client, base(), token, folder(), photo).fetchStatus, kFetchDone);
        fetched.push_back(photo);
    }
    // The checks wait in a second loop because the queue is finished just once, after the four
    // fetches.
    cameraClose();  // every queued copy is made before it returns

    size_t made = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RemotePhoto& photo = fetched[i];
        std::vector<std::string> beside;
        for (const char* suffix : {"display", "thumbnail"})
            if (fs::exists(pull::derivedPath(folder(), photo, suffix)))
                beside.push_back(suffix);
        EXPECT_EQ(beside, cases[i].madeBeside);
        made += beside.size();
        // One row per kind whichever way the copy came: held before, adopted or made. A second row
        // would mean that a held copy was queued again.
        EXPECT_EQ(renditionCount(photo.uuid, "original-thumbnail"), 1u);
        EXPECT_EQ(renditionCount(photo.uuid, "original-display"), 1u);
        if (cases[i].wantedThumbnail) {
            // Adoption records the file where it lies; it is not moved beside the original.
            EXPECT_EQ(rendition(photo.uuid, "original-thumbnail")->path, (dir / "wanted" / "thumbnail.jpg").string());
        }
    }
    delivered();
    // Comes to 2 + 0 + 1 + 1 = 4. A copy that was held or adopted raises no such event.
    EXPECT_EQ(renditionsAdded(), made);
}

TEST_F(Download, AnOriginalNotThereYetIsNotYetAndWritesNothing) {
    const struct {
        const char* name;
        int faultStatus;  // 0: the server simply has no such file
        // A format string with a place for the uuid; as it comes from a table, it has to be passed
        // through fmt::runtime below.
        const char* line;
    } cases[] = {
        {"not on the server", 0, "[INFO] qzsync/pull: {} not available yet (HTTP 404)"},
        {"a server error", 503, "[INFO] qzsync/pull: {} not available yet (HTTP 503)"},
        {"answered empty", 200, "[WARNING] qzsync/pull: {} came back empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        if (c.faultStatus != 0)
            server.addFault({.path = downloadRoute(photo), .status = c.faultStatus, .body = ""});

        const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

        EXPECT_EQ(result.fetchStatus, kFetchNotYet);
        // The name is known from the listing alone, so the result carries it although no file
        // exists.
        EXPECT_EQ(result.filename, pull::storedFilenameFor(photo));
        EXPECT_TRUE(result.path.empty());
        EXPECT_EQ(result.byte_count, 0u);
        EXPECT_EQ(log.count(fmt::format(fmt::runtime(c.line), photo.uuid.str())), 1u);
        EXPECT_TRUE(namesUnder(photos).empty());
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
        // A file that is not there yet is no failed download, and nothing is shown as one.
        EXPECT_FALSE(transfer(photo.uuid, TransferKind::Original));
        const std::optional<PullWantedT> want = dmGetPullWantedFor(photo.uuid);
        ASSERT_TRUE(want);  // begun before the download
        EXPECT_EQ(want->stored_filename, pull::storedFilenameFor(photo));
        server.clearFaults();
    }
}

TEST_F(Download, ADownloadThatBreaksOffIsNotYetWithNoFileAndNoProgress) {
    const std::string goneBase = unreachableBase();
    ASSERT_TRUE(shortStalls);
    const struct {
        const char* name;
        // Holds no path, because the route contains the uuid of a photo that is made only inside
        // the loop.
        std::optional<test::RouteFault> fault;
        bool unreachable;
    } cases[] = {
        {"stalled", test::RouteFault{.stallAfterBytes = 4096}, false},
        {"cut short", test::RouteFault{.closeAfterBytes = 4096}, false},
        {"unreachable", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        // Has to be larger than 4096 bytes, or the stall and the cut would come after the end of
        // the file.
        serve(photo, "original", test::jpegOf(1200, 800));
        if (c.fault) {
            test::RouteFault fault = *c.fault;
            fault.path = downloadRoute(photo);
            server.addFault(fault);
        }
        // An earlier attempt left progress behind.
        ASSERT_TRUE(dmBeginPullWanted(pull::wantFor(photo)));
        // Progress of 500 out of 2000 that the broken attempt has to clear; otherwise the row
        // would claim bytes of a file that no longer exists.
        ASSERT_TRUE(dmSetPullProgress(photo.uuid, 500, 2000));

        const PulledPhoto result =
            pull::fetchOne(*shortStalls, c.unreachable ? goneBase : base(), token, folder(), photo);

        EXPECT_EQ(result.fetchStatus, kFetchNotYet);
        EXPECT_TRUE(result.path.empty());
        // Covers the partial file too: what had arrived before the break is removed, not kept for
        // resuming.
        EXPECT_TRUE(namesUnder(photos).empty());
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
        const std::optional<PullWantedT> want = dmGetPullWantedFor(photo.uuid);
        ASSERT_TRUE(want);
        // Back to nothing, neither the earlier 500 nor the bytes received this time.
        EXPECT_EQ(want->bytes_done, 0);
        EXPECT_EQ(want->bytes_total, 0);
        server.clearFaults();
    }
}

// A try that gets no answer counts against its file only while the server answers a request beside
// it: a file the server stalls on, tried alone, fails at the third try running, with the reason; a
// server that answers nothing is a link that is down, and no try counts against the file.
TEST_F(Download, ATryWithoutAnAnswerCountsAgainstTheFileOnlyWhileTheServerAnswersOthers) {
    const std::string goneBase = unreachableBase();
    ASSERT_TRUE(shortStalls);
    pull::takeLinkDown();  // what an earlier test's fetches left on this thread
    // The same photo setup twice, told apart by the address alone: a live server that stalls on
    // this one route, then an address where nothing answers.
    for (const bool unreachable : {false, true}) {
        SCOPED_TRACE(unreachable ? "unreachable" : "stalled");
        const RemotePhoto photo = pulled();
        serve(photo, "original", test::jpegOf(1200, 800));
        server.addFault({.path = downloadRoute(photo), .stallAfterBytes = 4096});
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            const PulledPhoto result =
                pull::fetchOne(*shortStalls, unreachable ? goneBase : base(), token, folder(), photo);
            // Reading the mark also clears it, so it is taken after each attempt and speaks for
            // that attempt alone.
            EXPECT_EQ(pull::takeLinkDown(), unreachable);
            // Two stalled tries leave the file waiting and the third fails it. Against the
            // unreachable address even the third changes nothing.
            const bool fails = !unreachable && attempt == 3;
            EXPECT_EQ(result.fetchStatus, kFetchNotYet);  // failed by the count, not by the try
            const std::optional<TransferT> failed = transfer(photo.uuid, TransferKind::Original);
            EXPECT_EQ(failed && failed->outcome == TransferOutcome::Failed, fails);
            if (fails && failed) {
                // The reason describes what the server did with this file, not a lost connection.
                EXPECT_EQ(failed->reason, "The server stopped sending the file");
            }
        }
        EXPECT_TRUE(namesUnder(photos).empty());
        server.clearFaults();
    }
}

// Three counted tries fail a file only once they span two of the pauses between tries: three made
// a moment apart (a user's retries) leave it waiting, with its count, until they do.
TEST_F(Download, CountedTriesFailAFileOnlyOnceTheySpanTwoPauses) {
    SyncTimings timings;
    // With an hour between tries, the three that count must span two hours. The test moves the
    // stored first miss back instead of waiting.
    timings.missRetryPause = std::chrono::hours(1);
    syncSetTimingsForTests(timings);
    const RemotePhoto photo = pulled();
    serve(photo, "original", test::jpegOf(320, 240));
    server.addFault({.path = downloadRoute(photo), .status = 500, .body = "oops"});
    // False both when there is no transfer and when there is one that has not failed.
    const auto failed = [&] {
        const std::optional<TransferT> t = transfer(photo.uuid, TransferKind::Original);
        return t && t->outcome == TransferOutcome::Failed;
    };
    // One try more than the three that would do, made within moments, so it is the missing time
    // and not the count that holds the failure back.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        pull::fetchOne(*client, base(), token, folder(), photo);
        EXPECT_FALSE(failed()) << attempt;
    }
    // The tries are counted even while they cannot fail the file yet, so none is lost once the
    // time has passed.
    EXPECT_EQ(queryText("SELECT misses FROM pull_misses WHERE photo_uuid = '" + photo.uuid.str() + "'"), "4");
    // One pause and a half since the first: not yet.
    ASSERT_TRUE(execute("UPDATE pull_misses SET first_miss_at = first_miss_at - 5400000000"));
    // The first miss now lies 5,400,000,000 microseconds back, an hour and a half, which is short
    // of the two hours.
    pull::fetchOne(*client, base(), token, folder(), photo);
    EXPECT_FALSE(failed()) << "failed once its tries spanned one pause";
    // Two pauses and a half.
    ASSERT_TRUE(execute("UPDATE pull_misses SET first_miss_at = first_miss_at - 3600000000"));
    // The two shifts add up: 1.5 hours and another 1.0 make 2.5, past the two hours, and the next
    // counted try fails the file.
    pull::fetchOne(*client, base(), token, folder(), photo);
    EXPECT_TRUE(failed());
    // The reason carries the status of the answer, so a server error reads differently from a
    // stalled download.
    EXPECT_EQ(transfer(photo.uuid, TransferKind::Original)->reason, "The server could not send the file (HTTP 500)");
}

// A file the server does not have yet (404) or no longer has (410) never fails for it and counts no
// try against itself: each try waits half as long again as the one before, from the first wait up
// to half an hour.
TEST_F(Download, AFileNotThereWaitsLongerAfterEachTryUpToHalfAnHourAndNeverFails) {
    SyncTimings timings;
    // The first wait. The later ones are 6, 9, 13.5 seconds and so on.
    timings.notThereRetryPause = std::chrono::seconds(4);
    syncSetTimingsForTests(timings);
    for (const int status : {404, 410}) {
        SCOPED_TRACE(status);
        const RemotePhoto photo = pulled();
        server.addFault({.path = downloadRoute(photo), .status = status, .body = "not here"});
        const std::string row = "FROM pull_misses WHERE kind = 'original' AND photo_uuid = '" + photo.uuid.str() + "'";
        // In microseconds, and a double so that the growth by half is not rounded at each step.
        double wait = 4e6;
        // Twenty tries reach well past the cap: the 16th waits about 1,752 seconds, and from the
        // 17th on the wait stays at 1,800.
        for (int attempt = 1; attempt <= 20; ++attempt) {
            SCOPED_TRACE(attempt);
            // The try reads the clock somewhere between these two readings, so the next time is
            // checked against a window instead of one exact value.
            const int64_t before = nowMicros();
            // fetchOne asks again at once although the stored time has not come; holding to that
            // time is left to whoever calls it.
            EXPECT_EQ(pull::fetchOne(*client, base(), token, folder(), photo).fetchStatus, kFetchNotYet);
            const int64_t after = nowMicros();
            const int64_t expected = std::min(int64_t(wait), int64_t{30} * 60 * 1'000'000);
            const int64_t next = queryInt("SELECT next_try_at " + row);
            EXPECT_GE(next, before + expected);
            EXPECT_LE(next, after + expected);
            wait *= 1.5;
        }
        // Neither counter moves in twenty tries, so a missing file never gets nearer to failing;
        // the row holds just the wait and its reason.
        EXPECT_EQ(queryText("SELECT misses || ' ' || failures || ' ' || reason " + row),
                  "0 0 The server does not have this original yet");
        EXPECT_FALSE(transfer(photo.uuid, TransferKind::Original));
        server.clearFaults();
    }
}

TEST_F(Download, AnOriginalThatCannotBeWrittenFailsWithTheDiskSentence) {
    // A plain file where the camera's folder should be.
    test::writeFile(cameraFolder(), "not a folder");
    const RemotePhoto photo = pulled();
    serve(photo, "original", test::jpegOf(320, 240));

    const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

    // Failed, and not "not yet": the server did its part, and the obstacle is on this device.
    EXPECT_EQ(result.fetchStatus, kFetchFailed);
    EXPECT_TRUE(result.path.empty());
    const std::optional<TransferT> failed = transfer(photo.uuid, TransferKind::Original);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, TransferOutcome::Failed);
    EXPECT_EQ(failed->reason, "The file could not be written to this disk");
    const fs::path path = cameraFolder() / pull::storedFilenameFor(photo).str();
    EXPECT_EQ(log.count("[WARNING] qzsync/pull: could not write \"" + path.string() + "\""), 1u);
    EXPECT_EQ(test::readFile(cameraFolder()), "not a folder");
    // The obstructing file is the one regular file there, listed under the name the folder would
    // have had, so no partial download was put elsewhere.
    EXPECT_EQ(namesUnder(photos), std::vector<std::string>{cameraDirName(camera).str()});
    EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
}

TEST_F(Download, AnOriginalWhoseRowIsRefusedFailsAndLeavesNoFileWithoutARow) {
    // Refuses every rendition row but leaves the photos table alone, so the download succeeds and
    // only its last step fails.
    ASSERT_TRUE(
        execute("CREATE TRIGGER refuse BEFORE INSERT ON renditions BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const RemotePhoto photo = listed();
    const Bytes original = test::jpegOf(1200, 800);
    serve(photo, "original", original);

    const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

    // The file is on disk by the time its row is refused. It has to be removed again, as a file
    // without a row would belong to no photo.
    EXPECT_EQ(result.fetchStatus, kFetchFailed);
    EXPECT_TRUE(
        log.contains("[WARNING] qzsync/pull: could not record " + photo.uuid.str() + " - its file is not kept"));
    const std::optional<TransferT> failed = transfer(photo.uuid, TransferKind::Original);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, TransferOutcome::Failed);
    EXPECT_EQ(failed->reason, "The file arrived and could not be recorded");
    EXPECT_TRUE(dmGetPhoto(photo.uuid));  // the photo row went in before the refused rendition
    // Closes the camera side first, so nothing it might still be working on can add a file after
    // the folder is read.
    cameraClose();
    EXPECT_TRUE(namesUnder(photos).empty()) << "the original outlived its refused row";
}

// An original whose row the full data folder refused (the library is held to its size here, so the
// watch finds room again at once): its file goes, and sync notes the original to fetch again as
// soon as the folder takes files rather than after its pause.
TEST_F(Download, AnOriginalTheFullDataFolderRefusedIsFetchedAgainOnceItHasRoom) {
    // Opened before the fetch, so the watch is already running when the row is refused.
    folderWatchOpen(folder(), String(dir.path().string()));
    ASSERT_TRUE(execute("CREATE TABLE filler (bytes BLOB);"));
    // Makes each rendition row bring along 4,000,000 bytes, more than the limit set below leaves
    // room for. The refusal is then SQLite's own "full" error and not a trigger's abort as in the
    // test before.
    ASSERT_TRUE(
        execute("CREATE TRIGGER grow BEFORE INSERT ON renditions BEGIN "
                "INSERT INTO filler VALUES (zeroblob(4000000)); END;"));
    // Leaves 64 pages above the present size, 262,144 bytes at SQLite's default page of 4,096:
    // enough for the small rows a fetch writes, not for the filler.
    ASSERT_TRUE(execute("PRAGMA max_page_count = " + std::to_string(queryInt("PRAGMA page_count;") + 64) + ";"));
    const RemotePhoto photo = listed();
    serve(photo, "original", test::jpegOf(1200, 800));

    const PulledPhoto result = pull::fetchOne(*client, base(), token, folder(), photo);

    EXPECT_EQ(result.fetchStatus, kFetchFailed);
    {
        // Sync's state is shared with other threads, so it is read and reset under its mutex.
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        // Listed here, the original is fetched again when the folder has room, without waiting for
        // a time to pass.
        EXPECT_EQ(ctx.keptOut.originals.count(photo.uuid), 1u) << "the original waits out its pause";
        // The context outlives the test, so the note is taken out before another test can find it.
        ctx.keptOut = {};
    }
    folderWatchClose();
    cameraClose();
    EXPECT_TRUE(namesUnder(photos).empty()) << "the original outlived its refused row";
}

TEST_F(Download, APulledFileNeverReplacesAnotherFileOfTheLibrary) {
    enum class Fetch { Original, Thumbnail };
    const struct {
        const char* name;
        Fetch fetch;
        // A row naming the file is what protects it. A file that no row names is a leftover and
        // may be overwritten.
        bool rowNamesIt;  // the file there is another photo's
        bool sameBytes;
        // A refused original is Failed and a refused thumbnail is only "not yet", although both
        // meet the same obstacle.
        uint8_t status;
        bool replaced;
    } cases[] = {
        {"another photo's original", Fetch::Original, true, false, kFetchFailed, false},
        {"the same bytes as another photo's original", Fetch::Original, true, true, kFetchDone, false},
        {"a leftover original no row names", Fetch::Original, false, false, kFetchDone, true},
        {"another photo's thumbnail", Fetch::Thumbnail, true, false, kFetchNotYet, false},
        {"a leftover thumbnail no row names", Fetch::Thumbnail, false, false, kFetchDone, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A crafted listing: photo B shares its uuid's last group and its seqnum with photo A, so
        // its files take A's names.
        const std::string group = fmt::format("{:012}", ++index);
        PhotoT a;
        a.uuid = String("0190aaaa-0000-7000-8000-" + group);
        a.camera_uuid = camera;
        a.seqnum = 7;
        a.camera_filename = String("IMG_0007.JPG");
        ASSERT_TRUE(dmInsertPhoto(a));
        RemotePhoto b = listed(7, "IMG_0007.JPG");
        // Only the first groups differ from photo A's uuid, and the stored name does not use
        // those, so both photos lead to the same path.
        b.uuid = String("0190bbbb-0000-7000-8000-" + group);

        const bool original = c.fetch == Fetch::Original;
        const fs::path target = original ? cameraFolder() / pull::storedFilenameFor(b).str()
                                         : pull::derivedPath(folder(), b, "thumbnail");
        // The last argument varies the picture, so 1 and 2 give two sound JPEGs of equal size with
        // different bytes.
        const Bytes there = test::jpegOf(160, 120, 1);
        const Bytes served = c.sameBytes ? there : test::jpegOf(160, 120, 2);
        test::writeFile(target, textOf(there));
        if (c.rowNamesIt) {
            RenditionT row;
            row.photo_uuid = a.uuid;
            row.kind = String(original ? "original" : "original-thumbnail");
            row.path = String(target.string());
            ASSERT_TRUE(dmAddRendition(row));
        }
        serve(b, original ? "original" : "original-thumbnail", served);

        const PulledPhoto result = original
                                       ? pull::fetchOne(*client, base(), token, folder(), b)
                                       : pull::pullDerived(*client, base(), token, folder(), b, SyncLevel::Thumbnails);

        EXPECT_EQ(result.fetchStatus, c.status);
        EXPECT_EQ(test::readFile(target), textOf(c.replaced ? served : there));
        // Equal bytes are no conflict: photo B gets a row of its own for the path, and the file
        // stays as it is.
        const bool refused = c.rowNamesIt && !c.sameBytes;
        EXPECT_EQ(log.count("[WARNING] qzsync/pull: \"" + target.string() + "\" holds another file of the library"),
                  refused ? 1u : 0u);
        EXPECT_EQ(rendition(b.uuid, original ? "original" : "original-thumbnail").has_value(), !refused);
        if (refused && original) {
            const std::optional<TransferT> failed = transfer(b.uuid, TransferKind::Original);
            ASSERT_TRUE(failed);
            // To the user this reads like any other file that could not be written; the log line
            // above gives the particular cause.
            EXPECT_EQ(failed->reason, kWriteFailedReason);
        }
        // The download went to the ".part" name before the target was examined, so a refusal has
        // to remove it too.
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
    }
}

TEST_F(Download, PhotoUuidsTravelAsOneEscapedPathSegment) {
    // Odd uuids a listing may hold: each reaches the server whole, as one segment of the path.
    const struct {
        // Each uuid holds characters with a meaning in an address: "?" would start a query, "#" a
        // fragment and "/" a new segment.
        const char* uuid;
        const char* escaped;
        bool found;  // a uuid holding "/" names no file of the server
    } cases[] = {{"p?q #1", "p%3Fq%20%231", true}, {"a/b", "a%2Fb", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        RemotePhoto photo = listed();
        photo.uuid = String(c.uuid);
        // Recorded first, because the derived copies are stored for a photo that the library
        // knows.
        ASSERT_TRUE(pull::insertRecord(photo));
        for (const char* kind : {"original-thumbnail", "original-display", "original"})
            serve(photo, kind, test::jpegOf(64, 48));
        // From here on the recorded requests are those of the two fetches below, whose order the
        // comparison relies on.
        server.clearRequests();
        // A base with a trailing "/" gives the same addresses.
        const std::string slashed = base() + "/";

        const uint8_t derived =
            pull::pullDerived(*client, slashed, token, folder(), photo, SyncLevel::Display).fetchStatus;
        const uint8_t original = pull::fetchOne(*client, slashed, token, folder(), photo).fetchStatus;

        std::vector<std::string> targets;
        for (const test::RecordedRequest& request : server.requests())
            targets.push_back(request.target);
        const std::string escaped = c.escaped;
        // Thumbnail, display copy, original, in just this order and once each. No target starts
        // with a double slash, so the slash ending the base is not doubled.
        EXPECT_EQ(targets, (std::vector<std::string>{"/thumbnails/" + escaped,
                                                     "/photos/" + escaped + "/renditions/original-display",
                                                     "/photos/" + escaped + "/download"}));
        // For "a/b" the requests still arrive whole; the server finds no such file, which is an
        // ordinary "not yet".
        EXPECT_EQ(derived, c.found ? kFetchDone : kFetchNotYet);
        EXPECT_EQ(original, c.found ? kFetchDone : kFetchNotYet);
    }
}

TEST_F(Download, EnsureThumbnailUsesTheFileOnDiskElseFetchesIt) {
    const struct {
        const char* name;
        bool onDisk;
        bool served;
        size_t requests;
        bool answered;
    } cases[] = {
        {"already on disk", true, true, 0, true},
        {"on the server", false, true, 1, true},
        {"nowhere yet", false, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not in the library: this function serves photos whose original is still wanted, and it
        // needs no row to work.
        const RemotePhoto photo = listed();
        const fs::path path = pull::derivedPath(folder(), photo, "thumbnail");
        const Bytes thumbnail = test::jpegOf(160, 120);
        // Deliberately not a JPEG: a file already at the path is taken as it stands, without being
        // decoded again.
        if (c.onDisk)
            test::writeFile(path, "kept from an earlier pass");
        if (c.served)
            serve(photo, "original-thumbnail", thumbnail);

        const String answer = pull::ensureThumbnail(*client, base(), token, folder(), photo);

        // The answer is the path of the file, or empty when there is none, which is what a wanted
        // row stores.
        EXPECT_EQ(answer, c.answered ? path.string() : std::string());
        EXPECT_EQ(asked(thumbnailRoute(photo)), c.requests);
        EXPECT_EQ(fs::exists(path), c.answered);
        if (c.answered) {
            EXPECT_EQ(test::readFile(path), c.onDisk ? "kept from an earlier pass" : textOf(thumbnail));
        }
        const std::optional<TransferT> done = transfer(photo.uuid, TransferKind::Thumbnail);
        // A transfer is recorded only when bytes came from the server: not for the file already on
        // disk, and not for the one that is nowhere yet.
        EXPECT_EQ(done.has_value(), c.requests == 1 && c.answered);
        if (done) {
            EXPECT_EQ(done->outcome, TransferOutcome::Done);
            EXPECT_EQ(done->bytes_done, int64_t(thumbnail.size()));
        }
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());  // the wanted row keeps the path, not a rendition
    }
}

TEST_F(Download, AdoptingTheWantedThumbnailRecordsItAsThePhotosThumbnail) {
    const RemotePhoto photo = pulled();
    const Bytes thumbnail = test::jpegOf(160, 120);
    serve(photo, "original-thumbnail", thumbnail);
    PullWantedT want = pull::wantFor(photo);
    // ensureThumbnail just returns the path; storing it in the wanted row is the caller's part,
    // and adoption reads it from there.
    want.thumbnail_path = pull::ensureThumbnail(*client, base(), token, folder(), photo);
    ASSERT_FALSE(want.thumbnail_path.empty());
    ASSERT_TRUE(dmSetPullWanted(want));

    ASSERT_TRUE(pull::adoptWantedThumbnail(photo));

    const std::optional<RenditionT> adopted = rendition(photo.uuid, "original-thumbnail");
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->path, want.thumbnail_path);
    // The wanted row holds nothing but the path, so the byte count and the sides come from the
    // file itself.
    EXPECT_EQ(adopted->byte_size, int64_t(thumbnail.size()));
    EXPECT_EQ(adopted->width, 160u);
    EXPECT_EQ(adopted->height, 120u);
    EXPECT_EQ(adopted->format, 1);
    EXPECT_EQ(adopted->camera_filename, "IMG_0042.JPG");
    // The copy came from the server, so it is recorded as synced and is not reported back.
    EXPECT_GT(syncedAt(photo.uuid, "original-thumbnail"), 0);
}

TEST_F(Download, NoThumbnailIsAdoptedWithoutAWantedFile) {
    const struct {
        const char* name;
        bool wantRow;
        // "missing.jpg" is a stored path with no file behind it; "empty.jpg" is a file with
        // nothing in it. Both must be turned down, so a stored path alone is no proof of a
        // thumbnail.
        const char* file;  // written at the wanted path; null: no path stored
        bool exists;
    } cases[] = {
        {"no wanted row", false, nullptr, false},
        {"a wanted row without a path", true, nullptr, false},
        {"a path to nothing", true, "missing.jpg", false},
        {"an empty file", true, "empty.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RemotePhoto photo = pulled();
        if (c.wantRow) {
            PullWantedT want = pull::wantFor(photo);
            if (c.file) {
                const fs::path path = dir / c.file;
                if (c.exists)
                    test::writeFile(path, "");
                want.thumbnail_path = String(path.string());
            }
            ASSERT_TRUE(dmSetPullWanted(want));
        }
        // A refusal leaves no row, so the photo still counts as lacking its thumbnail and can get
        // one another way.
        EXPECT_FALSE(pull::adoptWantedThumbnail(photo));
        EXPECT_TRUE(dmGetRenditions(photo.uuid).empty());
    }
}

TEST_F(Download, FetchDisplayAnswersFromTheLibraryOrTheServer) {
    const struct {
        const char* name;
        bool inLibrary;
        bool holdsDisplay;
        bool served;
        // True when the photo has a display copy after the call, whether it was there before or
        // has just been fetched.
        bool answer;
        size_t requests;
    } cases[] = {
        {"holds a display copy", true, true, true, true, 0},
        {"not in the library", false, false, true, false, 0},
        {"fetched from the server", true, false, true, true, 1},
        {"not on the server yet", true, false, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another device's photo, whose row this library holds.
        const String uuid = uuidV7();
        // The seqnum is left at its default, which is why the expected path below is built from
        // the stored row.
        const pull::RemotePhoto listed{.uuid = uuid, .camera_uuid = camera, .camera_filename = String("IMG_0001.CR3")};
        // Inserts only when the case wants the photo in the library; otherwise the left side is
        // already true and insertRecord is not called.
        ASSERT_TRUE(!c.inLibrary || pull::insertRecord(listed));
        ASSERT_FALSE(uuid.empty());
        if (c.holdsDisplay) {
            RenditionT row;
            row.photo_uuid = uuid;
            row.kind = String("original-display");
            // Nothing is written at this path: the row by itself is enough to answer without a
            // request.
            row.path = String((dir / "held-display.jpg").string());
            ASSERT_TRUE(dmAddRendition(row));
        }
        const Bytes display = test::jpegOf(640, 480);
        if (c.served)
            server.putFile(kAccount, uuid.str(), "original-display", textOf(display));

        // Only the uuid is given, so the camera folder and the file name have to come from the
        // photo's row. Without one the answer is false and the server is not asked, even though it
        // has the copy.
        EXPECT_EQ(syncFetchDisplay(*client, base(), token, folder(), uuid), c.answer);

        EXPECT_EQ(asked("/photos/" + uuid.str() + "/renditions/original-display"), c.requests);
        if (c.requests == 1) {
            const std::optional<PhotoT> row = dmGetPhoto(uuid);
            ASSERT_TRUE(row);
            // The same place and name as for a copy fetched by the pull pass or made by the
            // worker.
            const fs::path path =
                cameraFolder() / cameraRenditionFilename(uint64_t(row->seqnum), uuid, "jpg", "display").str();
            const std::optional<RenditionT> copy = rendition(uuid, "original-display");
            EXPECT_EQ(copy.has_value(), c.answer);
            EXPECT_EQ(fs::exists(path), c.answer);
            if (copy) {
                EXPECT_EQ(copy->path, path.string());
                EXPECT_EQ(copy->width, 640u);
                EXPECT_EQ(copy->camera_filename, row->camera_filename);
                // Unsent like a display copy from pullDerived, so the server can still learn that
                // this device holds it.
                EXPECT_EQ(syncedAt(uuid, "original-display"), 0);
                EXPECT_EQ(test::readFile(path), textOf(display));
            }
        }
    }
}

}  // namespace
}  // namespace qz
