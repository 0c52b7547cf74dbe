// Import sources and objects: listings that start afresh, batches and state changes stamped with
// the source's listing counter, forgetting a source, and matching camera files against photos.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/qzcore_format.h"
#include "db/qzdb_context.h"
#include "db/qzdm_imports.h"
#include "event/qzevent_context.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// Drives the import calls against a test database and checks the stored rows, partly through the
// matching getters and partly by plain SQL. The listing tests mostly open a source with
// dmBeginImportScan, add objects in batches, change their states, then compare the source's row as
// one line of text. What ties these steps together is the source's listing number: a batch or
// state change raises it by one and stamps the objects it touched with the new value. Triggers
// that refuse one key show that a failing batch is undone whole. The last two tests fill cameras
// and photos directly and look up camera files among them.
ImportObjectT object(const char* key, const char* folder = "DCIM/100", const char* source = "/media/card") {
    ImportObjectT o;
    o.source = source;
    o.key = key;
    o.camera_uuid = "cam";
    o.volume = "CARD";
    o.folder = folder;
    o.filename = qz::format("{}.JPG", key);
    o.format = 1;
    // Above 4,294,967,295, so a size cut to 32 bits anywhere on its way through the database would
    // show.
    o.byte_size = 5'000'000'000;
    o.captured_at = 123;
    o.width = 6000;
    o.height = 4000;
    o.pair_key = key;
    o.state = "new";
    o.modified_at = 456;
    return o;
}

class Imports : public test::DmTest {
protected:
    // Equal to the default source of object(), so objects made without a source belong to the
    // listing begun under this name.
    static const inline String kCard{"/media/card"};
    // "kind camera_uuid path state scanned_at objects kept listing", or "".
    static std::string source(const String& id = kCard) {
        // Empty columns still leave their separating space, which is why an empty camera_uuid
        // shows as two spaces after "card". A NULL in one column would make the whole joined text
        // NULL.
        return queryText(qz::format("SELECT kind || ' ' || camera_uuid || ' ' || path || ' ' || state || ' ' ||"
                                    " scanned_at || ' ' || objects || ' ' || kept || ' ' || listing FROM import_sources"
                                    " WHERE source = '{}'",
                                    id)
                             .str());
    }
    // Looks up by key alone, so it suits tests where a key stands under a single source.
    static int64_t changed(const char* key) {
        return queryInt(qz::format("SELECT changed FROM import_objects WHERE key = '{}'", key).str());
    }
};

TEST_F(Imports, CameraSourceNames) {
    EXPECT_EQ(dmCameraImportSource(String("0190-ab")), "camera:0190-ab");
    EXPECT_EQ(dmCameraImportSource(String()), "camera:");
}

TEST_F(Imports, ListingAgainStartsFromAnEmptyListAndKeepsTheSource) {
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    EXPECT_EQ(source(), "card  /media/card scanning 10 0 0 0");
    const ImportObjectT batch[] = {object("a"), object("b")};
    ASSERT_TRUE(dmAddImportObjects(batch));
    ASSERT_TRUE(dmSetImportObjectState(kCard, String("a"), "imported", String("photo-a")));
    ASSERT_TRUE(dmSetImportSourceKept(kCard, true));
    ASSERT_TRUE(dmEndImportScan(kCard, "done"));
    // The batch took the counter to 1 and the state change to 2. Marking the source kept and
    // ending the scan do not move it, and scanned_at stays the 10 given at the beginning.
    EXPECT_EQ(source(), "card  /media/card done 10 2 1 2");

    // Kind, camera and path all differ from the first call, yet the stored ones stand. The state,
    // the time and the object count are set anew, the kept mark survives, and the counter goes on
    // from 2 to 3 rather than back to 0.
    ASSERT_TRUE(dmBeginImportScan(kCard, "folder", String("other"), String("/else"), 20));
    EXPECT_EQ(source(), "card  /media/card scanning 20 0 1 3");
    EXPECT_TRUE(dmListImportObjects(kCard).empty());  // even the imported one is gone
    EXPECT_EQ(dmGetImportScanState(kCard), String("scanning"));
    EXPECT_EQ(dmGetImportSourceKind(kCard), String("card"));
    EXPECT_FALSE(dmGetImportScanState(String("/nowhere")));
    EXPECT_FALSE(dmGetImportSourceKind(String("/nowhere")));
}

TEST_F(Imports, BatchesAndStateChangesCarryTheListingCounter) {
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    // An empty batch succeeds without touching the counter: after the real batch below it stands
    // at 1, not 2.
    EXPECT_TRUE(dmAddImportObjects({}));
    // Out of order on purpose of the check further down: kept in the order added, the list would
    // read "cab" instead of "abc".
    const ImportObjectT batch[] = {object("c", "DCIM/101"), object("a"), object("b")};
    ASSERT_TRUE(dmAddImportObjects(batch));
    EXPECT_EQ(source(), "card  /media/card scanning 10 3 0 1");
    EXPECT_EQ(changed("a"), 1);
    EXPECT_EQ(changed("b"), 1);
    EXPECT_EQ(changed("c"), 1);
    ASSERT_TRUE(dmSetImportObjectState(kCard, String("b"), "importing", String()));
    EXPECT_EQ(changed("a"), 1);
    EXPECT_EQ(changed("b"), 2);
    // True tells that the change was carried out, not that an object was found: no row has this
    // key, and the object count stays 3.
    ASSERT_TRUE(dmSetImportObjectState(kCard, String("missing"), "failed", String()));  // counter still moves
    EXPECT_EQ(source(), "card  /media/card scanning 10 3 0 3");
    EXPECT_TRUE(dmSetImportObjectStates(kCard, {}));
    EXPECT_EQ(source(), "card  /media/card scanning 10 3 0 3");
    const ImportObjectState states[] = {{String("a"), "imported", String("photo-a")},
                                        {String("c"), "failed", String()}};
    ASSERT_TRUE(dmSetImportObjectStates(kCard, states));  // one growth for the whole batch
    // Two states in one call take the counter from 3 to 4, and both objects carry that 4. Set one
    // by one they would have ended at 5.
    EXPECT_EQ(source(), "card  /media/card scanning 10 3 0 4");
    EXPECT_EQ(changed("a"), 4);
    EXPECT_EQ(changed("c"), 4);
    EXPECT_EQ(dmGetImportObject(kCard, String("a"))->photo_uuid, "photo-a");
    EXPECT_EQ(dmGetImportObject(kCard, String("c"))->state, "failed");

    std::string order;
    for (const ImportObjectT& o : dmListImportObjects(kCard))
        order += o.key.str();
    EXPECT_EQ(order, "abc");  // by volume, folder, file name
    const auto b = dmGetImportObject(kCard, String("b"));
    // Stops the test here when the object is missing, since the lines below read through the
    // result.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->state, "importing");
    EXPECT_EQ(b->byte_size, 5'000'000'000u);
    EXPECT_EQ(b->width, 6000u);
    EXPECT_EQ(b->modified_at, 456);
    EXPECT_EQ(b->pair_key, "b");
    EXPECT_FALSE(dmGetImportObject(kCard, String("zzz")));
}

TEST_F(Imports, ReplacedObjectKeepsItsThumbnail) {
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    const ImportObjectT first[] = {object("a")};
    ASSERT_TRUE(dmAddImportObjects(first));
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    ASSERT_TRUE(dmSetImportThumbnail(kCard, String("a"), jpeg));
    // Same source and key as the first object, so adding it replaces that row. object() sets no
    // thumbnail, so the bytes expected below can only be those stored before.
    ImportObjectT again = object("a");
    again.filename = "renamed.JPG";
    again.state = "copy";
    again.photo_uuid = "ph";
    ASSERT_TRUE(dmAddImportObjects({&again, 1}));
    // Needs no WHERE because the table holds one row. Its stamp is 2: one for each of the two
    // batches, none for the thumbnail.
    EXPECT_EQ(queryText("SELECT filename || ' ' || state || ' ' || photo_uuid || ' ' || hex(thumbnail) || ' ' ||"
                        " changed"
                        " FROM import_objects"),
              "renamed.JPG copy ph FFD8FF 2");
    // The count follows the rows present, not the objects handed in: two adds of one key make 1.
    EXPECT_EQ(queryInt("SELECT objects FROM import_sources"), 1);
}

TEST_F(Imports, FailedBatchLeavesNothing) {
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    // ABORT undoes just the refused insert, not the ones before it in the same transaction. For
    // "a", which stands before "bad" in the batch, to vanish too, the whole batch has to be rolled
    // back.
    ASSERT_TRUE(
        execute("CREATE TRIGGER refuse BEFORE INSERT ON import_objects WHEN NEW.key = 'bad'"
                " BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const ImportObjectT batch[] = {object("a"), object("bad"), object("c")};
    EXPECT_FALSE(dmAddImportObjects(batch));
    // The counter is back at 0 as well, so raising it belongs to the same transaction as the
    // inserts.
    EXPECT_EQ(source(), "card  /media/card scanning 10 0 0 0");
    EXPECT_TRUE(dmListImportObjects(kCard).empty());
}

TEST_F(Imports, AListingLongerThanTheEventQueueReachesItsListenersWhole) {
    // The whole list is written again after a listing is reconciled: its row events reach every
    // receiver, none dropped, though more than the event queue holds at once.
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    (void)delivered();
    std::vector<ImportObjectT> listed;
    // Goes past the queue's limit by 1,000, so a queue that dropped what it could not hold would
    // leave the count below short.
    for (size_t i = 0; i < EVENT_QUEUE_LIMIT + 1'000; ++i)
        listed.push_back(object(qz::format("IMG_{:05}", i).c_str()));
    ASSERT_TRUE(dmAddImportObjects(listed));
    const test::Events events = delivered();
    // Counts the inserts of import rows alone, as other events may be delivered among them.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& event) { return event.starts_with("RowInserted Imports "); }),
              std::ptrdiff_t(listed.size()));
    EXPECT_EQ(queryInt("SELECT objects FROM import_sources"), std::ptrdiff_t(listed.size()));
}

TEST_F(Imports, FailedStateBatchLeavesNothing) {
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    const ImportObjectT batch[] = {object("a"), object("b")};
    ASSERT_TRUE(dmAddImportObjects(batch));
    // Made after the objects were added and bound to updates, so it refuses just the change of
    // "b", the second in the batch.
    ASSERT_TRUE(
        execute("CREATE TRIGGER refuse BEFORE UPDATE ON import_objects WHEN NEW.key = 'b'"
                " BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const ImportObjectState states[] = {{String("a"), "imported", String("photo-a")},
                                        {String("b"), "failed", String()}};
    EXPECT_FALSE(dmSetImportObjectStates(kCard, states));
    // The counter stays at the 1 of the first batch, and "a", whose own change was not refused, is
    // "new" again.
    EXPECT_EQ(source(), "card  /media/card scanning 10 2 0 1");
    EXPECT_EQ(dmGetImportObject(kCard, String("a"))->state, "new");
}

TEST_F(Imports, EndingAnUnlistedSourceCreatesItAndForgettingRemovesAll) {
    // No scan was begun for this source, so the call makes its row with nothing but a state. The
    // three leading spaces expected next are the empty kind, camera and path.
    ASSERT_TRUE(dmEndImportScan(String("camera:x"), "unsupported"));
    EXPECT_EQ(source(String("camera:x")), "   unsupported 0 0 0 0");
    ASSERT_TRUE(dmBeginImportScan(kCard, "card", String(), kCard, 10));
    // The second object belongs to another source, so its survival shows that forgetting removes
    // objects by source and does not empty the table.
    const ImportObjectT batch[] = {object("a"), object("z", "DCIM/100", "/other")};
    ASSERT_TRUE(dmAddImportObjects({batch, 1}));
    ASSERT_TRUE(dmAddImportObjects({batch + 1, 1}));
    ASSERT_TRUE(dmForgetImportSource(kCard));
    EXPECT_EQ(source(), "");
    EXPECT_EQ(queryText("SELECT group_concat(key) FROM import_objects"), "z");
}

TEST_F(Imports, CameraFilesMatchPhotosByStemAndTime) {
    // Times are in microseconds. Rows 1 and 2 share a stem and a time and differ in deleted_at, so
    // which of them is found depends on the live one being preferred.
    ASSERT_TRUE(
        execute("INSERT INTO cameras (id, uuid, model_id, serial)"
                " VALUES (1, 'cam', 1, 's'), (2, 'other', 1, 't');"
                "INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height,"
                " deleted_at) VALUES"
                " (1, 'gone', 1, 1, 'IMG_0001.JPG', 100000000, 1, 1, 5),"
                " (2, 'live', 1, 2, 'IMG_0001.CR3', 100000000, 1, 1, 0),"
                " (3, 'noext', 1, 3, 'DSC_7', 500, 1, 1, 0),"
                " (4, 'elsewhere', 2, 1, 'IMG_0002.JPG', 100000000, 1, 1, 0);"));
    // The window is 10,000,000 either way and includes its ends: 110000000 matches a photo at
    // 100000000, while 110000001 and 89999999 do not. Only the last extension is dropped, so
    // "IMG_0001.CR3.xmp" has the stem "IMG_0001.CR3" and matches nothing. The INT64_MAX case would
    // overflow if the window were simply added to the time.
    const struct {
        const char* camera;
        const char* filename;
        int64_t capturedAt;
        const char* found;  // "uuid gone", or "-"
    } cases[] = {
        {"cam", "img_0001.jpg", 100000000, "live 0"},  // live before gone, any case, any extension
        {"cam", "IMG_0001", 110000000, "live 0"},      // 10 s after: still within
        {"cam", "IMG_0001.JPG", 110000001, "-"},       // 10 s and 1 µs after
        {"cam", "IMG_0001.JPG", 89999999, "-"},
        {"cam", "IMG_00011.JPG", 100000000, "-"},
        {"cam", "IMG_0001-2.JPG", 100000000, "-"},  // sorts among IMG_0001's names
        {"cam", "IMG_0001.CR3.xmp", 100000000, "-"},
        {"cam", "IMG_000.JPG", 100000000, "-"},
        {"cam", "IMG_0001.JPG", 0, "live 0"},  // no time: every photo of the camera
        {"cam", "dsc_7.nef", 0, "noext 0"},
        {"cam", "IMG_0002.JPG", 0, "-"},  // another camera's file
        {"nocam", "IMG_0001.JPG", 0, "-"},
        {"cam", "IMG_0001.JPG", INT64_MAX, "-"},
    };
    for (const auto& c : cases) {
        const auto found = dmFindImportedPhoto(String(c.camera), c.filename, c.capturedAt);
        EXPECT_EQ(found ? qz::format("{} {}", found->uuid, found->gone ? 1 : 0).str() : "-", c.found)
            << c.camera << " " << c.filename << " " << c.capturedAt;
    }
    // A photo counts as gone by files_deleted_at too, though its deleted_at is still 0.
    ASSERT_TRUE(execute("UPDATE photos SET files_deleted_at = 9 WHERE uuid = 'live'"));
    const auto gone = dmFindImportedPhoto(String("cam"), "IMG_0001.JPG", 100000000);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->uuid, "live");  // both gone now: the newest row first
    EXPECT_TRUE(gone->gone);
}

// A look-up reads only the camera's photos whose names begin with the file's stem: among 20,000
// photos of one camera taken within the same second (as files without a capture time, which take
// their modification's, are), it costs what it costs among twenty. Counted in the database's own
// steps, so the count is the same on any machine.
TEST_F(Imports, ALookupAmongManyPhotosOfOneCameraAndTimeReadsOnlyItsOwnName) {
    ASSERT_TRUE(execute("INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"));
    // Adds photos numbered `from` to `to`, both included. Their times lie one microsecond apart,
    // so all 20,000 span 0.02 s and fall inside the look-up's ten seconds: the time cannot narrow
    // the search, only the name can.
    const auto addPhotos = [](int from, int to) {
        return execute(qz::format("WITH RECURSIVE n(i) AS (SELECT {} UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                  "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, "
                                  "height) SELECT printf('p%05d', i), 1, i, printf('IMG_%05d.JPG', i), 100000000 + i, "
                                  "1, 1 FROM n;",
                                  from, to)
                           .str());
    };
    // The database's steps over one look-up, by its progress callback called at each step.
    const auto stepsOfALookup = [](int64_t capturedAt) {
        sqlite3* library = dbGetConnection().handle();
        uint64_t steps = 0;
        // The callback returns 0 to let the query go on, as any other value would interrupt it.
        sqlite3_progress_handler(
            library, 1, [](void* counted) { return ++*static_cast<uint64_t*>(counted), 0; }, &steps);
        const auto found = dmFindImportedPhoto(String("cam"), "img_00010.cr3", capturedAt);
        // Must be taken off before returning, because the callback holds a pointer to the local
        // `steps`.
        sqlite3_progress_handler(library, 0, nullptr, nullptr);
        // Checked on every run, so a look-up that is cheap because it found nothing does not pass.
        EXPECT_TRUE(found && found->uuid == "p00010") << capturedAt;
        return steps;
    };
    constexpr int64_t kTimes[] = {100000000, 0};  // near the file's time, and any time
    ASSERT_TRUE(addPhotos(1, 20));
    std::vector<uint64_t> amongFew;
    for (const int64_t capturedAt : kTimes) {
        stepsOfALookup(capturedAt);  // its statement made ready
        amongFew.push_back(stepsOfALookup(capturedAt));
    }
    // Starts at 21 because the first twenty are already there, which makes 20,000 in all.
    ASSERT_TRUE(addPhotos(21, 20'000));
    // Twice the steps leaves some room for a larger table, while reading every photo would cost
    // about a thousand times as many rows (20,000 against 20).
    for (size_t i = 0; i < std::size(kTimes); ++i)
        EXPECT_LE(stepsOfALookup(kTimes[i]), amongFew[i] * 2) << "at time " << kTimes[i];
}

}  // namespace
}  // namespace qz
