// The application model started for real, headless: the core with the virtual camera and the read
// model in temp folders, Qt's event loop turning, photos given at start fed to the camera once its
// row is known, and the live page following the shoot. Start-up's failures and choices too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "support/event_loop.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ensureApplication;
using test::turnUntil;



using test::firstText;

class AppStart : public testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
    }
    Session::Places places() const { return {temp / "data", temp / "Pictures", temp / "resources"}; }
    fs::path shot(const std::string& name) const {
        const fs::path path = temp / "shots" / name;
        fs::create_directories(path.parent_path());
        if (!fs::exists(path))
            fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/photo.heic", path);
        return path;
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
};

TEST_F(AppStart, AShootFeedsTheLivePage) {
    AppModel model(places(), defaults, credentials);
    QSignalSpy looks(&model, &AppModel::lookStarted);
    model.start(true, {shot("IMG_0001.HEIC").string(), shot("IMG_0002.HEIC").string()});
    ASSERT_EQ(model.startupError(), "");
    EXPECT_EQ(model.mode(), Mode::pair);  // no pairing: the pair page
    model.setMode(Mode::live);
    LiveModel& live = model.live();
    const auto displaysHere = [&] {
        return live.frames().size() == 2 &&
               std::all_of(live.frames().begin(), live.frames().end(),
                           [](const LiveFrame& f) { return !f.displayPath.empty() && fs::exists(f.displayPath); });
    };
    ASSERT_TRUE(turnUntil(displaysHere));
    EXPECT_TRUE(model.pendingPhotos().empty());
    EXPECT_EQ(live.frames()[0].cameraFilename, "IMG_0002.HEIC");  // newest first
    EXPECT_EQ(live.presented(), live.frames()[0].uuid);
    EXPECT_GE(looks.count(), 1);

    const std::string newest = live.frames()[0].uuid;
    Commands::setRating(newest, 4);
    ASSERT_TRUE(turnUntil([&] { return !live.frames().empty() && live.frames()[0].rating == 4; }));

    // Holding the older frame, a third capture is counted.
    live.present(live.frames()[1].uuid);
    const std::optional<Session::AttachedCamera> camera = model.session().attachedCamera();
    ASSERT_TRUE(camera.has_value());
    ASSERT_NE(tambriInjectPhoto(camera->device, shot("IMG_0003.HEIC").c_str()), 0u);
    ASSERT_TRUE(turnUntil([&] { return live.newCaptures() == 1; }));
    EXPECT_EQ(live.activity(Scheduler::Clock::now(), 0), "1 new capture");
    EXPECT_FALSE(live.following());
}

// Quitting leaves the library as a plain close does, with no log or index beside it: the window's
// read-only connection lets the library go before the core closes it.
TEST_F(AppStart, AQuitLeavesNoLogBesideTheLibrary) {
    {
        AppModel model(places(), defaults, credentials);
        model.start(true, {shot("IMG_0001.HEIC").string()});
        ASSERT_EQ(model.startupError(), "");
        model.setMode(Mode::live);
        ASSERT_TRUE(turnUntil([&] { return model.live().frames().size() == 1; }));
        Commands::setRating(model.live().frames()[0].uuid, 3);
        ASSERT_TRUE(turnUntil([&] { return model.live().frames()[0].rating == 3; }));
    }
    std::vector<std::string> logs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp / "data"))
        if (entry.path().string().ends_with("-wal") || entry.path().string().ends_with("-shm"))
            logs.push_back(entry.path().string());
    EXPECT_EQ(logs, std::vector<std::string>{});
}

TEST_F(AppStart, WithoutAPairingThePairPageOpensAndTheStoredChoiceStays) {
    defaults.setInteger("selectedMode", 1);
    AppModel model(places(), defaults, credentials);
    EXPECT_EQ(model.mode(), Mode::photos);
    model.start(true, {});
    EXPECT_EQ(model.mode(), Mode::pair);
    EXPECT_EQ(defaults.integer("selectedMode"), 1);
    EXPECT_FALSE(model.account().has_value());
}

TEST_F(AppStart, ACoreThatWillNotOpenLeavesItsSentenceAndNoRefreshRuns) {
    AppModel model(Session::Places{std::nullopt, temp / "Pictures", temp / "resources"}, defaults, credentials);
    QSignalSpy looks(&model, &AppModel::lookStarted);
    model.start(true, {});
    EXPECT_EQ(model.startupError(), "could not find a place to keep the library");
    model.coreChanged();
    QCoreApplication::processEvents();
    model.refresh(false);
    EXPECT_FALSE(model.read().isOpen());
    EXPECT_EQ(model.syncState(), SyncState::off);
}

TEST_F(AppStart, AMissingQueryFileIsSaid) {
    fs::remove(temp / "resources" / "queries.sql");
    AppModel model(places(), defaults, credentials);
    model.start(true, {});
    EXPECT_EQ(model.startupError(), "queries.sql was not found in the app bundle");
}

// A start-up error takes the detail area, the settings' page with it: settings open then close,
// and do not open while the error holds.
TEST_F(AppStart, AStartUpErrorClosesTheSettingsAndKeepsThemShut) {
    fs::remove(temp / "resources" / "queries.sql");
    AppModel model(places(), defaults, credentials);
    model.showSettings();
    ASSERT_TRUE(model.settingsOpen());
    model.start(true, {});
    ASSERT_FALSE(model.startupError().empty());
    EXPECT_FALSE(model.settingsOpen());
    EXPECT_FALSE(model.settingsReachable());
    model.showSettings();
    EXPECT_FALSE(model.settingsOpen());
}

// Photos handed over while the library is not open are said by name, a few at most, the rest counted.
TEST_F(AppStart, PhotosNotTakenAreNamedAFewAtMost) {
    AppModel model(places(), defaults, credentials);
    EXPECT_EQ(model.property("photosNotTaken").toString(), "");
    model.refuseHandedPhotos({"/a/IMG_1.JPG", "/b/IMG_2.JPG"});
    EXPECT_EQ(model.property("photosNotTaken").toString(),
              "IMG_1.JPG and IMG_2.JPG were not taken, as the library is not open. Start Tambri with them again once "
              "the library opens.");
    model.refuseHandedPhotos({"/a/IMG_1.JPG", "/c/IMG_3.JPG", "/c/IMG_4.JPG", "/c/IMG_5.JPG"});
    EXPECT_EQ(model.property("photosNotTaken").toString(),
              "IMG_1.JPG, IMG_2.JPG, IMG_3.JPG and 2 more photos were not taken, as the library is not open. Start "
              "Tambri with them again once the library opens.");
}

TEST_F(AppStart, NoSessionAtStartClearsTheCurrentSessionOnce) {
    std::string database;
    {
        AppModel first(places(), defaults, credentials);
        first.start(true, {});
        const uint64_t opened = Commands::openSession("Studio", {});
        first.session().waitFor(opened);
        ASSERT_TRUE(turnUntil([&] { return !first.session().isAwaited(opened); }));
        database = first.session().databasePath();
    }
    EXPECT_NE(firstText(database, "SELECT session_uuid FROM device_settings"), "");
    defaults.setInteger("sessionAtStart", 1);
    AppModel second(places(), defaults, credentials);
    second.start(true, {});
    ASSERT_TRUE(turnUntil([&] { return firstText(database, "SELECT session_uuid FROM device_settings").empty(); }));
}

// The Photos page through the real core: every photo, filters, and a rating shown after a refresh.
TEST_F(AppStart, ThePhotosPageBrowsesTheLibrary) {
    AppModel model(places(), defaults, credentials);
    model.start(true, {shot("IMG_0001.HEIC").string(), shot("IMG_0002.HEIC").string()});
    model.setMode(Mode::photos);
    PhotosModel& photos = model.photos();
    ASSERT_TRUE(turnUntil([&] { return photos.shown().size() == 2; }));
    EXPECT_EQ(photos.total(), 2);
    EXPECT_EQ(photos.countText(), "2 photos");
    const std::string older = photos.shown()[1].uuid;
    Commands::setRating(older, 4);
    ASSERT_TRUE(turnUntil([&] { return photos.shown().size() == 2 && photos.shown()[1].rating == 4; }));
    photos.toggle(Pill::starred(3));
    EXPECT_EQ(photos.shown().size(), 1u);
    EXPECT_EQ(photos.countText(), "1 of 2 photos");
    photos.toggle(Pill::of(Pill::Kind::unrated));
    ASSERT_EQ(photos.shown().size(), 1u);
    EXPECT_NE(photos.shown()[0].uuid, older);
    photos.setOrder(PhotosModel::Order::oldest);
    photos.setPills({});
    photos.reread();
    EXPECT_EQ(photos.shown()[0].uuid, older);
}

// A busy library answers "failed": what the refresh feeds stays as it was, not emptied.
TEST_F(AppStart, ARefreshThatCannotReadKeepsWhatItShowed) {
    AppModel model(places(), defaults, credentials);
    model.start(true, {shot("IMG_0001.HEIC").string()});
    model.setMode(Mode::live);
    ASSERT_TRUE(turnUntil([&] { return model.live().frames().size() == 1; }));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(model.session().databasePath().c_str(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, 5000);
    ASSERT_EQ(sqlite3_exec(writer, "UPDATE library SET sync_state = 'on';", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    model.refresh(false);
    ASSERT_EQ(model.syncState(), SyncState::on);
    // Every query of the refresh now fails, as on a library too busy to read.
    const fs::path failing = temp / "failing.sql";
    std::ofstream(failing) << "-- name: device_settings\nSELECT x FROM nowhere;\n-- name: library\nSELECT x FROM nowhere;\n"
                              "-- name: live_frames\nSELECT x FROM nowhere;\n-- name: live_devices\nSELECT x FROM nowhere;\n";
    ASSERT_TRUE(model.read().open(model.session().databasePath(), failing.string()));
    model.refresh(false);
    EXPECT_EQ(model.syncState(), SyncState::on);
    EXPECT_EQ(model.live().frames().size(), 1u);
}

TEST_F(AppStart, ClosingSettingsClearsItsFilterAndJump) {
    AppModel model(places(), defaults, credentials);
    model.showSettings();
    model.settings().setNeedle("patience");
    model.settings().setJump("live");
    model.closeSettings();
    EXPECT_TRUE(model.settings().needle().isEmpty());
    EXPECT_TRUE(model.settings().jump().isEmpty());
    EXPECT_EQ(model.updates().stage(), UpdatesModel::Stage::unchecked);
    model.start(true, {});
    EXPECT_EQ(model.updates().stage(), UpdatesModel::Stage::notInstalled);
}

}  // namespace
}  // namespace tambri
