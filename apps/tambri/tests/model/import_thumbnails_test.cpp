// Thumbnails of the import page and the throttle of its looks, with a hand-driven scheduler over
// the real core: stored bytes shown at once, the missing ones asked for once per key and reading in
// one request per main-thread pass, never for unsupported objects or camera keys that are not
// handles; and changes faster than the wait making exactly one deferred look.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/commands.h"
#include "support/event_loop.h"
#include "support/fake_scheduler.h"
#include "support/import_fixture.h"

namespace tambri {
namespace {

using namespace std::chrono_literals;
using test::turnUntil;

class ImportThumbnails : public test::ImportFixture {
protected:
    // A folder of four JPEGs added, read and loaded; its keys by file name.
    std::string addFolder() {
        start(true, &clock);
        const std::string path = folder("Shots", 4);
        model->setMode(Mode::importing);
        panel->answer = path;
        model->addImportFolder();
        EXPECT_TRUE(scanned(path));
        return path;
    }
    std::string keyOf(const std::string& filename) {
        return sql("SELECT key FROM import_objects WHERE filename = '" + filename + "'");
    }
    // Changes an object as the core would: its source's listing grows and the object is marked
    // changed in it, so the model reads it again even when it had read the object already.
    void change(const std::string& key, const std::string& assignment) {
        write("UPDATE import_sources SET listing = listing + 1 WHERE source = "
              "(SELECT source FROM import_objects WHERE key = '" + key + "')");
        write("UPDATE import_objects SET " + assignment +
              ", changed = (SELECT listing FROM import_sources s WHERE s.source = import_objects.source) "
              "WHERE key = '" + key + "'");
    }
    // Runs the main thread's posted work (the thumbnail request, and refreshes the core asked for).
    void pass() { clock.runPosted(); }

    test::FakeScheduler clock;
};

TEST_F(ImportThumbnails, StoredBytesShowAndTheRestAreAskedOncePerKeyAndReading) {
    const std::string path = addFolder();
    const std::string stored = keyOf("IMG_1001.JPG"), second = keyOf("IMG_1002.JPG"), third = keyOf("IMG_1003.JPG"),
                      unsupported = keyOf("IMG_1004.JPG");
    requests->dropped.insert("RequestFileThumbnails");
    change(stored, "thumbnail = X'FFD8FFE000104A464946'");
    change(unsupported, "state = 'unsupported'");
    model->imports().inView = {stored, second, unsupported};
    model->refresh(false);
    ASSERT_EQ(model->imports().all().size(), 4u);
    EXPECT_EQ(model->imports().pictures().count(stored), 1u);
    model->lookForThumbnail(third);
    model->lookForThumbnail(second);  // already waiting
    EXPECT_EQ(requests->count("RequestFileThumbnails"), 0u);
    pass();
    ASSERT_EQ(requests->count("RequestFileThumbnails"), 1u);
    const test::SentRequest sent = requests->of("RequestFileThumbnails")[0];
    EXPECT_EQ(sent.source, path);
    EXPECT_EQ(sent.keys, (std::vector<std::string>{second, third}));

    // Asked already in this reading: never again, however often the page looks.
    model->lookForThumbnail(second);
    model->refresh(false);
    pass();
    EXPECT_EQ(requests->count("RequestFileThumbnails"), 1u);

    // A new reading asks again.
    const int64_t before = sourceRow(path)->scannedAt;
    Commands::scanFiles(path, false);
    ASSERT_TRUE(turnUntil([&] { return sourceRow(path)->scannedAt != before && sourceRow(path)->state == "done"; }));
    change(unsupported, "state = 'unsupported'");
    change(stored, "thumbnail = X'FFD8FFE000104A464946'");
    model->refresh(false);
    pass();
    ASSERT_EQ(requests->count("RequestFileThumbnails"), 2u);
    EXPECT_EQ(requests->of("RequestFileThumbnails")[1].keys, (std::vector<std::string>{second}));
}

TEST_F(ImportThumbnails, CameraKeysThatAreNotHandlesAreNeverSent) {
    start(false, &clock);
    requests->dropped.insert("ScanCard");
    requests->dropped.insert("RequestCardThumbnails");
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    model->setMode(Mode::importing);
    const std::string uuid = sql("SELECT uuid FROM cameras LIMIT 1");
    const std::string id = "camera:" + uuid;
    write("INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects, listing) "
          "VALUES ('" + id + "', 'camera', '" + uuid + "', '', 'done', 5, 3, 1)");
    for (const char* key : {"12", "abc", "4294967296"})
        write(std::string("INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, "
                          "byte_size, captured_at, width, height, state) VALUES ('") + id + "', '" + key + "', '" +
              uuid + "', '', 'DCIM/100', 'IMG_" + key + ".JPG', 14337, 100, 0, 0, 0, 'new')");
    model->openImport(QString::fromStdString(id));
    ASSERT_EQ(model->imports().all().size(), 3u);
    model->lookForThumbnail(std::string("abc"));
    model->lookForThumbnail(std::string("4294967296"));
    pass();
    EXPECT_EQ(requests->count("RequestCardThumbnails"), 0u);  // no handle: nothing, never "every thumbnail"
    model->lookForThumbnail(std::string("12"));
    pass();
    ASSERT_EQ(requests->count("RequestCardThumbnails"), 1u);
    EXPECT_EQ(requests->of("RequestCardThumbnails")[0].keys, (std::vector<std::string>{"12"}));
}

TEST_F(ImportThumbnails, ChangesFasterThanTheWaitMakeOneDeferredLook) {
    addFolder();
    model->refresh(false);
    const size_t looks = queries("import_sources");
    clock.advance(100ms);
    model->refresh(true);
    clock.advance(50ms);
    model->refresh(true);
    model->refresh(true);
    EXPECT_EQ(queries("import_sources"), looks);
    EXPECT_NEAR(clock.onlyTimerIn(), 0.3 - 0.15 + 0.02, 1e-6);
    ASSERT_TRUE(clock.runNextTimer());
    EXPECT_EQ(queries("import_sources"), looks + 1);
    EXPECT_FALSE(clock.runNextTimer());

    // Once the wait is over a change looks at once.
    clock.advance(400ms);
    model->refresh(true);
    EXPECT_EQ(queries("import_sources"), looks + 2);
    EXPECT_EQ(clock.timerCount(), 0u);
}

}  // namespace
}  // namespace tambri
