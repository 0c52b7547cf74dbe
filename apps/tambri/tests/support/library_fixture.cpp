// The library of the named-query tests, made once per test through the core.
#include "support/library_fixture.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "qzlib.h"
#include "support/jpeg_files.h"
#include "support/library_reads.h"
#include "support/property_blobs.h"

namespace tambri::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string fixture(const char* name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }

}  // namespace

// Builds the library in an order the later steps depend on: the camera has to be attached before
// anything is shot, each session is opened before its photos, and each photo needs its uuid in
// `photo` before it can be rated, tagged or deleted. The rows written straight into the database
// come last, as they name the camera and a photo by uuid. Some of them go in out of order, such as
// holder position 1 before 0, so a query has to sort them itself.
void LibraryFixture::SetUp() {
    session.emplace(Session::Places{temp / "data", temp / "Pictures", {}}, defaults, credentials);
    ASSERT_TRUE(session->open(true, [] {}));
    ASSERT_TRUE(read.open(session->databasePath(), std::string(TAMBRI_QUERIES)));
    // The camera is attached through an event, so the loop has to run before attachedCamera() can
    // be dereferenced below.
    ASSERT_TRUE(pumpUntil([&] { return session->attachedCamera().has_value(); }));
    const uint32_t device = session->attachedCamera()->device;
    cameraRowid = session->attachedCamera()->rowid;
    cameraUuid = scalar("SELECT uuid FROM cameras WHERE id = " + std::to_string(cameraRowid));
    startedAt = nowMicros();

    const char* weddingTags[] = {"ana", "ben"};
    ASSERT_NE(complete(tambriOpenSession("Wedding", weddingTags, 2)), 0u);
    // Read only after the request has completed, when the new session is the current one; the
    // unnamed session's uuid is picked up the same way further down.
    wedding = scalar("SELECT session_uuid FROM device_settings");
    ASSERT_TRUE(writeJpeg(temp / "shots" / "IMG_0001.JPG"));
    fs::copy_file(fixture("exif.jpg"), temp / "shots" / "IMG_0002.JPG");
    fs::copy_file(fixture("photo.heic"), temp / "shots" / "IMG_0003.HEIC");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.HEIC"})
        shoot(device, temp / "shots" / name);
    ASSERT_NE(complete(tambriOpenSession(nullptr, nullptr, 0)), 0u);
    unnamed = scalar("SELECT session_uuid FROM device_settings");
    ASSERT_TRUE(writeJpeg(temp / "shots" / "IMG_0004.JPG"));
    shoot(device, temp / "shots" / "IMG_0004.JPG");

    // Afterwards IMG_0001 has 5 stars and the tags "Family" and "sky", IMG_0002 has 3 and is
    // culled, IMG_0003 is unrated with the tag "family", and IMG_0004 has 1 and is deleted. The
    // two spellings of the family tag differ only in case.
    complete(tambriSetRating(photo["IMG_0001.JPG"].c_str(), 5));
    complete(tambriSetRating(photo["IMG_0002.JPG"].c_str(), 3));
    complete(tambriSetRating(photo["IMG_0004.JPG"].c_str(), 1));
    complete(tambriSetPhotoCulled(photo["IMG_0002.JPG"].c_str(), true));
    complete(tambriAddPhotoTag(photo["IMG_0001.JPG"].c_str(), "Family"));
    complete(tambriAddPhotoTag(photo["IMG_0001.JPG"].c_str(), "sky"));
    complete(tambriAddPhotoTag(photo["IMG_0003.HEIC"].c_str(), "family"));
    complete(tambriDeletePhoto(photo["IMG_0004.JPG"].c_str()));
    // Wedding becomes current again, so the current session is not the one opened last.
    complete(tambriSetCurrentSession(wedding.c_str()));
    complete(tambriSetSyncLevel(3));
    complete(tambriSetTransferHistoryDays(30));

    folder = temp / "Card";
    ASSERT_TRUE(writeJpeg(folder / "DCIM" / "DSC_0100.JPG"));
    complete(tambriScanFiles(folder.c_str(), false));
    // Completing the request is not taken as the end of the scan; the row's state is. The query
    // needs no WHERE because this folder is the library's only import source, and its one file the
    // only import object.
    ASSERT_TRUE(pumpUntil([&] { return scalar("SELECT state FROM import_sources") == "done"; }));
    complete(tambriImportFiles(folder.c_str(), nullptr, 0, false, nullptr, false));
    ASSERT_TRUE(pumpUntil([&] { return scalar("SELECT state FROM import_objects") == "imported"; }));
    // Asked for only once the object is "imported", as the uuid belongs to the photo the import
    // made. This photo doesn't pass through shoot(), so its entry is filled in here.
    photo["DSC_0100.JPG"] = scalar("SELECT photo_uuid FROM import_objects");

    // What server sync and camera bodies write.
    execute("UPDATE library SET sync_state = 'on';"
            "INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, paired_at, "
            "  last_seen_at, held_originals, held_original_bytes, held_displays) VALUES "
            "  (0, 'dev-studio', 'Studio', 'linux', 1, 1, 100, 200, 12, 4096, 3),"
            "  (1, 'dev-phone', 'Phone', 'ios', 0, 0, 300, 400, 0, 0, 1);"
            "INSERT INTO account_device_cameras (device_position, position, name) VALUES (0, 0, 'EOS R5'), "
            "  (0, 1, 'Z 6');"
            "INSERT INTO holder_checks (photo_uuid, asked_at, answered_at, failed) VALUES ('" + photo["IMG_0001.JPG"] +
            "', 1000, 2000, 0);"
            "INSERT INTO photo_holders (photo_uuid, kind, position, device_id, name, live, is_you, last_seen_at) VALUES "
            "  ('" + photo["IMG_0001.JPG"] + "', 'original', 1, 'dev-phone', 'Phone', 0, 0, 400),"
            "  ('" + photo["IMG_0001.JPG"] + "', 'original', 0, 'dev-studio', 'Studio', 1, 0, 200);"
            "INSERT INTO camera_property_states (camera_uuid, property, data) VALUES ('" + cameraUuid +
            "', 'iso', x'" + propertyBlobHex("iso", "800", true, {{"400", "ISO 400"}, {"800", "ISO 800"}}) + "');");
}

// The reader lets go of the database before the session that runs the library is destroyed.
void LibraryFixture::TearDown() {
    read.close();
    session.reset();
}

// Finds the new photo by counting originals: with 2 before, it waits for exactly 3 and then takes
// the newest row. That holds only while nothing else adds originals, so photos are shot one at a
// time. A failed ASSERT leaves shoot() but not SetUp().
void LibraryFixture::shoot(uint32_t device, const fs::path& file) {
    const std::string before = scalar("SELECT COUNT(*) FROM renditions WHERE kind = 'original'");
    ASSERT_NE(complete(tambriInjectPhoto(device, file.c_str())), 0u);
    ASSERT_TRUE(pumpUntil([&] {
        return scalar("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == std::to_string(std::stoi(before) + 1);
    }));
    // Keyed by file name alone, so a second shot of the same name would replace the first one's
    // uuid.
    photo[file.filename().string()] =
        scalar("SELECT photo_uuid FROM renditions WHERE kind = 'original' ORDER BY id DESC LIMIT 1");
    std::this_thread::sleep_for(2ms);  // distinct capture and arrival times
}

// Registers the request before turning the loop, so its completion is matched when it comes in. It
// checks that the request was accepted and finished, not with what status; the id is handed back
// so callers can assert on it.
uint64_t LibraryFixture::complete(uint64_t request) {
    EXPECT_NE(request, 0u);
    session->waitFor(request);
    EXPECT_TRUE(pumpUntil([&] { return !session->isAwaited(request); }));
    return request;
}

// A failed query is reported as a test failure with its error and then yields no rows, so the test
// goes on and its later checks see an empty result.
std::vector<Row> LibraryFixture::rows(const std::string& name, const std::vector<std::string>& arguments) {
    std::optional<std::vector<Row>> found = read.query(name, arguments);
    EXPECT_TRUE(found.has_value()) << name << ": " << read.lastError();
    EXPECT_TRUE(read.queries().count(name)) << name << " is not in the query file";
    return found.value_or(std::vector<Row>());
}

std::optional<Row> LibraryFixture::first(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<Row> found = rows(name, arguments);
    return found.empty() ? std::nullopt : std::optional(found[0]);
}

// A row without columns still adds "", which keeps one entry per row.
std::vector<std::string> LibraryFixture::firstColumn(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> column;
    for (const Row& row : rows(name, arguments))
        column.push_back(row.empty() ? "" : row[0]);
    return column;
}

// Writes over a connection of its own, beside the core's. sqlite3_exec runs the statements in turn
// and stops at the first that fails; those before it stay, unless the text opens a transaction
// itself.
void LibraryFixture::execute(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(session->databasePath().c_str(), &db), SQLITE_OK);
    // The core may be writing at that moment; this waits up to 5 seconds for its lock where SQLite
    // would otherwise report busy at once.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Goes to the database file at each call, so polling it in pumpUntil sees what the core has
// committed since.
std::string LibraryFixture::scalar(const std::string& sql) { return firstText(session->databasePath(), sql); }

}  // namespace tambri::test
