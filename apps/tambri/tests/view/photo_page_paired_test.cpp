// The page of one photo paired for real: the library paired with the loopback account server through
// the development server letter, photos of another device pulled so only their thumbnails are here,
// and what the server does (lacking a file, holding an answer, stalling a download, naming holders)
// scripted on the server itself.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/formats.h"
#include "qzlib.h"
#include "support/virtual_cameras.h"
#include "support/account_server.h"
#include "support/dev_server.h"
#include "support/library_reads.h"
#include "support/photo_page_reads.h"
#include "support/remote_photos.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::devServer;
using test::samplePhoto;
using test::textOf;
using test::ViewHarness;

constexpr const char* kDevice = "0190f3a2-0000-7000-8000-00000000e047";
constexpr const char* kAlways = "Always get it when I open a photo";


class PhotoPagePaired : public testing::Test {
protected:
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        static int accounts = 0;
        run = ++accounts;
        account = "photo-acc-" + std::to_string(run);
        ASSERT_TRUE(devServer().running());
    }
    void TearDown() override {
        devServer().clearFaults();
        devServer().releaseHeldAnswers();
    }

    // Pairs the library with the server's account, waits for the relay and the camera, and starts
    // on the photos page.
    void start() {
        token = harness.startPaired(account, kDevice);
        ASSERT_FALSE(token.empty());
        model().setMode(Mode::photos);
        ASSERT_TRUE(ViewHarness::waitFor([&] { return (camera = sql("SELECT uuid FROM cameras LIMIT 1")) != ""; }));
        harness.settle();
    }
    AppModel& model() { return harness.model(); }
    std::string sql(const std::string& query) { return test::firstText(model().session().databasePath(), query); }

    // A photo of another device on the server with its thumbnail and, when asked, its original.
    std::string listPhoto(int number, bool original) {
        char uuid[64];
        // Its own uuids each run: the server keeps every request it was sent.
        std::snprintf(uuid, sizeof uuid, "0190f3a2-4747-7000-8000-%06d%06d", run, number);
        EXPECT_TRUE(test::putRemotePhoto(devServer(), account, camera, uuid, number, number, original));
        return uuid;
    }
    // Tells the library the account changed, as another device's upload would, and waits until the
    // listed photos are pulled: their thumbnails here and nothing more.
    void pull(const std::vector<std::string>& uuids) {
        notify();
        for (const std::string& uuid : uuids)
            EXPECT_TRUE(ViewHarness::waitFor([&] { return kinds(uuid) == "original-thumbnail"; })) << uuid;
    }
    // The server records a request before it holds its answer, so the answer may not be held yet:
    // released again at each look until what it brings has come.
    void releaseHeld() { devServer().releaseHeldAnswers(); }
    void notify() { EXPECT_TRUE(devServer().sendText(token, R"({"type":"changed"})")); }
    // The rendition kinds the library holds for a photo.
    std::string kinds(const std::string& uuid) {
        return sql("SELECT group_concat(kind, ',') FROM (SELECT kind FROM renditions WHERE photo_uuid = '" + uuid +
                   "' ORDER BY kind)");
    }
    // The virtual camera takes a sample photo; its uuid once its original and thumbnail are written.
    std::string shoot(const std::string& name) {
        const fs::path file = harness.home() / "shots" / name;
        fs::create_directories(file.parent_path());
        fs::copy_file(fs::path(TAMBRI_SAMPLES_DIR) / "SAMPLE_0001.JPG", file, fs::copy_options::overwrite_existing);
        tambriInjectPhoto(test::attachedDevice(model().session()), file.c_str());
        EXPECT_TRUE(ViewHarness::waitFor([&] {
            return sql("SELECT COUNT(*) FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE "
                       "p.camera_filename = '" + name + "' AND r.kind IN ('original', 'original-thumbnail')") == "2";
        }));
        return sql("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'");
    }
    void open(const std::string& uuid, const std::vector<std::string>& walk) {
        model().openPhoto(uuid, walk);
        harness.settle();
    }
    QQuickItem* item(const QString& name) { return harness.item(name); }

    std::string askBar() { return test::askBarLine(item("AskBar")); }
    std::string stagePath() { return item("PhotoStage")->property("stagePath").toString().toStdString(); }

    // The files card's line of the original, as fileLineText writes it.
    std::string originalLine() {
        QQuickItem* card = item("FilesCard");
        if (!card)
            return "<no card>";
        for (QQuickItem* entry : card->childItems())
            if (const std::string line = test::fileLineText(entry); line.starts_with("Original"))
                return line;
        return "<no original line>";
    }
    QQuickItem* transferButton() {
        for (QQuickItem* entry : item("FilesCard")->childItems())
            if (QQuickItem* found = ViewHarness::within(entry, "TransferOriginal"); found && found->isVisible())
                return found;
        return nullptr;
    }
    // Waits until the original's line reads so (the page redraws with the library).
    bool originalReads(const std::function<std::string()>& expected) {
        const bool read = ViewHarness::waitFor([&] {
            harness.settle();
            return originalLine() == expected();
        });
        EXPECT_TRUE(read) << originalLine() << "\n  wanted " << expected();
        return read;
    }

    ViewHarness harness;
    int run = 0;  // this test's number in the process
    std::string account;
    std::string token;
    std::string camera;  // the virtual camera's, which the listed photos name
};

// A pulled photo shows its thumbnail and offers the viewing copy; the click asks the server, which
// first lacks it, then serves it once it has it, and the stage changes to it.
TEST_F(PhotoPagePaired, TheViewingCopyComesFromTheServer) {
    start();
    const std::string a = listPhoto(1, true);
    pull({a});
    open(a, {a});
    EXPECT_EQ(askBar(), "Showing the thumbnail. | Get the viewing copy | " + std::string(kAlways));
    const std::string thumbnail = sql("SELECT path FROM renditions WHERE photo_uuid = '" + a + "'");
    EXPECT_EQ(stagePath(), thumbnail);

    // The server lacks it: the core asks for it and waits.
    const std::string route = "/photos/" + a + "/renditions/original-display";
    harness.click(ViewHarness::within(item("AskBar"), "AskButton"));
    ASSERT_TRUE(devServer().waitForRequestsTo(route, 1, std::chrono::seconds(10)));
    EXPECT_EQ(devServer().requestsTo(route).front().token, token);
    harness.settle();
    EXPECT_EQ(askBar(), "Getting the viewing copy\u2026 |  | " + std::string(kAlways));
    EXPECT_EQ(kinds(a), "original-thumbnail");

    // Another device uploads it; the server's answer to the next ask is held, then sent.
    devServer().putFile(account, a, "original-display", samplePhoto(2));
    devServer().addFault({.method = "GET", .path = route, .holdAnswer = true});
    notify();
    EXPECT_TRUE(devServer().waitForRequestsTo(route, 2, std::chrono::seconds(10)));
    harness.settle();
    EXPECT_EQ(askBar(), "Getting the viewing copy\u2026 |  | " + std::string(kAlways));
    EXPECT_EQ(stagePath(), thumbnail);
    harness.grab("photo-paired-server");
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        releaseHeld();
        return kinds(a) == "original-display,original-thumbnail";
    }));
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        harness.settle();
        return askBar() == "no bar";
    })) << askBar();
    EXPECT_EQ(stagePath(), sql("SELECT path FROM renditions WHERE photo_uuid = '" + a + "' AND kind = 'original-display'"));
    EXPECT_TRUE(fs::is_regular_file(stagePath()));
}

// The original's transfer state as the core makes it against the server: one the server lacks, one
// whose file cannot be written here, and one that arrives.
TEST_F(PhotoPagePaired, TheFilesCardFollowsTheOriginalsTransfer) {
    start();
    const std::string lacking = listPhoto(1, false), unwritable = listPhoto(2, true), arriving = listPhoto(3, true);
    const std::vector<std::string> walk = {lacking, unwritable, arriving};
    pull(walk);
    const std::string transferHere =
        " → Transfer the original here (Asks a device that holds it to send it. It arrives once one is online.)";
    const std::string away = "Original · JPG ·  · away · ";
    const auto where = [](const std::string& uuid) { return "photo_uuid = '" + uuid + "'"; };
    // Asks for the open photo's original and wakes the core, as a change on the account would.
    const auto transfer = [&] {
        QQuickItem* button = transferButton();
        ASSERT_NE(button, nullptr);
        harness.click(button);
        notify();
    };

    // Before any ask: not here, and the transfer is offered.
    open(lacking, walk);
    EXPECT_EQ(originalLine(), away + "Not on this computer" + transferHere);

    // The server lacks it and no device is asked: waiting, with no action.
    transfer();
    EXPECT_TRUE(devServer().waitForRequestsTo("/photos/" + lacking + "/download", 1, std::chrono::seconds(10)));
    originalReads([&] { return away + "Waiting for a device that holds it"; });

    // The file cannot be written where it belongs: failed, and the transfer offered again.
    open(unwritable, walk);
    const fs::path folder = fs::path(sql("SELECT path FROM renditions WHERE " + where(unwritable))).parent_path();
    fs::create_directories(folder / ("TB_009002-" + unwritable.substr(unwritable.size() - 12) + ".jpg"));
    transfer();
    originalReads([&] {
        return away + "Could not be kept → Transfer the original here (Asks again for the file the last try could not keep.)";
    });

    // Served whole: here, with its size, and shown in its folder.
    open(arriving, walk);
    transfer();
    originalReads([&] {
        return "Original · JPG · " + Formats::bytes(int64_t(samplePhoto(3).size())) +
               " · here · On this computer → Show in Folder (Opens its folder with the file selected.)";
    });
}

// Asking for the original here is followed like every change: one that can no longer be fetched
// (its files deleted on every device since the page was drawn) is refused, and the notice says why.
TEST_F(PhotoPagePaired, AnOriginalThatCanNoLongerBeFetchedIsRefusedWithItsReason) {
    start();
    const std::string gone = listPhoto(1, true);
    pull({gone});
    open(gone, {gone});
    QQuickItem* button = transferButton();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(tambriDeletePhotoFilesEverywhere(gone.c_str()), 0u);
    harness.click(button);  // before the page is drawn again
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return ViewHarness::seen(item("KeepingSheet")) &&
               textOf(item("KeepingTitle")) == "The original was not asked for";
    })) << textOf(item("KeepingTitle")).toStdString();
    EXPECT_EQ(textOf(item("KeepingText")),
              "The photo was deleted, or its files were deleted on every device: no original is left to ask for.");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM pull_wanted WHERE photo_uuid = '" + gone + "'"), "0");
    harness.settle();
    harness.grab("photo-paired-transfer-refused");
}

// Freeing space asks the server who else holds the original: checking while its answer is held,
// then the question says what the server answered.
TEST_F(PhotoPagePaired, FreeingSpaceAsksTheServerWhoHoldsTheOriginal) {
    start();
    const std::string laptop = "0190f3a2-0000-7000-8000-00000000e048";
    devServer().addDevice(account, "Laptop", laptop);
    struct Case {
        const char* name;
        bool heldElsewhere;
        QString answer;
        QString message;
    };
    const std::vector<Case> cases = {
        {"held on the laptop", true, "elsewhere",
         "The server lists the original on Laptop as well, and Transfer the original here brings it back from "
         "there.\n\nThe photo stays in the library."},
        {"held nowhere else", false, "lone",
         "This computer holds the only copy of the original: the server lists it on no other device. Freeing the "
         "space deletes it, and that cannot be undone.\n\nThe photo stays in the library."},
    };
    int shot = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string uuid = shoot("IMG_000" + std::to_string(++shot) + ".JPG");
        if (k.heldElsewhere)
            devServer().addHolder(account, uuid, "original", laptop);
        const std::string route = "/api/photos/" + uuid + "/holders";
        devServer().addFault({.method = "GET", .path = route, .holdAnswer = true});
        open(uuid, {uuid});
        harness.click(item("FreeSpaceAction"));
        EXPECT_EQ(model().checkingHolders(), uuid);
        EXPECT_TRUE(devServer().waitForRequestsTo(route, 1, std::chrono::seconds(10)));
        harness.settle();
        EXPECT_EQ(item("FreeSpaceAction")->property("consequence").toString(),
                  "Checking which other devices hold it\u2026");
        EXPECT_FALSE(model().confirmingFreeSpace().has_value());

        ASSERT_TRUE(ViewHarness::waitFor([&] {
            releaseHeld();
            return model().confirmingFreeSpace().has_value();
        }));
        harness.settle();
        EXPECT_FALSE(model().checkingHolders().has_value());
        QQuickItem* question = item("ConfirmFreeSpaceContent");
        ASSERT_TRUE(question && ViewHarness::seen(question));
        EXPECT_EQ(textOf(question->findChild<QObject*>("ConfirmMessage")), k.message);
        EXPECT_EQ(model().property("confirmingFreeSpace").toMap().value("answer").toString(), k.answer);
        model().setConfirmingFreeSpace(std::nullopt);
        devServer().clearFaults();
        harness.settle();
    }
}

// Paired, the delete question says that the account's other devices drop their copies too (an
// unpaired computer's says only that this computer's go: there are no others to tell).
TEST_F(PhotoPagePaired, TheDeleteQuestionSaysTheOtherDevicesDropTheirCopies) {
    ASSERT_NO_FATAL_FAILURE(start());
    model().setConfirmingDelete(std::vector<std::string>{"x"});
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        QQuickItem* content = item("ConfirmDeleteContent");
        return content && ViewHarness::seen(content);
    }));
    harness.settle();
    EXPECT_EQ(textOf(item("ConfirmDeleteContent")->findChild<QObject*>("ConfirmMessage")),
              "Every copy, on every device. No copy will exist anywhere afterwards, and this cannot be undone.\n\n"
              "The copies on this computer go now. Your other devices drop theirs the next time they sync.");
    harness.grab("confirm-delete-paired");
    model().setConfirmingDelete(std::nullopt);
}

}  // namespace
}  // namespace tambri
