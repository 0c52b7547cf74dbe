// Importing from a camera's card through the engine, over an in-memory card, a real library and a
// temporary photo folder: which objects an import takes (a frame kept since the listing is marked
// imported, companion and all, not read), the photos and files it makes, reads in pieces, failures
// that fail one item, stops, a camera lost mid-import, and files that cannot be kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "camera/qzcamera_card.h"
#include "camera/qzcamera_context.h"
#include "core/qzcore_sha256.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdb_context.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "support/temp_dir.h"
#include "db/qzdm_sessions.h"
#include "support/card_engine_fixture.h"
#include "support/image_builders.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::CardFile;
using test::CardReadCall;
using test::Completions;
using test::cardFile;
using test::cardImport;
using test::syntheticBytes;

// Capture times are in microseconds, as SECOND shows: T is 1,700,000,000 seconds. Tests space
// their frames from T, since name and capture time decide which files and photos belong together.
constexpr int64_t T = 1'700'000'000'000'000;
constexpr int64_t SECOND = 1'000'000;
// 1,048,576 bytes, the largest piece an import reads. The call strings the tests wait for, such as
// "read 1 0 1048576", spell out the same number as handle, offset and length, so the two have to
// change together.
constexpr uint32_t MIB = 1 << 20;

// Tests fill the card, start the engine, list the card, submit numbered requests and compare the
// completions in the order they arrive. The card gives out handles from 1 in the order files and
// folders are added, which is why some tests can write a handle as a plain number.
class CardImport : public test::CardEngineTest {
protected:
    size_t photoAddedEvents() {
        // Has to come before the events are taken: the vector below does not grow with events
        // recorded later.
        delivered();
        const std::vector<test::RecordedEvent> events = recorder.events();
        return size_t(std::count_if(events.begin(), events.end(),
                                    [](const test::RecordedEvent& e) { return e.kind == EventKind::PhotoAdded; }));
    }
    // Gives the first rendition of that kind, or nothing if the photo has none. Tests also rely on
    // the empty result to show that a failed companion left no row.
    std::optional<RenditionT> rendition(const String& photoUuid, const char* kind) const {
        for (const RenditionT& r : dmGetRenditions(photoUuid))
            if (r.kind == kind)
                return r;
        return std::nullopt;
    }
    // The rendition's file holds the card file's bytes and is recorded with their hash.
    void expectKeptWhole(const String& photoUuid, const char* kind, uint32_t handle) const {
        const std::optional<RenditionT> kept = rendition(photoUuid, kind);
        // A failed ASSERT returns from this helper only, and the calling test goes on. It is
        // needed before the lines below, which dereference the optional.
        ASSERT_TRUE(kept.has_value()) << kind;
        const std::vector<uint8_t>& bytes = card.file(handle).bytes;
        EXPECT_EQ(test::readBytes(fs::path(std::string(kept->path.view()))), bytes) << kind;
        EXPECT_EQ(kept->content_hash, sha256Hex(bytes)) << kind;
        EXPECT_EQ(kept->byte_size, int64_t(bytes.size())) << kind;
        // Each rendition carries the name of its own card file. For a pair the preview says
        // IMG_0001.JPG while the photo itself says IMG_0001.CR2.
        EXPECT_EQ(kept->camera_filename, card.file(handle).name) << kind;
    }
    // A photo of the camera with its original on disk, as an earlier import left it.
    String cameraPhoto(const char* filename, int64_t capturedAt) const {
        // The camera, the name and the capture time are what a listing matches a card file by, and
        // the original rendition added below makes the match count as imported. Leaving out any of
        // them would change the state the tests expect.
        PhotoT photo;
        photo.camera_uuid = cameraUuid;
        photo.camera_filename = filename;
        photo.captured_at = capturedAt;
        // A refused insert becomes an empty uuid here instead of stopping the test at this point.
        const String uuid = dmInsertPhoto(photo).value_or(String());
        const fs::path original = originals.path() / (uuid.str() + ".orig");
        test::writeFile(original, filename);
        RenditionT rendition;
        rendition.photo_uuid = uuid;
        rendition.kind = "original";
        rendition.path = String(original.string());
        EXPECT_TRUE(dmAddRendition(rendition));
        return uuid;
    }
    // A raw file and its JPEG, real ones, at the root.
    void addPair() {
        // The third argument is the file's format: 2 for raw, 1 for JPEG, 3 for HEIF and 0 for a
        // file that cannot be imported. The JPEG is stamped one second after the raw file, so the
        // pair has to be recognised across a small difference in time.
        raw = card.addFile(STORAGE, 0, cardFile("IMG_0001.CR2", test::fixture("raw-canon.cr2"), 2, T));
        jpeg = card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", test::fixture("canon.jpg"), 1, T + SECOND));
    }
    // Makes the camera's photo folder unwritable: a file stands where the folder should be.
    // The rendition worker may be writing the raw file's copies meanwhile and make the folder
    // again between the move and the file, so the file is put in its place until it stands.
    void blockCameraFolder() {
        for (int moved = 0; !fs::is_regular_file(cameraFolder()); ++moved) {
            // The folder may not have been made yet, and renaming a path that does not exist would
            // throw. The counter gives each move a new name: if the folder comes back after
            // moved-away-0, the next pass uses moved-away-1 and does not collide with the first.
            if (fs::exists(cameraFolder()))
                fs::rename(cameraFolder(), photos / ("moved-away-" + std::to_string(moved)));
            test::writeFile(cameraFolder(), "in the way");
        }
    }

    // Handles of the pair, zero until addPair() has run.
    uint32_t raw = 0;
    uint32_t jpeg = 0;
    test::TempDir originals;  // of the photos an earlier import left, outside the photo folder
};

// Puts a file of each kind of state on one card and runs three rounds: a plain import takes new
// and failed files, one with the restore flag also takes the deleted one, and a last round finds
// nothing to do.
TEST_F(CardImport, AnImportOfEverythingTakesNewAndFailedLeadsWithTheirCompanions) {
    card.addStorage(STORAGE);
    addPair();
    const uint32_t heif = card.addFile(STORAGE, 0, cardFile("IMG_0002.HEIC", test::fixture("photo.heic"), 3, T + 5 * SECOND));
    const uint32_t known = card.addFile(STORAGE, 0, cardFile("IMG_0003.JPG", test::fixture("plain.jpg"), 1, T + 9 * SECOND));
    const uint32_t gone = card.addFile(STORAGE, 0, cardFile("IMG_0004.JPG", test::fixture("nikon.jpg"), 1, T + 30 * SECOND));
    const uint32_t failed = card.addFile(STORAGE, 0, cardFile("IMG_0005.JPG", test::fixture("exif.jpg"), 1, T + 40 * SECOND));
    const uint32_t other = card.addFile(STORAGE, 0, cardFile("NOTES.TXT", syntheticBytes(10, 1), 0, T));
    start();
    // Both photos must exist before list(), because the listing compares the card with the
    // library: the first makes its file "imported", the second, once deleted, makes its file
    // "deleted".
    const String knownPhoto = cameraPhoto("IMG_0003.JPG", T + 9 * SECOND);
    const String deletedPhoto = cameraPhoto("IMG_0004.JPG", T + 30 * SECOND);
    ASSERT_TRUE(dmDeletePhoto(deletedPhoto, T));
    list();
    // Set after the listing, since a new listing would turn a failed file back to "new".
    ASSERT_TRUE(dmSetImportObjectState(source, cameraCardKey(failed), "failed", String()));
    ASSERT_EQ(stateOf(gone), "deleted");
    ASSERT_EQ(stateOf(known), "imported");

    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Ok}}));
    // A set, because a file longer than one piece appears in the reads more than once.
    std::set<uint32_t> read;
    for (const CardReadCall& r : card.reads)
        read.insert(r.handle);
    EXPECT_EQ(read, (std::set<uint32_t>{raw, jpeg, heif, failed}));
    // The pair makes one photo, the HEIF file one and the file that had failed one. The photo
    // marked deleted still counts among the two made by the test.
    EXPECT_EQ(allPhotoUuids().size(), 5u);  // two made by the test, three by the import
    EXPECT_EQ(object(raw).photo_uuid, object(jpeg).photo_uuid);
    const struct {
        uint32_t handle;
        const char* state;
    } after[] = {{raw, "imported"}, {jpeg, "imported"}, {heif, "imported"}, {known, "imported"},
                 {gone, "deleted"},  {failed, "imported"}, {other, "unsupported"}};
    for (const auto& a : after)
        EXPECT_EQ(stateOf(a.handle), a.state) << card.file(a.handle).name.view();
    EXPECT_EQ(object(known).photo_uuid, knownPhoto);

    // The second argument asks for deleted files too. The file comes back as a new photo and the
    // deleted one is not revived, so its uuid must differ.
    submit(2, cardImport({}, true));
    EXPECT_EQ(runUntil(2), (Completions{{2, Status::Ok}}));
    EXPECT_EQ(stateOf(gone), "imported");
    EXPECT_NE(object(gone).photo_uuid, deletedPhoto);

    // Nothing is left to import: answered at once, nothing read.
    const size_t reads = card.reads.size();
    submit(3, cardImport());
    // Naming files that are already imported is no error: the request ends Ok just like the one
    // for everything, in the same tick.
    submit(4, cardImport({raw, jpeg, known}));
    EXPECT_EQ(tick(), (Completions{{3, Status::Ok}, {4, Status::Ok}}));
    EXPECT_EQ(card.reads.size(), reads);
    EXPECT_EQ(allPhotoUuids().size(), 6u);
}

// The JPEG is only the companion of the raw file, so choosing it brings in the whole pair. The raw
// file is read first and gives the photo its name, time and format; the JPEG becomes the
// "original-preview" rendition.
TEST_F(CardImport, ChoosingTheJpegOfAPairImportsOnePhotoKeepingTheRawAsOriginal) {
    CaptureSessionT session;
    session.name = "Card";
    const String sessionUuid = dmInsertSession(session).value_or(String());
    card.addStorage(STORAGE);
    addPair();
    start();
    list();
    submit(1, cardImport({jpeg}, false, sessionUuid));
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Ok}}));
    // One read for each file, as both fixtures fit into a single piece. The order matters: the
    // photo has to exist with its original before the companion can be attached to it.
    EXPECT_EQ(card.reads, (std::vector<CardReadCall>{{raw, 0, uint32_t(card.file(raw).bytes.size())},
                                                     {jpeg, 0, uint32_t(card.file(jpeg).bytes.size())}}));

    const std::vector<String> made = allPhotoUuids();
    ASSERT_EQ(made.size(), 1u);
    const std::optional<PhotoT> photo = dmGetPhoto(made[0]);
    ASSERT_TRUE(photo.has_value());
    EXPECT_EQ(photo->origin, PhotoOrigin::CameraCard);
    EXPECT_EQ(photo->camera_uuid, cameraUuid);
    EXPECT_EQ(photo->camera_filename, "IMG_0001.CR2");
    // The raw file's time, not the JPEG's T + SECOND.
    EXPECT_EQ(photo->captured_at, T);
    EXPECT_EQ(photo->format, 2);
    EXPECT_EQ(photo->capture_mode, 1);
    EXPECT_EQ(photo->source, 0);
    EXPECT_EQ(dmGetPhotoSession(made[0])->session_uuid, sessionUuid);
    for (uint32_t handle : {raw, jpeg}) {
        EXPECT_EQ(stateOf(handle), "imported");
        EXPECT_EQ(object(handle).photo_uuid, made[0]);
    }
    cameraClose();  // finishes the queued copies, whose events would otherwise come in between
    // Two files were imported but only one photo was added, so the companion must not announce a
    // photo of its own.
    EXPECT_EQ(photoAddedEvents(), 1u);
    expectKeptWhole(made[0], "original", raw);
    expectKeptWhole(made[0], "original-preview", jpeg);
    EXPECT_TRUE(rendition(made[0], "original-thumbnail").has_value());
}

// A frame kept here since the card was listed (from another source) is not read again: its raw
// file and its JPEG companion both read imported with the photo that holds it, neither "new".
TEST_F(CardImport, AFrameKeptSinceTheListingIsMarkedImportedWithItsCompanion) {
    card.addStorage(STORAGE);
    addPair();
    start();
    list();
    ASSERT_EQ(stateOf(raw), "new");
    ASSERT_EQ(stateOf(jpeg), "new");
    // Made after list(), so the import table still says "new" for both files. The import has to
    // look in the library again before it reads; relying on the listed state would bring a second
    // photo of the same frame.
    const String kept = cameraPhoto("IMG_0001.CR2", T);
    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Ok}}));
    EXPECT_TRUE(card.reads.empty());
    for (uint32_t handle : {raw, jpeg}) {
        EXPECT_EQ(stateOf(handle), "imported") << card.file(handle).name.view();
        EXPECT_EQ(object(handle).photo_uuid, kept) << card.file(handle).name.view();
    }
    EXPECT_EQ(allPhotoUuids(), std::vector<String>{kept});
}

TEST_F(CardImport, AFileIsReadInPiecesOfAtMostOneMebibyteTakingOnlyTheBytesAskedFor) {
    card.addStorage(STORAGE);
    // Two and a half MiB, so the pieces start at 0, 1,048,576 and 2,097,152, and the last one asks
    // for the remaining 524,288 bytes only.
    const uint32_t big = card.addFile(STORAGE, 0, cardFile("IMG_0001.CR2", syntheticBytes(5 * MIB / 2, 7), 2, T));
    // The card answers each read with 1000 bytes more than were asked for. If the import kept
    // them, the file would be too long and its bytes shifted, which expectKeptWhole() would notice
    // in content, hash and size.
    card.extraBytesPerRead = 1000;
    start();
    list();
    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Ok}}));
    EXPECT_EQ(card.reads, (std::vector<CardReadCall>{{big, 0, MIB}, {big, MIB, MIB}, {big, 2 * MIB, MIB / 2}}));
    expectKeptWhole(object(big).photo_uuid, "original", big);
}

TEST_F(CardImport, AnUnreadableFileFailsItsItemAndTheQueueMovesOn) {
    card.addStorage(STORAGE);
    const uint32_t broken = card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", syntheticBytes(3 * MIB / 2, 1), 1, T));
    const uint32_t fine = card.addFile(STORAGE, 0, cardFile("IMG_0002.JPG", test::fixture("canon.jpg"), 1, T + SECOND));
    // The file is one and a half MiB, so the first piece arrives and the second fails. The import
    // has to drop a file it has already begun.
    card.readFailsFrom[broken] = MIB;
    start();
    list();
    submit(1, cardImport());
    // One failed item makes the whole request Failed, even though the other file was imported.
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Failed}}));
    EXPECT_TRUE(log.contains("[WARNING] camera 5: \"IMG_0001.JPG\" could not be read from the card"));
    EXPECT_EQ(stateOf(broken), "failed");
    EXPECT_EQ(object(broken).failure, "unreadable");
    EXPECT_EQ(object(broken).photo_uuid, "");
    EXPECT_EQ(stateOf(fine), "imported");
    EXPECT_EQ(allPhotoUuids(), std::vector<String>{object(fine).photo_uuid});
}

TEST_F(CardImport, AStatedSizeBeyondAllReasonFailsWithoutSettingItAside) {
    card.addStorage(STORAGE);
    CardFile huge = cardFile("IMG_0001.CR2", syntheticBytes(3 * MIB / 2, 1), 2, T);
    // States 1 TiB for a file that holds one and a half MiB. An import that reserved the stated
    // size up front would ask for that much memory; reading piece by piece, it gets 1 MiB, then
    // 512 KiB, then nothing, and fails the file there.
    huge.statedSize = uint64_t(1) << 40;
    const uint32_t handle = card.addFile(STORAGE, 0, huge);
    start();
    list();
    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Failed}}));
    EXPECT_EQ(card.reads.size(), 3u);  // the third piece comes back empty
    EXPECT_EQ(stateOf(handle), "failed");
    EXPECT_TRUE(allPhotoUuids().empty());
}

TEST_F(CardImport, RequestsAtTheWrongTimeAreRefused) {
    card.addStorage(STORAGE);
    const uint32_t handle = card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", test::fixture("canon.jpg"), 1, T));
    // Built by hand instead of through start(), so that the engine has no camera when the request
    // comes.
    engine = std::make_unique<CameraEngine>(std::make_unique<test::CardDriver>(card));
    submit(1, ScanCardT{});  // no camera registered yet
    EXPECT_EQ(tick(), (Completions{{1, Status::Failed}}));
    engine.reset();
    start();
    submit(2, cardImport());  // nothing listed yet
    EXPECT_EQ(tick(), (Completions{{2, Status::Failed}}));
    submit(3, ScanCardT{});
    submit(4, cardImport());  // while the listing runs
    // The import is refused at once while the listing carries on, so completion 4 arrives before
    // 3.
    EXPECT_EQ(runUntil(3), (Completions{{4, Status::Failed}, {3, Status::Ok}}));
    submit(5, cardImport());
    // A listing asked for during another listing joins it, but during an import it is refused, and
    // the import goes on undisturbed.
    submit(6, ScanCardT{});  // while the import runs
    EXPECT_EQ(runUntil(5), (Completions{{6, Status::Failed}, {5, Status::Ok}}));
    EXPECT_EQ(stateOf(handle), "imported");
}

TEST_F(CardImport, AStopDuringAnImportCancelsItAndPutsTheFileBackAsItWas) {
    card.addStorage(STORAGE);
    const uint32_t big = card.addFile(STORAGE, 0, cardFile("IMG_0001.CR2", syntheticBytes(3 * MIB, 1), 2, T));
    const uint32_t small = card.addFile(STORAGE, 0, cardFile("IMG_0002.JPG", test::fixture("canon.jpg"), 1, T));
    // Makes the first piece use up the tick's time for card work, so the import is still
    // unfinished when the test sends its stop.
    card.onCall = [](const std::string& call) {
        if (call == "read 1 0 1048576")
            test::outlastCardSlice();
    };
    start();
    list();
    // Gives the file a state other than "new" before the import. Only then does the check after
    // the stop show that the earlier state is put back, and not simply reset.
    ASSERT_TRUE(dmSetImportObjectState(source, cameraCardKey(big), "failed", String()));
    submit(1, cardImport({big}));
    submit(2, cardImport({small}));
    EXPECT_TRUE(runUntilCall("read 1 0 1048576").empty());
    EXPECT_EQ(stateOf(big), "importing");
    submit(3, StopCardImportT{});
    // One stop cancels both the running import and the one still waiting. Their answers come
    // first, and the stop's own Ok follows in the same tick.
    EXPECT_EQ(tick(), (Completions{{1, Status::Cancelled}, {2, Status::Cancelled}, {3, Status::Ok}}));
    EXPECT_EQ(stateOf(big), "failed");
    EXPECT_EQ(stateOf(small), "new");
    EXPECT_EQ(card.reads.size(), 1u);
    EXPECT_TRUE(allPhotoUuids().empty());
    // Finishes queued file work first, so that nothing can still be written while the folder is
    // checked.
    cameraClose();
    EXPECT_TRUE(filesInPhotoFolder().empty());
}

// Stops at the 40th of 70 objects. Objects go into the library 32 at a time, so 8 are still
// waiting to be written then; the stop has to write them too and settle all 40 as "new".
TEST_F(CardImport, AStopDuringAListingKeepsWhatWasFoundForImport) {
    card.addStorage(STORAGE);
    // The files share name and content and differ only in their time, a minute apart, so that none
    // is taken for a copy of another.
    for (int i = 0; i < 70; ++i)
        card.addFile(STORAGE, 0, cardFile("IMG.JPG", test::fixture("canon.jpg"), 1, T + i * 60 * SECOND));
    card.onCall = [](const std::string& call) {
        if (call == "object 40")
            test::outlastCardSlice();
    };
    start();
    submit(1, ScanCardT{});
    runUntilCall("object 40");
    submit(2, StopCardImportT{});
    EXPECT_EQ(tick(), (Completions{{1, Status::Cancelled}, {2, Status::Ok}}));
    EXPECT_EQ(dmGetImportScanState(source), "stopped");
    const std::vector<ImportObjectT> found = dmListImportObjects(source);
    EXPECT_EQ(found.size(), 40u);
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [](const ImportObjectT& o) { return o.state == "new"; }));
    // Handle 40 is the last object found, one of the 8 that were not yet in a full batch.
    // Importing it shows that a stopped listing is enough to import from.
    submit(3, cardImport({40}));
    EXPECT_EQ(runUntil(3), (Completions{{3, Status::Ok}}));
    EXPECT_EQ(stateOf(40), "imported");
}

TEST_F(CardImport, AFileThatCannotBeKeptFailsAndTakesItsPhotoAway) {
    card.addStorage(STORAGE);
    addPair();
    start();
    list();
    // Comes after the listing and before the import, so the raw file is read in full and fails
    // only when it is written. As it leads the pair, its JPEG fails with it.
    blockCameraFolder();
    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Failed}}));
    EXPECT_TRUE(log.contains("[WARNING] camera 5: could not write photo to \""));
    for (uint32_t handle : {raw, jpeg}) {
        EXPECT_EQ(stateOf(handle), "failed");
        EXPECT_EQ(object(handle).photo_uuid, "");
    }
    EXPECT_EQ(card.reads.size(), 1u);  // the companion is not read for a photo that is gone
    // The photo is taken back without a deletion mark: no row stands for the file.
    EXPECT_TRUE(allPhotoUuids().empty());

    // A later listing finds the file new again, and a plain import (no restore) brings it.
    fs::remove(cameraFolder());
    // The argument is the request's number. Listing again is what clears the "failed" states.
    list(2);
    EXPECT_EQ(stateOf(raw), "new");
    submit(3, cardImport());
    EXPECT_EQ(runUntil(3), (Completions{{3, Status::Ok}}));
    EXPECT_EQ(stateOf(raw), "imported");
    EXPECT_EQ(object(jpeg).photo_uuid, object(raw).photo_uuid);
}

// How the companion of an imported raw file fails: unreadable, not kept (its folder in the way), its
// row or its mark refused by the library (its rows undone with it, and its file gone too).
enum class CompanionFault { Unreadable, NotKept, RowRefused, MarkRefused };
class CompanionFailure : public CardImport, public testing::WithParamInterface<CompanionFault> {};

// The raw file is finished before its companion starts, so a fault in the companion must leave the
// photo and its original in place and undo only what the companion added.
TEST_P(CompanionFailure, OnlyTheCompanionFailsAndARetryImportsNothingTwice) {
    card.addStorage(STORAGE);
    addPair();
    const bool unreadable = GetParam() == CompanionFault::Unreadable;
    if (unreadable)
        card.readFailsFrom[jpeg] = 0;
    else if (GetParam() == CompanionFault::NotKept)
        card.onCall = [this](const std::string& call) {
            // The space after the handle keeps other handles out: "read 2 " does not match a read
            // of handle 21. Blocking the folder only now lets the raw file be written first.
            if (call.starts_with("read " + std::to_string(jpeg) + " "))
                blockCameraFolder();
        };
    start();
    list();
    if (GetParam() == CompanionFault::RowRefused) {
        // Refuses only the preview's row. The original's row goes into the same table and must
        // pass.
        ASSERT_TRUE(dbGetConnection().execute(
            String("CREATE TRIGGER refuse_row BEFORE INSERT ON renditions WHEN NEW.kind = 'original-preview'"
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    }
    if (GetParam() == CompanionFault::MarkRefused) {
        // Needs the JPEG's key, so the card has to be listed first. Only the change to "imported"
        // on that one key is refused; the raw file's mark and the JPEG's later "failed" still go
        // through.
        ASSERT_TRUE(dbGetConnection().execute(
            String("CREATE TRIGGER refuse_mark BEFORE UPDATE OF state ON import_objects WHEN NEW.state = 'imported'"
                   " AND NEW.key = '" + object(jpeg).key.str() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    }
    submit(1, cardImport());
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Failed}}));
    const std::vector<String> made = allPhotoUuids();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(stateOf(raw), "imported");
    EXPECT_EQ(object(raw).photo_uuid, made[0]);
    EXPECT_EQ(stateOf(jpeg), "failed");
    // Only a failed read counts as "unreadable"; the three faults that come after reading share
    // "other".
    EXPECT_EQ(object(jpeg).failure, unreadable ? "unreadable" : "other");
    EXPECT_EQ(object(jpeg).photo_uuid, "");
    EXPECT_EQ(dmGetPhoto(made[0])->deleted_at, 0);
    EXPECT_TRUE(rendition(made[0], "original").has_value());
    EXPECT_FALSE(rendition(made[0], "original-preview").has_value());
    // The companion's file went with its rows.
    for (const auto& entry : fs::recursive_directory_iterator(photos.path()))
        EXPECT_EQ(entry.path().filename().string().find("-preview"), std::string::npos) << entry.path();

    const size_t reads = card.reads.size();
    // Unlike a failed lead, a failed companion is not tried again, as its raw file is already
    // imported. Both requests, for everything and for the JPEG by name, end Ok without a read.
    submit(2, cardImport());
    submit(3, cardImport({jpeg}));
    EXPECT_EQ(tick(), (Completions{{2, Status::Ok}, {3, Status::Ok}}));
    EXPECT_EQ(card.reads.size(), reads);
    EXPECT_EQ(allPhotoUuids().size(), 1u);
}

std::string faultName(const testing::TestParamInfo<CompanionFault>& info) {
    // Indexed by the enum's value, so the names must keep the order of CompanionFault. A new fault
    // needs an entry here and in the values below; without one the unchecked index would run past
    // the array.
    constexpr std::array<const char*, 4> kNames{"Unreadable", "NotKept", "RowRefused", "MarkRefused"};
    return kNames[static_cast<size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(CardImport, CompanionFailure,
                         testing::Values(CompanionFault::Unreadable, CompanionFault::NotKept, CompanionFault::RowRefused,
                                         CompanionFault::MarkRefused),
                         faultName);

TEST_F(CardImport, ACameraLostMidImportFailsWhatWaitsAndLeavesTheQueueAlone) {
    card.addStorage(STORAGE);
    const uint32_t big = card.addFile(STORAGE, 0, cardFile("IMG_0001.CR2", syntheticBytes(3 * MIB, 1), 2, T));
    const uint32_t next = card.addFile(STORAGE, 0, cardFile("IMG_0002.JPG", test::fixture("canon.jpg"), 1, T));
    start();
    list();
    // Set after the listing so that only the import is affected. The allowance covers exactly the
    // first piece of the 3 MiB file, so the camera is lost with the file partly read.
    card.lostAfterBytes = MIB;
    submit(1, cardImport());
    EXPECT_TRUE(runUntilCall("read 1 0 1048576").empty());
    RequestCardThumbnailsT thumbnails;
    thumbnails.handles = {next};
    // Waiting when the loss is noticed. It has to be answered as well, without the card being
    // asked for the thumbnail.
    submit(2, thumbnails);
    EXPECT_EQ(tick(), (Completions{{1, Status::Failed}, {2, Status::Failed}}));
    EXPECT_TRUE(log.contains("[WARNING] camera 5: stopped answering"));
    EXPECT_EQ(card.reads, (std::vector<CardReadCall>{{big, 0, MIB}}));
    EXPECT_EQ(std::count(card.calls.begin(), card.calls.end(), "thumbnail 2"), 0);
    EXPECT_EQ(stateOf(big), "failed");
    EXPECT_EQ(object(big).failure, "unreadable");
    // Only the file being read is marked failed; the next one was not started and stays ready for
    // a later import.
    EXPECT_EQ(stateOf(next), "new");
    submit(3, cardImport());
    EXPECT_EQ(tick(), (Completions{{3, Status::Failed}}));
}

TEST_F(CardImport, AnEngineGoneWithCardWorkLeftMarksItFailed) {
    card.addStorage(STORAGE);
    const uint32_t big = card.addFile(STORAGE, 0, cardFile("IMG_0001.CR2", syntheticBytes(3 * MIB, 1), 2, T));
    const uint32_t next = card.addFile(STORAGE, 0, cardFile("IMG_0002.JPG", test::fixture("canon.jpg"), 1, T));
    // Two places to pause, one in the listing and one in the import, so the engine can be
    // destroyed in the middle of each.
    card.onCall = [](const std::string& call) {
        if (call == "object 1" || call == "read 1 0 1048576")
            test::outlastCardSlice();
    };
    start();
    submit(1, ScanCardT{});
    runUntilCall("object 1");
    // Destroying the engine must not leave the source at "scanning", which nothing would ever
    // finish.
    engine.reset();
    EXPECT_EQ(dmGetImportScanState(source), "failed");

    start();
    list(2);
    submit(3, cardImport());
    runUntilCall("read 1 0 1048576");
    engine.reset();
    // Differs from a stop, which puts the earlier state back: here the file that was being read
    // ends as failed and unreadable, and the one not yet begun stays "new".
    EXPECT_EQ(stateOf(big), "failed");
    EXPECT_EQ(object(big).failure, "unreadable");
    EXPECT_EQ(stateOf(next), "new");
}

}  // namespace
}  // namespace qz
