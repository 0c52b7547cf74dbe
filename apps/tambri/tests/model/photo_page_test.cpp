// The page of one photo on a real library from the virtual camera: opening with a walk, stepping
// past photos deleted meanwhile and stopping at the ends, closing back onto the row, a refresh
// closing the page of a deleted photo, and the half-second dwell that asks for a viewing copy.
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
#include "qz_generated.h"
#include "qzlib.h"
#include "support/jpeg_files.h"
#include "support/event_loop.h"
#include "support/library_reads.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::ensureApplication;
using test::turnPastTimers;
using test::turnUntil;

// Past the model's half-second dwell and its fifth-of-a-second holder poll, with room for a coarse
// timer's slack: a timer of this length started after theirs fires after them.
constexpr std::chrono::milliseconds kPastTheDwell{700};
constexpr std::chrono::milliseconds kPastThePoll{300};

// The display and holder-check requests sent, on their way to the core.
int displayRequests = 0;
int holderChecks = 0;
uint64_t countDisplayRequests(const void* bytes, size_t size) {
    const qz::RequestOp op = flatbuffers::GetRoot<qz::Request>(bytes)->op_type();
    if (op == qz::RequestOp::RequestDisplay)
        ++displayRequests;
    if (op == qz::RequestOp::CheckHolders)
        ++holderChecks;
    return qzSendRequest(bytes, size);
}



class PhotoPage : public testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
        displayRequests = 0;
        holderChecks = 0;
        previous = setRequestSender(countDisplayRequests);
    }
    void TearDown() override {
        model.reset();
        setRequestSender(previous);
    }
    // Starts the model with four photos shot, on the photos page; the walk is the page's list.
    void start(bool paired) {
        if (paired) {
            // Paired with the development server, which names no address here: the core's sync stays
            // off, and the tests write the server's answers into the library themselves.
            unsetenv("TAMBRI_DEV_SERVER");
            defaults.setText("library", "D/acc-1");
            fs::create_directories(temp / "data" / "D" / "acc-1");
            credentials.put("D/acc-1", Pairing::Stored{"token", "ana@example.com", "acc-1", "device-1"});
        }
        std::vector<std::string> shots;
        for (int i = 1; i <= 4; ++i) {
            const fs::path shot = temp / "shots" / ("IMG_000" + std::to_string(i) + ".JPG");
            ASSERT_TRUE(test::writeJpeg(shot));
            shots.push_back(shot.string());
        }
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials);
        model->start(true, shots);
        model->setMode(Mode::photos);
        ASSERT_TRUE(turnUntil([&] { return model->photos().shown().size() == 4; }));
        for (const PhotoRow& row : model->photos().shown())
            walk.push_back(row.uuid);
    }
    void remove(const std::string& uuid) {
        Commands::removeFromLibrary(uuid);
        ASSERT_TRUE(turnUntil([&] {
            return test::firstText(model->session().databasePath(),
                                   "SELECT deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'") == "1";
        }));
    }
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(model->session().databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }
    // The photos as another device's: neither original nor viewing copy on this computer, once
    // the copies made of the shots are all written.
    void keepOnlyThumbnails() {
        ASSERT_TRUE(turnUntil([&] {
            return test::firstText(model->session().databasePath(),
                                   "SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "4";
        }));
        sql("DELETE FROM renditions WHERE kind IN ('original', 'original-display')");
    }
    std::string open() const { return model->photoPage().detail() ? model->photoPage().detail()->uuid : ""; }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
    std::vector<std::string> walk;
    RequestSender previous = nullptr;
};

TEST_F(PhotoPage, StepsPastPhotosThatLeftAndStopsAtTheEnds) {
    start(false);
    const std::string a = walk[0], b = walk[1], c = walk[2], d = walk[3];
    model->openPhoto("no-such-photo", walk);
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    model->openPhoto(b, walk);
    EXPECT_EQ(model->photoOpen(), b);
    EXPECT_EQ(model->photoPage().position(), 1u);
    remove(c);
    model->stepPhoto(+1);
    EXPECT_EQ(model->photoOpen(), d);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), b);
    remove(d);
    model->stepPhoto(+1);
    EXPECT_EQ(model->photoOpen(), b);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), a);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), a);

    // The same photo shown again notifies nothing.
    QSignalSpy detail(&model->photoPage(), &PhotoPageModel::detailChanged);
    EXPECT_EQ(model->showPhoto(a), AppModel::Shown::shown);
    EXPECT_EQ(detail.count(), 0);

    // A photo not in the walk does not step.
    model->openPhoto(b, {a});
    model->stepPhoto(+1);
    model->stepPhoto(-1);
    EXPECT_EQ(model->photoOpen(), b);

    // Closing selects and reveals it on the photos page.
    model->closePhoto();
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    EXPECT_EQ(model->photos().focus().selected(), b);
    EXPECT_EQ(model->photos().focus().reveal(), b);
    EXPECT_TRUE(model->photoPage().walk().empty());

    // On the live page closing only closes.
    model->setMode(Mode::live);
    model->openPhoto(a, walk);
    model->closePhoto();
    EXPECT_EQ(model->photoOpen(), std::nullopt);
    EXPECT_EQ(model->photos().focus().selected(), b);

    // A refresh after the open photo was deleted closes its page.
    model->openPhoto(a, walk);
    Commands::removeFromLibrary(a);
    EXPECT_TRUE(turnUntil([&] { return !model->photoOpen().has_value(); }));
}

TEST_F(PhotoPage, ADwellOfHalfASecondAsksOnceForAMissingViewingCopy) {
    start(true);
    keepOnlyThumbnails();
    ASSERT_TRUE(model->account().has_value());
    model->photoPage().setAlways(true);
    EXPECT_EQ(defaults.storedFlag("photoAlwaysDisplay"), true);
    model->openPhoto(walk[0], walk);
    model->stepPhoto(+1);  // sooner than the dwell: nothing for the first
    // The first's dwell, begun before the second's, would have asked by the time the second's has.
    ASSERT_TRUE(turnUntil([&] { return model->asks().asked(walk[1]); }));
    EXPECT_EQ(displayRequests, 1);  // for the second only
    EXPECT_FALSE(model->asks().asked(walk[0]));
    model->stepPhoto(-1);
    model->stepPhoto(+1);  // back on the second at once: the first was left too soon, the second is on record
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);

    model->photoPage().setAlways(false);
    model->stepPhoto(+1);
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);
    model->photoPage().setAlways(true);
    model->showPhoto(*model->photoOpen());  // switching it on re-shows the photo
    ASSERT_TRUE(turnUntil([&] { return model->asks().asked(walk[2]); }));
    EXPECT_EQ(displayRequests, 2);
    EXPECT_TRUE(model->asks().asked(walk[2]));
}

TEST_F(PhotoPage, NoDwellWhenTheViewingCopyIsHere) {
    start(true);
    const std::optional<Session::AttachedCamera> camera = model->session().attachedCamera();
    ASSERT_TRUE(camera.has_value());
    const fs::path heif = temp / "shots" / "IMG_0005.HEIC";
    fs::copy_file(std::string(QZ_TEST_DATA_DIR) + "/photo.heic", heif);
    ASSERT_NE(tambriInjectPhoto(camera->device, heif.c_str()), 0u);
    std::string uuid;
    ASSERT_TRUE(turnUntil([&] {
        uuid = test::firstText(model->session().databasePath(),
                               "SELECT photo_uuid FROM renditions WHERE kind = 'original-display'");
        return !uuid.empty();
    }));
    model->photoPage().setAlways(true);
    model->openPhoto(uuid, {uuid});
    ASSERT_TRUE(model->photoPage().detail().has_value());
    EXPECT_TRUE(fs::is_regular_file(model->photoPage().detail()->displayPath));
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 0);
}

// With the original on this computer the viewing copy is made from it as the page opens: one
// request, no wait on record, no dwell, and none again once it is made.
TEST_F(PhotoPage, WithTheOriginalHereTheViewingCopyIsMadeAtOnce) {
    start(true);
    ASSERT_TRUE(turnUntil([&] {
        return test::firstText(model->session().databasePath(),
                               "SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "4";
    }));
    const std::string display = test::firstText(
        model->session().databasePath(),
        "SELECT path FROM renditions WHERE kind = 'original-display' AND photo_uuid = '" + walk[0] + "'");
    sql("DELETE FROM renditions WHERE kind = 'original-display' AND photo_uuid = '" + walk[0] + "'");
    fs::remove(display);
    model->photoPage().setAlways(true);
    model->openPhoto(walk[0], walk);
    EXPECT_EQ(displayRequests, 1);
    EXPECT_FALSE(model->asks().asked(walk[0]));
    ASSERT_TRUE(turnUntil([&] { return fs::is_regular_file(display); }));
    model->showPhoto(walk[0]);
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);
    EXPECT_FALSE(model->asks().asked(walk[0]));
}

// A photo whose files are away with the photo folder is not asked for: no copy could be kept there.
TEST_F(PhotoPage, NoDwellWhileThePhotoFolderIsMissing) {
    start(true);
    keepOnlyThumbnails();
    model->photoPage().setAlways(true);
    const fs::path folder = model->session().photoDir();
    fs::rename(folder, folder.string() + " (away)");
    ASSERT_TRUE(turnUntil([&] {
        model->refresh(false);
        return model->camera().folder() && model->camera().folder()->problem == PhotoFolderState::Problem::missing;
    }));
    model->openPhoto(walk[0], walk);
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 0);
    // Back: the dwell asks as ever, once, for the photo shown (its dwell may begin as soon as its
    // files are read back, before the camera's folder is read as taking files again).
    fs::rename(folder.string() + " (away)", folder);
    ASSERT_TRUE(turnUntil([&] {
        model->refresh(false);
        return model->asks().asked(walk[0]);
    }));
    ASSERT_TRUE(turnUntil([&] {
        model->refresh(false);
        return model->camera().folder() && model->camera().folder()->problem == PhotoFolderState::Problem::none;
    }));
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);
}

TEST_F(PhotoPage, NoDwellWhenUnpaired) {
    start(false);
    keepOnlyThumbnails();
    model->photoPage().setAlways(true);
    model->openPhoto(walk[0], walk);
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 0);
    model->askPhotoDisplay();  // on request it asks all the same
    EXPECT_EQ(displayRequests, 1);
}

// A library too busy to read is not a library without the photo: the page stays and nothing is
// "the only copy".
TEST_F(PhotoPage, AReadThatFailsIsNotAPhotoThatLeft) {
    start(false);
    model->openPhoto(walk[1], walk);
    const fs::path failing = temp / "failing.sql";
    std::ofstream(failing) << "-- name: photo_detail\nSELECT x FROM nowhere;\n-- name: photo_files\nSELECT x FROM nowhere;\n"
                              "-- name: photo_holders\nSELECT x FROM nowhere;\n";
    ASSERT_TRUE(model->read().open(model->session().databasePath(), failing.string()));
    model->refresh(false);
    EXPECT_EQ(model->photoOpen(), walk[1]);
    model->stepPhoto(+1);
    EXPECT_EQ(model->photoOpen(), walk[1]);
    EXPECT_EQ(model->showPhoto(walk[2]), AppModel::Shown::failed);
    EXPECT_EQ(model->holderAnswer(walk[1]), HolderAnswer::unchecked());
}

// No device could be asked: the question says so, not that a check failed.
TEST_F(PhotoPage, FreeingSpaceWhenUnpairedAsksAtOnce) {
    start(false);
    model->openPhoto(walk[0], walk);
    model->askFreeSpace(walk[0]);
    ASSERT_TRUE(model->confirmingFreeSpace().has_value());
    EXPECT_EQ(*model->confirmingFreeSpace(), (FreeSpaceAsk{walk[0], HolderAnswer::unpaired()}));
    EXPECT_EQ(model->property("confirmingFreeSpace").toMap()["answer"].toString(), "unpaired");
    EXPECT_EQ(holderChecks, 0);
    EXPECT_EQ(model->checkingHolders(), std::nullopt);
}

TEST_F(PhotoPage, FreeingSpaceAsksTheHoldersAndGivesUpInTime) {
    start(true);
    const std::string a = walk[0];
    model->openPhoto(a, walk);
    // The core records no check: unchecked at the first poll after 1.5 s.
    const auto asked = std::chrono::steady_clock::now();
    model->askFreeSpace(a);
    EXPECT_EQ(holderChecks, 1);
    EXPECT_EQ(model->checkingHolders(), a);
    model->askFreeSpace(walk[1]);  // a check runs: dropped
    EXPECT_EQ(holderChecks, 1);
    ASSERT_TRUE(turnUntil([&] { return model->confirmingFreeSpace().has_value(); }));
    EXPECT_GT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(model->confirmingFreeSpace()->answer, HolderAnswer::unchecked());
    EXPECT_EQ(model->checkingHolders(), std::nullopt);

    // Answered without failure: who else holds it, from the holder rows and the files on disk.
    sql("INSERT INTO photo_holders (photo_uuid, kind, position, device_id, name, live, is_you, last_seen_at) VALUES "
        "('" + a + "', 'original', 0, 'dev-a', 'A', 1, 0, 1), ('" + a + "', 'original', 1, 'me', 'This', 1, 1, 1), "
        "('" + a + "', 'original', 2, 'dev-a', 'A', 1, 0, 1);");
    model->setConfirmingFreeSpace(std::nullopt);
    model->askFreeSpace(a);
    sql("INSERT INTO holder_checks (photo_uuid, asked_at, answered_at, failed) VALUES ('" + a + "', 5, 6, 0);");
    ASSERT_TRUE(turnUntil([&] { return model->confirmingFreeSpace().has_value(); }));
    EXPECT_EQ(model->confirmingFreeSpace()->answer, HolderAnswer::elsewhere({"A"}));
    EXPECT_EQ(model->holderAnswer(walk[1]), HolderAnswer::lone());  // nobody else holds the other

    // Answered with a failure: unchecked.
    model->setConfirmingFreeSpace(std::nullopt);
    model->askFreeSpace(a);
    sql("UPDATE holder_checks SET asked_at = 7, answered_at = 8, failed = 1 WHERE photo_uuid = '" + a + "';");
    ASSERT_TRUE(turnUntil([&] { return model->confirmingFreeSpace().has_value(); }));
    EXPECT_EQ(model->confirmingFreeSpace()->answer, HolderAnswer::unchecked());

    // Leaving the photo page ends a check without a question.
    model->setConfirmingFreeSpace(std::nullopt);
    model->askFreeSpace(a);
    model->closePhoto();
    EXPECT_EQ(model->checkingHolders(), std::nullopt);
    ASSERT_TRUE(turnPastTimers(kPastThePoll));  // the poll under way ends at its turn
    EXPECT_FALSE(model->confirmingFreeSpace().has_value());

    // A photo whose original is not on this computer: nothing to be the only copy of.
    std::filesystem::remove(test::firstText(model->session().databasePath(),
                                            "SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" +
                                                walk[2] + "'"));
    EXPECT_EQ(model->holderAnswer(walk[2]), HolderAnswer::unchecked());
}

TEST_F(PhotoPage, FreeingSpaceWaitsLongerOnceTheCheckIsRecorded) {
    start(true);
    const std::string a = walk[0];
    model->openPhoto(a, walk);
    const auto asked = std::chrono::steady_clock::now();
    model->askFreeSpace(a);
    sql("INSERT INTO holder_checks (photo_uuid, asked_at, answered_at, failed) VALUES ('" + a + "', 5, 0, 0);");
    ASSERT_TRUE(turnUntil([&] { return model->confirmingFreeSpace().has_value(); }, std::chrono::seconds(15)));
    EXPECT_GT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(model->confirmingFreeSpace()->answer, HolderAnswer::unchecked());
}

TEST_F(PhotoPage, PlainKeysActOnThePageOnScreen) {
    start(false);
    const std::string a = walk[0];
    struct Case {
        const char* name;
        std::function<void()> before;
        uint16_t code;
        std::string characters;
        bool handled;
        std::function<void()> check;
    };
    const auto culled = [&](const std::string& uuid) {
        return test::firstText(model->session().databasePath(),
                               "SELECT culled_at != 0 FROM ratings WHERE photo_uuid = '" + uuid + "'") == "1";
    };
    const std::vector<Case> cases = {
        {"escape with settings and a photo open closes settings only",
         [&] {
             model->openPhoto(a, walk);
             model->showSettings();
         },
         53, "", true, [&] { EXPECT_FALSE(model->settingsOpen()); EXPECT_EQ(model->photoOpen(), a); }},
        {"3 rates the open photo", nullptr, 0, "3", true,
         [&] {
             EXPECT_TRUE(turnUntil([&] { return model->photoPage().detail() && model->photoPage().detail()->rating == 3; }));
         }},
        {"7 is no rating", nullptr, 0, "7", false, nullptr},
        {"X marks it", nullptr, 0, "X", true, [&] { EXPECT_TRUE(turnUntil([&] { return culled(a); })); }},
        {"x again unmarks it once the page shows the mark",
         [&] { EXPECT_TRUE(turnUntil([&] { return model->photoPage().detail()->culled; })); }, 0, "x", true,
         [&] { EXPECT_TRUE(turnUntil([&] { return !culled(a); })); }},
        {"escape closes the photo, selecting it", nullptr, 53, "", true,
         [&] {
             EXPECT_EQ(model->photoOpen(), std::nullopt);
             EXPECT_EQ(model->photos().focus().selected(), a);
         }},
        {"return with nothing selected", [&] { model->photos().focus().setSelected(std::nullopt); }, 36, "\r", false,
         nullptr},
        {"keypad enter with a selection opens it", [&] { model->photos().focus().setSelected(walk[1]); }, 76, "", true,
         [&] { EXPECT_EQ(model->photoOpen(), walk[1]); EXPECT_EQ(model->photoPage().walk(), walk); }},
        {"arrows on the photos page", [&] { model->closePhoto(); }, 125, "", true,
         [&] { EXPECT_EQ(model->photos().focus().selected(), walk[2]); }},
        {"transfers: down is handled", [&] { model->setMode(Mode::transfers); }, 125, "", true, nullptr},
        {"transfers: left is not", nullptr, 123, "", false, nullptr},
        {"live, nothing presented: digits pass", [&] { model->setMode(Mode::live); model->live().load({}, {}, false, 100); },
         0, "3", false, nullptr},
        {"camera page: nothing", [&] { model->setMode(Mode::camera); }, 0, "3", false, nullptr},
        {"import page: nothing", [&] { model->setMode(Mode::importing); }, 124, "", false, nullptr},
        {"pair page: nothing", [&] { model->setMode(Mode::pair); }, 53, "", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        EXPECT_EQ(model->key(c.code, c.characters), c.handled);
        if (c.check)
            c.check();
    }
    // The live page with a presented frame: digits rate it, x marks it.
    model->setMode(Mode::live);
    ASSERT_TRUE(turnUntil([&] { return model->live().presented().has_value(); }));
    const std::string presented = *model->live().presented();
    EXPECT_TRUE(model->key(0, "5"));
    EXPECT_TRUE(turnUntil([&] { return model->live().presentedFrame() && model->live().presentedFrame()->rating == 5; }));
    EXPECT_TRUE(model->key(0, "x"));
    EXPECT_TRUE(turnUntil([&] { return culled(presented); }));
    EXPECT_FALSE(model->key(53, ""));
}

// A preview card that rests on a photo counts as its page: the viewing copy of a photo whose
// original is here is made once the card has stayed on it for the dwell, and not for a photo the
// pointer only passed over.
TEST_F(PhotoPage, APreviewRestingOnAPhotoMakesItsViewingCopyHere) {
    start(false);
    ASSERT_TRUE(turnUntil([&] {
        return test::firstText(model->session().databasePath(),
                               "SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'") == "4";
    }));
    std::vector<std::string> displays;
    for (const std::string& uuid : {walk[0], walk[1]}) {
        displays.push_back(test::firstText(model->session().databasePath(),
                                           "SELECT path FROM renditions WHERE kind = 'original-display' AND photo_uuid = '" +
                                               uuid + "'"));
        sql("DELETE FROM renditions WHERE kind = 'original-display' AND photo_uuid = '" + uuid + "'");
        fs::remove(displays.back());
    }
    PreviewFocus& focus = model->photos().focus();
    focus.hover(QString::fromStdString(walk[1]), true);  // passed over
    focus.hover(QString::fromStdString(walk[1]), false);
    focus.select(QString::fromStdString(walk[0]));
    EXPECT_EQ(displayRequests, 0);  // not before the dwell
    ASSERT_TRUE(turnUntil([&] { return fs::is_regular_file(displays[0]); }));
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);
    EXPECT_FALSE(fs::exists(displays[1]));
    EXPECT_FALSE(model->asks().asked(walk[0]));  // made here: no other device is waited for
    // Resting on it again asks nothing more.
    focus.hover(QString::fromStdString(walk[0]), true);
    ASSERT_TRUE(turnPastTimers(kPastTheDwell));
    EXPECT_EQ(displayRequests, 1);
}

// A photo shot with the camera on its side reads upright wherever its size shows: the rows of the
// Photos page, its preview facts and its page; the library keeps the sides the file records.
TEST_F(PhotoPage, SizesReadUprightForEveryOrientation) {
    start(false);
    const std::optional<Session::AttachedCamera> camera = model->session().attachedCamera();
    ASSERT_TRUE(camera.has_value());
    const std::vector<std::pair<uint16_t, std::pair<int64_t, int64_t>>> cases = {
        {1, {96, 64}}, {3, {96, 64}}, {5, {64, 96}}, {6, {64, 96}}, {8, {64, 96}}};
    for (const auto& [orientation, upright] : cases) {
        SCOPED_TRACE(orientation);
        const std::string name = "TURN_" + std::to_string(orientation) + ".JPG";
        const fs::path shot = temp / "shots" / name;
        ASSERT_TRUE(test::writeJpeg(shot, 96, 64, orientation));
        ASSERT_NE(tambriInjectPhoto(camera->device, shot.c_str()), 0u);
        std::string uuid;
        ASSERT_TRUE(turnUntil([&] {
            uuid = test::firstText(model->session().databasePath(),
                                   "SELECT p.uuid FROM photos p JOIN renditions r ON r.photo_uuid = p.uuid "
                                   "AND r.kind = 'original-thumbnail' WHERE p.camera_filename = '" + name + "'");
            return !uuid.empty();
        }));
        EXPECT_EQ(test::firstText(model->session().databasePath(),
                                  "SELECT width || 'x' || height FROM photos WHERE uuid = '" + uuid + "'"),
                  "96x64");
        const std::optional<PhotoRow> row = [&]() -> std::optional<PhotoRow> {
            model->photos().reread();
            for (const PhotoRow& each : model->photos().shown())
                if (each.uuid == uuid)
                    return each;
            return std::nullopt;
        }();
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(std::make_pair(row->width, row->height), upright);
        const std::string sides = std::to_string(upright.first) + " \u00d7 " + std::to_string(upright.second);
        EXPECT_EQ(model->photos().previewFacts(QString::fromStdString(uuid)).value("dimensions").toString().toStdString(),
                  sides + " \u00b7 0.0 MP");
        model->openPhoto(uuid, {uuid});
        ASSERT_TRUE(model->photoPage().detail().has_value());
        EXPECT_EQ(std::make_pair(model->photoPage().detail()->width, model->photoPage().detail()->height), upright);
        model->closePhoto();
    }
}

}  // namespace
}  // namespace tambri
