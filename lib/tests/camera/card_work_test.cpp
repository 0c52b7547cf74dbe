// The camera engine's card work over an in-memory card, a real library and a temporary photo
// folder: keys and handles, the breadth-first listing into the import tables with its batches and
// failures, thumbnails, a card that cannot be read, and the card closed for other requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/qzcamera_card.h"
#include "db/qzdm_renditions.h"
#include "support/card_engine_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using test::CardFile;
using test::Completions;
using test::cardFile;
using test::syntheticBytes;

// Microseconds, like the capture times in the import tables; SECOND is the step between frames.
constexpr int64_t T = 1'700'000'000'000'000;
constexpr int64_t SECOND = 1'000'000;

TEST(CameraCardKeys, KeysAreDecimalHandlesAndReadBackAsFarAsTheyCan) {
    EXPECT_EQ(cameraCardKey(0), "0");
    EXPECT_EQ(cameraCardKey(42), "42");
    EXPECT_EQ(cameraCardKey(0xFFFFFFFFu), "4294967295");
    // Reading stops at the first character that is not a digit, so "7 8" gives 7 and "x42" gives
    // 0. Zero also stands for a number too large for 32 bits, however many zeros lead it:
    // 4294967296 is one past the largest handle, and the twenty nines do not even fit 64 bits. A
    // key of "0" and an unreadable one therefore look the same.
    const struct {
        const char* key;
        uint32_t handle;
    } cases[] = {
        {"42", 42},          {"0000042", 42},        {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0},
        {"00004294967296", 0}, {"99999999999999999999", 0}, {"x42", 0},      {"42abc", 42},
        {"7 8", 7},          {"", 0},                {"000", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameraCardHandle(c.key), c.handle) << c.key;
}

// Adds nothing to the fixture and only names the suite. Each test fills the card itself, as what
// is on it decides the handles and the calls expected.
class CardListing : public test::CardEngineTest {};

// Covers one whole listing over two storages. Handles run on across them, from 1 for the lone file
// to 10 for the known one, so the numbers in the expected calls can be counted off from the order
// of the add calls.
TEST_F(CardListing, TheCardIsListedBreadthFirstIntoTheImportTablesAndReconciled) {
    // 131073 in decimal, the form in which the calls and the volume column show it.
    constexpr uint32_t OTHER = 0x20001;
    card.addStorage(STORAGE);
    card.addStorage(OTHER);
    CardFile first = cardFile("IMG_0001.JPG", syntheticBytes(100, 1), 1, T);
    first.width = 4000;
    first.height = 3000;
    const uint32_t lone = card.addFile(STORAGE, 0, first);
    const uint32_t dcim = card.addFolder(STORAGE, 0, "DCIM");
    const uint32_t canon = card.addFolder(STORAGE, dcim, "100CANON");
    const uint32_t raw = card.addFile(STORAGE, canon, cardFile("IMG_0002.CR2", syntheticBytes(300, 2), 2, T + 10 * SECOND));
    const uint32_t jpeg = card.addFile(STORAGE, canon, cardFile("IMG_0002.JPG", syntheticBytes(200, 3), 1, T + 11 * SECOND));
    const uint32_t clip = card.addFile(STORAGE, canon, cardFile("CLIP.MOV", syntheticBytes(50, 4), 0, T));
    const uint32_t otherDcim = card.addFolder(OTHER, 0, "DCIM");
    const uint32_t otherCanon = card.addFolder(OTHER, otherDcim, "101CANON");
    // The same file once more on the second storage. The one met first stays "new" and this one
    // becomes "copy", so a frame kept on both storages is not offered twice.
    const uint32_t copy = card.addFile(OTHER, otherCanon, first);
    const uint32_t known = card.addFile(OTHER, otherCanon, cardFile("IMG_0003.JPG", syntheticBytes(10, 5), 1, T + 20 * SECOND));
    start();
    const String knownPhoto = newPhoto(cameraUuid, T + 20 * SECOND);
    // Without a WHERE clause this names each photo in the library, which works because the test
    // has made just one.
    ASSERT_TRUE(execute("UPDATE photos SET camera_filename = 'IMG_0003.JPG';"));
    // Its original is on disk, as an earlier import left it: only then is the card's file imported.
    const test::TempDir originals;
    test::writeFile(originals.path() / "IMG_0003.JPG", "kept");
    RenditionT original;
    original.photo_uuid = knownPhoto;
    original.kind = "original";
    original.path = String((originals.path() / "IMG_0003.JPG").string());
    ASSERT_TRUE(dmAddRendition(original));

    submit(1, ScanCardT{});
    submit(2, ScanCardT{});  // joins the listing under way
    EXPECT_EQ(runUntil(2), (Completions{{1, Status::Ok}, {2, Status::Ok}}));

    std::vector<std::string> folders;
    for (const std::string& call : card.calls)
        if (call.starts_with("children "))
            folders.push_back(call);
    // Both roots come first, then the two DCIM folders (2 and 7), then the folders inside them (3
    // and 8). A depth-first walk would ask for 3 directly after 2.
    EXPECT_EQ(folders, (std::vector<std::string>{"children 65537 0", "children 131073 0", "children 65537 2",
                                                 "children 131073 7", "children 65537 3", "children 131073 8"}));
    // The second request joined the first; had it started a listing of its own, the storages would
    // have been asked for twice.
    EXPECT_EQ(std::count(card.calls.begin(), card.calls.end(), "storages"), 1);
    EXPECT_EQ(dmGetImportScanState(source), "done");
    EXPECT_EQ(dmGetImportSourceKind(source), "camera");
    // Ten objects were added, four of them folders. The copy and the unsupported clip count as
    // files.
    EXPECT_TRUE(log.contains("[INFO] camera 5: its card holds 6 files"));
    EXPECT_EQ(card.opens, 1);
    EXPECT_EQ(card.closes, 1);

    // The folder is only the name of the one holding the file, without DCIM in front, and is empty
    // at the root. Only the companion of a pair has a pair key, pointing at the raw file; the raw
    // file's own stays empty.
    const struct {
        uint32_t handle;
        const char* volume;
        const char* folder;
        const char* state;
        String pairKey;
        String photoUuid;
    } expected[] = {
        {lone, "65537", "", "new", "", ""},
        {raw, "65537", "100CANON", "new", "", ""},
        {jpeg, "65537", "100CANON", "new", cameraCardKey(raw), ""},
        {clip, "65537", "100CANON", "unsupported", "", ""},
        {copy, "131073", "101CANON", "copy", "", ""},
        {known, "131073", "101CANON", "imported", "", knownPhoto},
    };
    // The loop below looks up only the files it knows, so this count is what shows that no folder
    // got a row.
    ASSERT_EQ(dmListImportObjects(source).size(), std::size(expected));
    for (const auto& e : expected) {
        const ImportObjectT listed = object(e.handle);
        const CardFile& file = card.file(e.handle);
        SCOPED_TRACE(file.name.view());
        EXPECT_EQ(listed.key, cameraCardKey(e.handle));
        EXPECT_EQ(listed.camera_uuid, cameraUuid);
        EXPECT_EQ(listed.volume, e.volume);
        EXPECT_EQ(listed.folder, e.folder);
        EXPECT_EQ(listed.filename, file.name);
        EXPECT_EQ(listed.format, file.kind);
        EXPECT_EQ(listed.byte_size, file.bytes.size());
        EXPECT_EQ(listed.captured_at, file.capturedAt);
        EXPECT_EQ(listed.width, file.width);
        EXPECT_EQ(listed.height, file.height);
        EXPECT_EQ(listed.state, e.state);
        EXPECT_EQ(listed.pair_key, e.pairKey);
        EXPECT_EQ(listed.photo_uuid, e.photoUuid);
    }
}

TEST_F(CardListing, ObjectsReachTheLibraryInBatchesWhileTheListingRuns) {
    card.addStorage(STORAGE);
    for (int i = 0; i < 70; ++i)
        card.addFile(STORAGE, 0, cardFile("IMG.JPG", syntheticBytes(10, uint8_t(i)), 1, T + i * SECOND));
    // Ends the tick's card work at the 40th object, between the first batch and the second, so
    // that the library can be looked at in the middle of the listing.
    card.onCall = [](const std::string& call) {
        if (call == "object 40")
            test::outlastCardSlice();
    };
    start();
    submit(1, ScanCardT{});
    EXPECT_TRUE(runUntilCall("object 40").empty());
    EXPECT_EQ(dmGetImportScanState(source), "scanning");
    const std::vector<ImportObjectT> batch = dmListImportObjects(source);
    // One full batch of 32; the other 8 objects read so far are still held back. Rows stay
    // "listed" until the listing ends, and only then is each compared with the library and given
    // its final state.
    EXPECT_EQ(batch.size(), 32u);
    for (const ImportObjectT& listed : batch)
        EXPECT_EQ(listed.state, "listed");
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Ok}}));
    const std::vector<ImportObjectT> all = dmListImportObjects(source);
    EXPECT_EQ(all.size(), 70u);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const ImportObjectT& o) { return o.state == "new"; }));
}

TEST_F(CardListing, ListingFailuresEndTheSourceAsTheCardAllows) {
    // Each case spoils a freshly filled card in one way. An empty list of storages is a valid
    // answer and ends "done" with 0 files, while no list at all is a failure. The lambdas capture
    // nothing, which is what lets them be stored as plain function pointers; what they need comes
    // in as arguments.
    const struct Case {
        const char* name;
        void (*spoil)(test::MemoryCard& memory, uint32_t folder, uint32_t file);
        Status status;
        const char* state;
        const char* line;
        size_t objects;  // in the library afterwards
    } cases[] = {
        {"empty storage list", [](test::MemoryCard& memory, uint32_t, uint32_t) { memory = test::MemoryCard(); },
         Status::Ok, "done", "[INFO] camera 5: its card holds 0 files", 0},
        {"no storage list", [](test::MemoryCard& memory, uint32_t, uint32_t) { memory.noStorageList = true; },
         Status::Failed, "failed", nullptr, 0},
        {"unlistable folder",
         [](test::MemoryCard& memory, uint32_t folder, uint32_t) { memory.unlistableFolders.insert(folder); },
         Status::Failed, "failed", "[WARNING] camera 5: its card's folders could not be listed", 32},
        {"unreadable object",
         [](test::MemoryCard& memory, uint32_t, uint32_t file) { memory.unreadableObjects.insert(file); }, Status::Ok,
         "done", "[WARNING] camera 5: card object 7 could not be read", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card = test::MemoryCard();
        card.addStorage(STORAGE);
        uint32_t file = 0;
        for (int i = 0; i < 40; ++i)
            file = card.addFile(STORAGE, 0, cardFile("IMG.JPG", syntheticBytes(10, uint8_t(i)), 1, T + i * SECOND));
        const uint32_t folder = card.addFolder(STORAGE, 0, "DCIM");
        card.addFile(STORAGE, folder, cardFile("IMG_0041.JPG", syntheticBytes(10, 41), 1, T));
        // The files take handles 1 to 40, so file is 40 here and file - 33 is 7, the object named
        // in the last case's warning. The folder is 41 and the file inside it 42.
        c.spoil(card, folder, file - 33);
        engine.reset();
        start();
        submit(1, ScanCardT{});
        EXPECT_EQ(runUntil(1), (Completions{{1, c.status}}));
        EXPECT_EQ(dmGetImportScanState(source), c.state);
        // The case without a storage list expects no particular line.
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        // A folder that cannot be listed ends the listing with only the full batch of 32 written.
        // An object that cannot be read is merely skipped: 40 files at the root and one in the
        // folder, less the unreadable one, leave 40.
        EXPECT_EQ(dmListImportObjects(source).size(), c.objects);
    }
}

TEST_F(CardListing, AFolderListedInsideItselfIsWalkedOnce) {
    card.addStorage(STORAGE);
    const uint32_t dcim = card.addFolder(STORAGE, 0, "DCIM");
    const uint32_t photo = card.addFile(STORAGE, dcim, cardFile("IMG_0001.JPG", syntheticBytes(10, 1), 1, T));
    // The folder names itself as its own child, and the next line lists the photo in it a second
    // time. Without a record of the handles already met, the walk would go round for ever and the
    // photo would be counted twice.
    card.addLink(STORAGE, dcim, dcim);
    card.addLink(STORAGE, dcim, photo);
    start();
    submit(1, ScanCardT{});
    // The second argument limits the number of steps, so a walk that does not end fails the test
    // instead of hanging it.
    EXPECT_EQ(runUntil(1, 100), (Completions{{1, Status::Ok}}));  // a few steps, however slow the ticks
    EXPECT_EQ(std::count(card.calls.begin(), card.calls.end(), "children 65537 1"), 1);
    EXPECT_EQ(dmListImportObjects(source).size(), 1u);
    EXPECT_TRUE(log.contains("[INFO] camera 5: its card holds 1 files"));
}

TEST_F(CardListing, AFailedFinalWriteLeavesTheSourceFailed) {
    card.addStorage(STORAGE);
    card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", syntheticBytes(10, 1), 1, T));
    start();
    // Only reconciled objects are refused: the batches of the running listing still go in.
    ASSERT_TRUE(execute("CREATE TRIGGER refuse_reconciled BEFORE INSERT ON import_objects "
                        "WHEN NEW.state <> 'listed' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // The batches go in and only the closing write, with the settled states, is refused. The
    // source must then end as failed, not "done" over rows that were not settled.
    submit(1, ScanCardT{});
    EXPECT_EQ(runUntil(1), (Completions{{1, Status::Failed}}));
    EXPECT_EQ(dmGetImportScanState(source), "failed");
}

class CardThumbnails : public test::CardEngineTest {
protected:
    // The card is filled and listed before each test, because a thumbnail is stored in the import
    // row of its object and that row has to exist first.
    void SetUp() override {
        CardEngineTest::SetUp();
        card.addStorage(STORAGE);
        for (uint8_t i = 1; i <= 3; ++i) {
            CardFile file = cardFile("IMG.JPG", syntheticBytes(10, i), 1, T + i * SECOND);
            // The second file has no thumbnail. The others get bytes seeded with 100 + i, so 101
            // for handle 1 and 103 for handle 3, and a thumbnail stored under the wrong handle
            // would show.
            if (i != 2)
                file.thumbnail = syntheticBytes(20, uint8_t(100 + i));
            card.addFile(STORAGE, 0, file);
        }
        start();
        list();
    }
    // Reads the blob as hex text, two digits for a byte. A row without a thumbnail gives an empty
    // text and so an empty vector.
    std::vector<uint8_t> storedThumbnail(uint32_t handle) {
        const std::string hex = queryText("SELECT hex(thumbnail) FROM import_objects WHERE key = '" +
                                          std::string(cameraCardKey(handle).view()) + "';");
        std::vector<uint8_t> bytes;
        // Written as i + 1 < size so that an empty text ends the loop at once; size - 1 would wrap
        // round to a huge number.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
};

TEST_F(CardThumbnails, ThumbnailsAreStoredAndTheirRequestsAnsweredTogether) {
    RequestCardThumbnailsT some;
    some.handles = {1, 2};
    RequestCardThumbnailsT rest;
    rest.handles = {3};
    submit(1, some);
    submit(2, rest);
    // Asks for no handles at all, which is answered Ok in its turn and not refused.
    submit(3, RequestCardThumbnailsT{});
    EXPECT_EQ(runUntil(3), (Completions{{1, Status::Ok}, {2, Status::Ok}, {3, Status::Ok}}));
    EXPECT_EQ(storedThumbnail(1), syntheticBytes(20, 101));
    // An object without a thumbnail leaves its row empty but fails nothing: the request is Ok and
    // no warning is logged.
    EXPECT_TRUE(storedThumbnail(2).empty());
    EXPECT_EQ(storedThumbnail(3), syntheticBytes(20, 103));
    EXPECT_FALSE(log.contains("[WARNING]"));
}

TEST_F(CardThumbnails, ThumbnailsGoBeforeTheListing) {
    submit(1, ScanCardT{});
    RequestCardThumbnailsT one;
    one.handles = {3};
    submit(2, one);
    // Drops the calls of the listing made in SetUp(), so that the first entries below belong to
    // these two requests. The "open" still to come shows that submitting alone does not touch the
    // card.
    card.calls.clear();
    EXPECT_EQ(runUntil(1), (Completions{{2, Status::Ok}, {1, Status::Ok}}));
    ASSERT_GE(card.calls.size(), 3u);
    EXPECT_EQ(card.calls[0], "open");
    EXPECT_EQ(card.calls[1], "thumbnail 3");
    // The listing follows in the same opening of the card, with no close and reopen in between.
    EXPECT_EQ(card.calls[2], "storages");
}

TEST_F(CardListing, ACardThatCannotBeOpenedAnswersEveryWaitingRequestUnsupported) {
    card.addStorage(STORAGE);
    const uint32_t photo = card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", syntheticBytes(10, 1), 1, T));
    start();
    list(1);
    // Refused only after a good listing, so that there are states which the failed requests could
    // wrongly change.
    card.refuseOpen = true;
    submit(2, test::cardImport());
    submit(3, RequestCardThumbnailsT{});
    EXPECT_EQ(tick(), (Completions{{2, Status::Unsupported}, {3, Status::Unsupported}}));
    EXPECT_EQ(stateOf(photo), "new");
    // An import or a thumbnail request that cannot open the card leaves the finished listing as it
    // is. Only a new listing request, as number 4 below, turns the source to "unsupported".
    EXPECT_EQ(dmGetImportScanState(source), "done");
    submit(4, ScanCardT{});
    EXPECT_EQ(tick(), (Completions{{4, Status::Unsupported}}));
    EXPECT_EQ(dmGetImportScanState(source), "unsupported");
    // Two lines for three requests: 2 and 3 were answered together by one failed opening, and 4
    // met the second.
    EXPECT_EQ(log.count("[INFO] camera 5: its card cannot be read from here"), 2u);
    EXPECT_TRUE(card.reads.empty());
}

TEST_F(CardListing, OtherRequestsCloseTheCardAndCardWorkWaitsForThem) {
    card.addStorage(STORAGE);
    // Three MiB, so the import needs three pieces and two are still to be read when the capture
    // interrupts it.
    const uint32_t big = card.addFile(STORAGE, 0, cardFile("IMG_0001.JPG", syntheticBytes(3 << 20, 1), 1, T));
    card.onCall = [](const std::string& call) {
        if (call == "read 1 0 1048576")
            test::outlastCardSlice();
    };
    start();
    list(1);
    submit(2, test::cardImport({big}));
    runUntilCall("read 1 0 1048576");
    // The listing opened and closed the card once; the import has opened it again and still holds
    // it.
    EXPECT_EQ(card.opens, 2);
    EXPECT_EQ(card.closes, 1);
    // Keeps the capture unanswered, so that the ticks below run while it is under way.
    card.answerRequests = false;
    submit(3, CaptureT{});
    // Closed as part of submitting the capture, before any tick: the card has to be released
    // before the camera is asked for something else.
    EXPECT_EQ(card.closes, 2);
    const size_t calls = card.calls.size();
    EXPECT_TRUE(tick().empty());
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(card.calls.size(), calls);  // nothing asked of the card while the capture runs
    card.answerRequests = true;
    // The capture, though submitted later, finishes first, and the import then goes on by itself
    // without being submitted again.
    EXPECT_EQ(runUntil(2), (Completions{{3, Status::Ok}, {2, Status::Ok}}));
    EXPECT_EQ(card.opens, 3);
    EXPECT_EQ(card.closes, 3);
    // The second read starts at 1,048,576: the import keeps its first piece over the closing and
    // reopening and does not begin the file anew.
    EXPECT_EQ(card.reads[1], (test::CardReadCall{big, 1 << 20, 1 << 20}));
    EXPECT_EQ(stateOf(big), "imported");
}

}  // namespace
}  // namespace qz
