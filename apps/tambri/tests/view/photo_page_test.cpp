// The page of one photo over the real window, application model and core with the virtual camera:
// photos taken by the camera, a library paired through the development server letter with a token
// no server knows (so nothing syncs and the tests write what the server would into the library;
// photo_page_paired_test.cpp pairs with the loopback server for real),
// and the bar, the ask bar, the files card, the facts, the manage card and the tag line driven and
// read as a user does; "Show in Folder" against a fake file manager on a private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QTest>
#include <QQuickItem>
#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "link/event_bridge.h"
#include "model/formats.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "shell/show_in_folder.h"
#include "support/virtual_cameras.h"
#include "support/library_reads.h"
#include "support/photo_page_reads.h"
#include "support/private_bus.h"
#include "support/view_harness.h"

namespace tambri {

// org.freedesktop.FileManager1 as a fake on the private bus: keeps the URIs it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Calls append here, so the test sees each URI from each call, and an empty list means that
    // nobody asked.
    QStringList shown;

public slots:
    // The D-Bus call reaches this through the slots that the test exports with ExportAllSlots, so
    // it must stay a public slot with these argument types. The second argument of the interface
    // is accepted and ignored.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// The URLs the desktop services were asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Grows with each opened URL until a test clears it, so a test that checks a second opening
    // has to empty it first.
    QList<QUrl> opened;

public slots:
    // Found by its name as text in setUrlHandler, so renaming it or taking it out of the slots
    // breaks the handler at run time and not at compile time.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;

// Gives the item's own rectangle in scene coordinates, so items with different parents can be
// compared. A null item gives a null rectangle, which has no width and intersects nothing.
QRectF sceneRect(QQuickItem* item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// The display requests the views send, on their way to the core.
int displayRequests = 0;
// Stands in for the request sender: it reads the operation from the flatbuffer in place, counts
// display requests only, and hands the same bytes on, so the core still does the work and the
// sender's result is unchanged.
uint64_t countDisplayRequests(const void* bytes, size_t size) {
    if (flatbuffers::GetRoot<qz::Request>(bytes)->op_type() == qz::RequestOp::RequestDisplay)
        ++displayRequests;
    return qzSendRequest(bytes, size);
}

// Each test gets its own fixture and so its own harness. The usual order is start() for the
// photos, open() for the page, then askBar(), files() or fact() to read it. Where a test changes
// the library with write(), it calls open() or reread() before it reads the page again.
class PhotoPageView : public testing::Test {
protected:
    // The counter and the request sender outlive a single fixture, so both are set afresh here.
    // The setting goes in before start() brings up the window.
    void SetUp() override {
        harness.defaults().setInteger("sessionAtStart", 0);
        displayRequests = 0;
        previous = setRequestSender(countDisplayRequests);
    }
    // Puts the former sender back even after a failed assertion. It runs before the harness member
    // is destroyed, so requests sent during that destruction are no longer counted.
    void TearDown() override { setRequestSender(previous); }

    // Starts on the photos page, paired with the development server or not, and has the camera
    // take the photos; their uuids in the order taken.
    std::vector<std::string> start(bool paired, int count) {
        // The pairing must be stored before the harness starts, because the account is expected to
        // be there once the window is up; the check on account() further down confirms it.
        if (paired)
            harness.pair("D/acc-1", Pairing::Stored{"token", "ana@example.com", "acc-1", "device-1"});
        std::vector<std::string> uuids;
        if (!harness.start()) {
            // A fatal ASSERT needs a function that returns void, so failures are recorded and the
            // list is returned empty. The size check after start() in the tests then stops them.
            ADD_FAILURE() << "the window did not build";
            return uuids;
        }
        model().setMode(Mode::photos);
        // The camera attaches some time after the window is built, and its device number is needed
        // below to inject photos.
        if (!ViewHarness::waitFor([&] { return model().session().attachedCamera().has_value(); })) {
            ADD_FAILURE() << "no camera";
            return uuids;
        }
        EXPECT_EQ(model().account().has_value(), paired);
        const uint32_t device = test::attachedDevice(model().session());
        // Counts from 1, so the first file is IMG_0001.HEIC, the name that the tests spell out.
        // The single digit put after "IMG_000" keeps four-digit names up to 9 photos.
        for (int i = 1; i <= count; ++i) {
            // A HEIF photo, whose larger embedded picture becomes the viewing copy.
            const std::string name = "IMG_000" + std::to_string(i) + ".HEIC";
            const fs::path file = harness.home() / "shots" / name;
            fs::create_directories(file.parent_path());
            // Every photo is a copy of the same test picture under another name. The source is
            // found relative to this source file, so the test needs the source tree when it runs.
            fs::copy_file(fs::path(__FILE__).parent_path() / "../../../../lib/tests/data/photo.heic", file,
                          fs::copy_options::overwrite_existing);
            tambriInjectPhoto(device, file.c_str());
            // Taken once its viewing copy and thumbnail are written.
            EXPECT_TRUE(ViewHarness::waitFor([&] {
                // Both rows must exist, hence the text "2". Waiting inside the loop also finishes
                // each photo before the next is injected, which keeps the returned uuids in the
                // order taken.
                return sql("SELECT COUNT(*) FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE "
                           "p.camera_filename = '" + name + "' AND r.kind IN ('original-display', 'original-thumbnail')") == "2";
            }));
            uuids.push_back(sql("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'"));
        }
        return uuids;
    }
    AppModel& model() { return harness.model(); }
    // Reads the library file itself and not the model, so a test can tell what was written from
    // what the page shows. Results are text, which is why counts are compared with "1" or "2".
    std::string sql(const std::string& query) { return test::firstText(model().session().databasePath(), query); }
    // Changes the library behind the model's back; the page shows it after reread() or a new
    // open(). The ASSERT leaves only this helper, so the calling test goes on after a failed
    // statement.
    void write(const std::string& statement) {
        ASSERT_TRUE(test::writeLibrary(model().session().databasePath(), statement)) << statement;
    }
    // The path recorded in the library, which says nothing of whether the file is still there.
    // Tests that delete the row must read the path first.
    std::string path(const std::string& uuid, const std::string& kind) {
        return sql("SELECT path FROM renditions WHERE photo_uuid = '" + uuid + "' AND kind = '" + kind + "'");
    }
    // The walk is the list of photos that the step buttons move through. It need not contain the
    // photo itself, a case that the heading test uses.
    void open(const std::string& uuid, const std::vector<std::string>& walk) {
        model().openPhoto(uuid, walk);
        harness.settle();
    }
    // The open photo read again, as a library change would have it.
    void reread() {
        model().showOpenPhoto();
        harness.settle();
    }
    QQuickItem* item(const QString& name) { return harness.item(name); }
    // An item can exist and still be hidden, so this asks for both; a missing item counts as not
    // seen.
    bool seen(const QString& name) {
        QQuickItem* found = item(name);
        return found && ViewHarness::seen(found);
    }

    // The expectations read the line as sentence, button and check box with " | " between them. A
    // piece that is absent leaves its place empty, and a hidden bar reads "no bar".
    std::string askBar() { return test::askBarLine(item("AskBar")); }

    // The files card, one text per line as fileLineText writes it.
    std::vector<std::string> files() {
        // Entries without text are skipped, so the expected lists hold file lines only. Their
        // order is that of the card's child items, and the tests compare it too. A missing card
        // gives an empty list.
        std::vector<std::string> lines;
        QQuickItem* card = item("FilesCard");
        if (!card)
            return lines;
        for (QQuickItem* entry : card->childItems())
            if (std::string line = test::fileLineText(entry); !line.empty())
                lines.push_back(std::move(line));
        return lines;
    }
    // The fact must exist in the panel, since the result is used without a check. A fact that is
    // unknown is expected to be present with an empty value.
    QString fact(const char* name) { return ViewHarness::within(item("PhotoPanel"), name)->property("value").toString(); }

    ViewHarness harness;
    RequestSender previous = nullptr;
};

TEST_F(PhotoPageView, TheBarNamesThePhotoItsPlaceAndTheWayBack) {
    const std::vector<std::string> uuids = start(false, 3);
    ASSERT_EQ(uuids.size(), 3u);
    const std::string a = uuids[0], b = uuids[1], c = uuids[2];
    // The heading's name and sequence number, of the photo on show.
    const auto named = [&](const std::string& uuid) {
        // Checks first that the page holds the expected photo, so a heading that matches cannot
        // come from another one. The sequence number is read from the library and not from the
        // page.
        EXPECT_EQ(model().photoPage().detail()->uuid, uuid);
        return model().photoPage().detail()->storedName + " · seq " + sql("SELECT seqnum FROM photos WHERE uuid = '" + uuid + "'");
    };
    struct Case {
        const char* name;
        std::string open;
        std::vector<std::string> walk;
        std::string position;  // the heading's last piece, "" for none
        bool previous, next;
    };
    // The position is the photo's place in the walk counted from 1: b in {a, b, c} gives "2 of 3"
    // with both buttons enabled. In {a, c} b has no place, so the heading ends after the sequence
    // number and neither button has anywhere to go.
    const std::vector<Case> cases = {
        {"in the middle", b, uuids, " · 2 of 3", true, true},
        {"the first", a, uuids, " · 1 of 3", false, true},
        {"the last", c, uuids, " · 3 of 3", true, false},
        {"the only one", b, {b}, " · 1 of 1", false, false},
        {"outside its walk", b, {a, c}, "", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        open(k.open, k.walk);
        EXPECT_EQ(textOf(item("PhotoHeading")).toStdString(), named(k.open) + k.position);
        EXPECT_EQ(item("PhotoPrevious")->isEnabled(), k.previous);
        EXPECT_EQ(item("PhotoNext")->isEnabled(), k.next);
    }
    EXPECT_EQ(textOf(item("PhotoBack")), "\u2190  Photos");

    // The step buttons walk; the back button closes onto the row.
    open(a, uuids);
    harness.click(item("PhotoNext"));
    EXPECT_EQ(model().photoOpen(), b);
    // Lets the page take in the step before the next click, which has to land on the button as it
    // is for photo b.
    harness.settle();
    harness.click(item("PhotoPrevious"));
    EXPECT_EQ(model().photoOpen(), a);
    harness.settle();
    harness.click(item("PhotoBack"));
    EXPECT_EQ(model().photoOpen(), std::nullopt);
    // The steps went from a to b and back to a, so closing must leave a selected in the photos.
    EXPECT_EQ(model().photos().focus().selected(), a);

    // Opened from the Transfers page.
    model().setMode(Mode::transfers);
    // The same button now names the page that was in use when the photo was opened, in both its
    // text and its help.
    open(c, {c});
    EXPECT_EQ(textOf(item("PhotoBack")), "\u2190  Transfers");
    EXPECT_EQ(item("PhotoBack")->property("help").toString(), "Back to Transfers (Escape)");
}

TEST_F(PhotoPageView, TheAskBarSaysWhereTheViewingCopyIs) {
    const std::vector<std::string> uuids = start(false, 2);
    ASSERT_EQ(uuids.size(), 2u);
    open(uuids[0], uuids);
    EXPECT_EQ(askBar(), "no bar");  // the viewing copy is on disk
    EXPECT_TRUE(seen("PhotoStage"));
    // This pointer is used again after the photo is opened and read anew below, so the test also
    // relies on the stage keeping the same picture item.
    QQuickItem* picture = ViewHarness::within(item("PhotoStage"), "StagePicture");
    ASSERT_NE(picture, nullptr);
    // Comparing the painted colour with the file's shows that the picture was really drawn; a
    // correct path alone would not.
    EXPECT_TRUE(ViewHarness::near(ViewHarness::paintedColour(picture),
                                  ViewHarness::fileColour(path(uuids[0], "original-display"))));

    // No viewing copy at all, but the original here: no bar, and the copy is made from the original.
    const std::string display = path(uuids[0], "original-display");
    // The row and the file both go, so the copy has to be made anew. The path was saved beforehand
    // because path() finds nothing once the row is deleted.
    write("DELETE FROM renditions WHERE photo_uuid = '" + uuids[0] + "' AND kind = 'original-display';");
    fs::remove(display);
    // Forgets requests from the first opening, so that the count of 1 below belongs to this
    // opening alone.
    displayRequests = 0;
    open(uuids[0], uuids);
    EXPECT_EQ(askBar(), "no bar");
    EXPECT_EQ(displayRequests, 1);
    // The copy is made in the background. It is expected under the same path as before, and the
    // page learns of it through the reread that follows.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return path(uuids[0], "original-display") == display; }));
    reread();
    EXPECT_EQ(picture->property("path").toString().toStdString(), display);
    EXPECT_TRUE(ViewHarness::near(ViewHarness::paintedColour(picture), ViewHarness::fileColour(display)));
    EXPECT_EQ(askBar(), "no bar");

    // Its display path set, but the file deleted, and the original elsewhere: the bar, and no way
    // to ask unpaired.
    fs::remove(path(uuids[1], "original-display"));
    // Without the original on disk no copy can be made here, unlike in the step before. Both rows
    // stay in the library with paths that lead nowhere.
    fs::remove(path(uuids[1], "original"));
    open(uuids[1], uuids);
    // The two empty pieces at the end are the button and the check box, neither of which is
    // offered while unpaired.
    EXPECT_EQ(askBar(),
              "Showing the thumbnail \u2014 this computer is not paired, so no device can be asked for the viewing "
              "copy. |  | ");
    harness.grab("photo-unpaired");
}

TEST_F(PhotoPageView, PairedTheAskBarAsksWaitsAndTriesAgain) {
    const std::vector<std::string> uuids = start(true, 3);
    ASSERT_EQ(uuids.size(), 3u);
    const std::string a = uuids[0], b = uuids[1];
    // The third photo keeps its files and serves the first case, where no bar may appear even
    // though the computer is paired.
    for (const std::string& uuid : {a, b})  // as photos of another device: only the thumbnail here
        for (const char* kind : {"original-display", "original"})
            fs::remove(path(uuid, kind));
    const std::string always = "Always get it when I open a photo";
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string bar;
        const char* grab;
    };
    // The cases run as one story and depend on their order: the click needs the bar that the case
    // before it opened, and the later cases change the ask for the same photo a.
    const std::vector<Case> cases = {
        {"viewing copy on disk", [&] { open(uuids[2], uuids); }, "no bar", nullptr},
        {"no ask on record", [&] { open(a, uuids); }, "Showing the thumbnail. | Get the viewing copy | " + always,
         "photo-paired-ask"},
        {"after the click",
         [&] {
             harness.click(ViewHarness::within(item("AskBar"), "AskButton"));
             harness.settle();
             // Counted since SetUp, so 1 also shows that taking the photos and opening the two
             // pages sent no display request of their own.
             EXPECT_EQ(displayRequests, 1);
         },
         "Getting the viewing copy\u2026 |  | " + always, "photo-paired-waiting"},
        {"an ask older than the patience and a second",
         [&] {
             // Dates the ask back instead of sleeping: with a patience of 10 seconds, for example,
             // it would be 11 seconds old. The cast is needed because a duration in double seconds
             // does not convert to the clock's own duration by itself.
             model().asks().record(a, std::chrono::steady_clock::now() -
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(model().asks().patience + 1)));
             emit model().photoPage().changed();  // as the model announces at the expiry
             harness.settle();
         },
         "No device has served the viewing copy yet. | Try again | " + always, "photo-paired-slow"},
        {"an ask the model forgot",
         [&] {
             // With no ask on record the bar returns to its first wording, "Get the viewing copy",
             // and not to "Try again".
             model().asks().forgetAll();
             emit model().photoPage().changed();
             harness.settle();
         },
         "Showing the thumbnail. | Get the viewing copy | " + always, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.act();
        EXPECT_EQ(askBar(), k.bar);
        if (k.grab)
            harness.grab(k.grab);
    }

    // The check box stores the choice and shows the photo again, which asks by itself after the dwell.
    open(b, uuids);
    // The choice starts off, so merely opening b asks for nothing and the ask awaited below can be
    // put down to the check box.
    EXPECT_FALSE(model().photoPage().always());
    harness.click(ViewHarness::within(item("AskBar"), "AskAlways"));
    EXPECT_EQ(harness.defaults().storedFlag("photoAlwaysDisplay"), true);
    // The ask comes after a delay and not with the click, hence the wait.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return model().asks().asked(b); }));
    harness.settle();
    EXPECT_EQ(askBar(), "Getting the viewing copy\u2026 |  | " + always);
    EXPECT_TRUE(ViewHarness::within(item("AskBar"), "AskAlways")->property("checked").toBool());
    // The second click must undo both the stored flag and the tick.
    harness.click(ViewHarness::within(item("AskBar"), "AskAlways"));
    EXPECT_EQ(harness.defaults().storedFlag("photoAlwaysDisplay"), false);
    EXPECT_FALSE(ViewHarness::within(item("AskBar"), "AskAlways")->property("checked").toBool());
}

TEST_F(PhotoPageView, TheFilesCardListsWhatIsHereAndWhatCanCome) {
    const std::vector<std::string> uuids = start(true, 1);
    ASSERT_EQ(uuids.size(), 1u);
    const std::string a = uuids[0];
    open(a, uuids);
    // Read now, because the cases below delete these rows and the original's size is needed again
    // when its row is put back.
    const std::string originalSize = sql("SELECT byte_size FROM renditions WHERE photo_uuid = '" + a + "' AND kind = 'original'");
    const std::string displaySize = sql("SELECT byte_size FROM renditions WHERE photo_uuid = '" + a + "' AND kind = 'original-display'");
    // Uses the application's own formatting, so the expected text follows the size of the test
    // picture and needs no fixed number.
    const auto bytes = [](const std::string& count) { return Formats::bytes(std::stoll(count)); };
    const std::string original = "Original · HEIC · " + bytes(originalSize);
    const std::string viewing = "Viewing copy · " + bytes(displaySize);
    const std::string showInFolder = " → Show in Folder (Opens its folder with the file selected.)";
    // With both files here only the original's line offers an action; the viewing copy's line ends
    // after its place.
    EXPECT_EQ(files(), (std::vector<std::string>{original + " · here · On this computer" + showInFolder,
                                                 viewing + " · here · On this computer"}));
    harness.grab("photo-panel-all-here");
    const QSize before = harness.window()->size();
    // One wide and one small window, since the facts may sit beside the cull mark or below it
    // depending on the room.
    for (const QSize size : {QSize(1280, 820), QSize(860, 560)}) {
        harness.window()->resize(size);
        harness.settle();
        harness.grab("photo-page-" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // The line under the picture overlaps nothing: the facts beside the cull mark or below it.
        QQuickItem* stage = item("PhotoStage");
        const QRectF facts = sceneRect(ViewHarness::within(stage, "StageFacts"));
        // A missing or collapsed item would intersect nothing and pass the overlap checks below,
        // so the facts must first have a real width.
        EXPECT_GT(facts.width(), 100) << size.width();
        for (const char* beside : {"StageName", "StageStars", "StageMark"})
            EXPECT_FALSE(facts.intersects(sceneRect(ViewHarness::within(stage, beside)))) << beside << " at " << size.width();
        EXPECT_TRUE(sceneRect(stage).contains(facts)) << size.width();
    }
    // Back to the former size, so that the pictures grabbed later in this test are not taken in
    // the small window.
    harness.window()->resize(before);
    harness.settle();

    const std::string where = "photo_uuid = '" + a + "'";
    // The row put into pull_wanted below names the camera by uuid, while the photo refers to it by
    // id.
    const std::string camera = sql("SELECT c.uuid FROM photos p JOIN cameras c ON c.id = p.camera_id WHERE p.uuid = '" + a + "'");
    // Stops before the last three values, which the case adds: "'failed', 1, 1);" gives the
    // outcome, the attempts and the time of the last one.
    const std::string wanted = "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, "
                               "captured_at, outcome, attempts, last_attempt_at) VALUES ('" + a + "', '" + camera +
                               "', 'x.jpg', 'IMG_0001.HEIC', 1, ";
    // Also left open, for bytes done, bytes total and start time. With 1500000 and 4200000 the
    // card says "1.5 MB of 4.2 MB"; with a total of 0 it gives the first figure alone.
    const std::string downloading = "INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, "
                                    "started_at) VALUES ('" + a + "', 'original', 'down', 'active', ";
    struct Case {
        const char* name;
        std::string statement;
        std::vector<std::string> lines;
        const char* grab = nullptr;
    };
    const std::string transferHere =
        " → Transfer the original here (Asks a device that holds it to send it. It arrives once one is online.)";
    const std::string transferAgain = " → Transfer the original here (Asks again for the file the last try could not keep.)";
    // Each statement works on what the earlier ones left, so the order matters. In "gone" the
    // waiting row is still there and the deletion takes precedence over it. The viewing copy's
    // line comes first while only that file is here, and the original's comes first again when
    // both are missing. The double space in the lines is the empty size.
    const std::vector<Case> cases = {
        {"only the viewing copy and the thumbnail",
         "DELETE FROM renditions WHERE " + where + " AND kind = 'original';",
         {viewing + " · here · On this computer", "Original · HEIC ·  · away · Not on this computer" + transferHere}},
        {"downloading with a known total", downloading + "1500000, 4200000, 1);",
         {viewing + " · here · On this computer",
          "Original · HEIC ·  · away · Coming to this computer · 1.5 MB of 4.2 MB"}, "photo-panel-downloading"},
        {"downloading without a total", "UPDATE transfers SET bytes_total = 0 WHERE " + where + ";",
         {viewing + " · here · On this computer", "Original · HEIC ·  · away · Coming to this computer · 1.5 MB"}},
        {"failed", "DELETE FROM transfers WHERE " + where + "; " + wanted + "'failed', 1, 1);",
         {viewing + " · here · On this computer", "Original · HEIC ·  · away · Could not be kept" + transferAgain}},
        {"waiting", "UPDATE pull_wanted SET outcome = 'waiting' WHERE " + where + ";",
         {viewing + " · here · On this computer", "Original · HEIC ·  · away · Waiting for a device that holds it"}},
        {"gone", "UPDATE photos SET files_deleted_at = 5 WHERE uuid = '" + a + "';",
         {viewing + " · here · On this computer", "Original · HEIC ·  · away · Deleted from every device"}},
        {"no file rows at all",
         "UPDATE photos SET files_deleted_at = 0 WHERE uuid = '" + a + "'; DELETE FROM pull_wanted WHERE " + where +
             "; DELETE FROM renditions WHERE " + where + ";",
         {"Original · HEIC ·  · away · Not on this computer" + transferHere,
          "Viewing copy ·  · away · Not on this computer"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write(k.statement);
        // The statement went past the model, so the card would keep its old lines without this.
        reread();
        EXPECT_EQ(files(), k.lines);
        if (k.grab)
            harness.grab(k.grab);
    }
    // An original here without a viewing copy: shown, the photo has one made from it.
    write("INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('" + a + "', 'original', " + originalSize +
          ", '" + harness.home().path().string() + "/shots/IMG_0001.HEIC'), ('" + a +
          "', 'original-thumbnail', 10, '/nowhere/thumbnail.jpg');");
    reread();
    // The reread above is what sets off the making of the viewing copy, and its row appears some
    // time later. A second reread then brings it into the card.
    ASSERT_TRUE(ViewHarness::waitFor(
        [&] { return sql("SELECT COUNT(*) FROM renditions WHERE " + where + " AND kind = 'original-display'") == "1"; }));
    reread();
    // The size is read again because the new copy need not have as many bytes as the one deleted
    // earlier.
    const std::string made =
        "Viewing copy · " + bytes(sql("SELECT byte_size FROM renditions WHERE " + where + " AND kind = 'original-display'"));
    EXPECT_EQ(files(), (std::vector<std::string>{original + " · here · On this computer" + showInFolder,
                                                 made + " · here · On this computer"}));
    // The row stays but its path leads nowhere. The line therefore keeps its size, in contrast to
    // the cases without a row, while the file counts as away and no action is offered.
    write("UPDATE renditions SET path = '/nowhere/IMG_0001.HEIC' WHERE " + where + " AND kind = 'original';");
    reread();
    EXPECT_EQ(files(), (std::vector<std::string>{original + " · away · Not on this computer",
                                                 made + " · here · On this computer"}));
    // The deleted original's dot is in the tertiary colour.
    QQuickItem* dot = ViewHarness::within(item("FilesCard"), "FileDot");
    ASSERT_NE(dot, nullptr);
    // Checks only that the dot is not the theme's green; the exact colour is left open.
    EXPECT_NE(dot->property("color").value<QColor>(), harness.app().theme().property("green").value<QColor>());
}

TEST_F(PhotoPageView, UnpairedNoTransferIsOffered) {
    const std::vector<std::string> uuids = start(false, 1);
    ASSERT_EQ(uuids.size(), 1u);
    // Done before the page is opened, so no reread is needed.
    write("DELETE FROM renditions WHERE photo_uuid = '" + uuids[0] + "' AND kind = 'original';");
    open(uuids[0], uuids);
    const std::vector<std::string> lines = files();
    ASSERT_EQ(lines.size(), 2u);
    // The same state offers "Transfer the original here" when paired; here the line must end
    // without an arrow and an action.
    EXPECT_EQ(lines[1], "Original · HEIC ·  · away · Not on this computer");
}

// Unpaired, freeing space asks no device and says so: the action promises no copy on other
// devices, and its question says that none could be asked, not that a check failed.
TEST_F(PhotoPageView, FreeingSpaceUnpairedSaysNoDeviceCouldBeAsked) {
    const std::vector<std::string> uuids = start(false, 1);
    ASSERT_EQ(uuids.size(), 1u);
    open(uuids[0], uuids);
    ASSERT_TRUE(seen("FreeSpaceAction"));
    EXPECT_EQ(item("FreeSpaceAction")->property("consequence").toString(),
              "Deletes this computer's copies of its files. The photo stays in the library.");
    harness.click(item("FreeSpaceAction"));
    // The question is not expected at once after the click but waited for, and the settle after it
    // lets the dialog be built before its texts are read.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return model().confirmingFreeSpace().has_value(); }));
    harness.settle();
    QQuickItem* question = item("ConfirmFreeSpaceContent");
    ASSERT_TRUE(question && ViewHarness::seen(question));
    EXPECT_EQ(textOf(question->findChild<QObject*>("ConfirmMessage")),
              "This computer is not paired, so no other device can be asked whether it holds the original. If none "
              "does, this deletes the only copy, and that cannot be undone.\n\nThe photo stays in the library.");
    EXPECT_EQ(textOf(question->findChild<QObject*>("ConfirmButton")), "Free up space anyway");
    harness.grab("photo-page-free-space-unpaired");
    harness.click(question->findChild<QQuickItem*>("CancelButton"));
    harness.settle();
    // Cancelling must clear the model's state and not merely hide the dialog.
    EXPECT_FALSE(model().confirmingFreeSpace().has_value());
}

TEST_F(PhotoPageView, FactsAndTheManageCard) {
    const std::vector<std::string> uuids = start(true, 2);
    ASSERT_EQ(uuids.size(), 2u);
    const std::string a = uuids[0];
    // Round numbers that make the result easy to check: 6000 × 4000 is 24,000,000 pixels, shown as
    // 24.0 MP.
    write("UPDATE photos SET width = 6000, height = 4000 WHERE uuid = '" + a + "';");
    open(a, uuids);
    EXPECT_EQ(fact("FactDimensions"), "6000 × 4000 · 24.0 MP");
    EXPECT_EQ(fact("FactOriginalName"), "IMG_0001.HEIC");
    EXPECT_EQ(fact("FactUuid").toStdString(), a);
    EXPECT_FALSE(fact("FactImportedAt").isEmpty());
    EXPECT_TRUE(seen("FreeSpaceAction"));

    struct Case {
        const char* name;
        std::string statement;
        const char* factName;
        QString value;
    };
    // Zero stands for unknown in both columns and must give an empty fact. In the second case the
    // height is still 4000, so one missing side is enough to drop the dimensions.
    const std::vector<Case> cases = {
        {"no capture time", "UPDATE photos SET captured_at = 0 WHERE uuid = '" + a + "';", "FactCapturedAt", ""},
        {"no width", "UPDATE photos SET width = 0 WHERE uuid = '" + a + "';", "FactDimensions", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write(k.statement);
        reread();
        EXPECT_EQ(fact(k.factName), k.value);
    }

    // Freeing space: its consequence while the holders are asked; absent with only the viewing copy
    // and the thumbnail here.
    harness.click(item("FreeSpaceAction"));
    // Checked before anything settles: the click itself must mark the photo as being checked, and
    // the wording below depends on that state.
    EXPECT_EQ(model().checkingHolders(), a);
    harness.settle();
    EXPECT_EQ(ViewHarness::within(item("FreeSpaceAction"), "ActionName")->property("text").toString(),
              "Free up space on this computer");
    EXPECT_EQ(item("FreeSpaceAction")->property("consequence").toString(), "Checking which other devices hold it\u2026");
    // The check has to end before the question is cleared, or its answer could bring the question
    // up during the steps that follow.
    EXPECT_TRUE(ViewHarness::waitFor([&] { return !model().checkingHolders(); }));
    model().setConfirmingFreeSpace(std::nullopt);
    write("DELETE FROM renditions WHERE photo_uuid = '" + a + "' AND kind = 'original';");
    reread();
    EXPECT_FALSE(seen("FreeSpaceAction"));

    // Delete asks about that one photo; remove asks, and the confirmation takes the photo out.
    harness.click(item("DeleteAction"));
    // Fatal, because the next line reads the value.
    ASSERT_TRUE(model().confirmingDelete().has_value());
    EXPECT_EQ(*model().confirmingDelete(), std::vector<std::string>{a});
    // Withdraws the question so that nothing is deleted and the next click goes to the remove
    // action.
    model().setConfirmingDelete(std::nullopt);
    harness.settle();
    harness.click(item("RemoveAction"));
    EXPECT_EQ(model().confirmingRemove(), a);
    // Confirms through the model and not through the dialog's button. The photo's row stays in the
    // library with deleted_at set, which is what the query looks for.
    model().removeConfirmed();
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return sql("SELECT deleted_at != 0 FROM photos WHERE uuid = '" + a + "'") == "1";
    }));
}

TEST_F(PhotoPageView, TheSessionWordingWithAndWithoutANumber) {
    const std::vector<std::string> uuids = start(false, 1);
    ASSERT_EQ(uuids.size(), 1u);
    const std::string a = uuids[0];
    open(a, uuids);
    // The cases build on one session row. Number 0 means no number, so the name stands alone; with
    // the name empty too the session reads "none"; with number 4 and a name it becomes "#4
    // Studio".
    const std::vector<std::pair<std::string, QString>> cases = {
        {"DELETE FROM photo_sessions WHERE photo_uuid = '" + a + "';", "none"},
        {"INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s-0', 0, 'Loose', '', 1); "
         "INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('" + a + "', 's-0', 1);", "Loose"},
        {"UPDATE capture_sessions SET name = '' WHERE uuid = 's-0';", "none"},
        {"UPDATE capture_sessions SET number = 4, name = 'Studio' WHERE uuid = 's-0';", "#4 Studio"},
    };
    for (const auto& [statement, said] : cases) {
        SCOPED_TRACE(statement);
        write(statement);
        reread();
        EXPECT_EQ(fact("FactSession"), said);
    }
}

TEST_F(PhotoPageView, TagsPutOnAndTakenOffInTheLineArriveFromTheLibrary) {
    const std::vector<std::string> uuids = start(false, 1);
    ASSERT_EQ(uuids.size(), 1u);
    const std::string a = uuids[0];
    open(a, uuids);
    QQuickItem* line = item("PhotoTagsLine");
    ASSERT_NE(line, nullptr);
    QQuickItem* field = ViewHarness::within(line, "AddTag");
    ASSERT_NE(field, nullptr);
    // Opening the page must not put the cursor in the tag field, or the page's keys would be typed
    // into it.
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_EQ(textOf(field), "");
    harness.click(field);
    for (const char c : std::string("portrait"))
        QTest::keyClick(field->window(), c);
    QTest::keyClick(field->window(), Qt::Key_Return);
    // The tag is looked for in the photo's detail, which shows that it went into the library and
    // came back. The detail is tested first because it may be absent while it is read again.
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return model().photoPage().detail() && model().photoPage().detail()->tags == std::vector<std::string>{"portrait"};
    }));
    harness.settle();
    // A tag's chip is named "tag-" followed by the tag, which is how it is found here and found
    // gone at the end.
    QQuickItem* chip = ViewHarness::within(line, "tag-portrait");
    ASSERT_NE(chip, nullptr);
    harness.click(ViewHarness::within(chip, "PillCross"));
    EXPECT_TRUE(ViewHarness::waitFor([&] { return model().photoPage().detail()->tags.empty(); }));
    harness.settle();
    EXPECT_EQ(ViewHarness::within(line, "tag-portrait"), nullptr);
}

// After a tag put on with Return, a click on the picture gives the keys back to the page: Right
// steps to the next photo and Escape goes back.
TEST_F(PhotoPageView, AClickOnThePictureAfterATagGivesThePageItsKeys) {
    const std::vector<std::string> uuids = start(false, 2);
    ASSERT_EQ(uuids.size(), 2u);
    open(uuids[0], uuids);
    QQuickItem* field = ViewHarness::within(item("PhotoTagsLine"), "AddTag");
    ASSERT_NE(field, nullptr);
    harness.click(field);
    // The keys go to the window, which passes them to the item with the focus. This makes the
    // later Right and Escape a true test of where the focus is.
    for (const char c : std::string("portrait"))
        QTest::keyClick(harness.window(), c);
    QTest::keyClick(harness.window(), Qt::Key_Return);
    EXPECT_TRUE(ViewHarness::waitFor([&] {
        return model().photoPage().detail() && model().photoPage().detail()->tags == std::vector<std::string>{"portrait"};
    }));
    EXPECT_TRUE(field->hasActiveFocus());  // ready for the next tag
    harness.click(item("PhotoStage"));
    // In a text field Right would only move the cursor, so reaching the second photo shows that
    // the field gave up the focus.
    QTest::keyClick(harness.window(), Qt::Key_Right);
    EXPECT_EQ(model().photoOpen(), std::optional<std::string>(uuids[1]));
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    EXPECT_EQ(model().photoOpen(), std::nullopt);
}

// "Show in Folder" over a private session bus: a file manager that answers gets the file's URI;
// with none, or no bus at all, the folder goes to the desktop services.
class ShowInFolder : public testing::Test {
protected:
    // The URL handler holds for the whole process: from here on file URLs go to the catcher and no
    // real file manager opens. If the bus does not start, the fatal failure keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        QDesktopServices::setUrlHandler("file", &catcher, "open");
    }
    // The handler must go before the catcher it points to is destroyed. Qt keeps bus connections
    // by name, so without the disconnects the next test would get the old connection back under
    // the same name instead of one to its own bus.
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("file");
        QDBusConnection::disconnectFromBus("files");
        QDBusConnection::disconnectFromBus("asker");
    }

    // Declared first and so destroyed last, after the catcher and the owner.
    test::PrivateBus bus;
    UrlCatcher catcher;
    QObject owner;
};

TEST_F(ShowInFolder, AFileManagerOnTheBusGetsTheFile) {
    FakeFileManager fake;
    // The fake and the asker use separate named connections, so the call really crosses the bus as
    // it would between two programs.
    QDBusConnection files = QDBusConnection::connectToBus(bus.address(), "files");
    // The well-known name and the object path must both be registered before the call is made, or
    // it would find nobody to answer.
    ASSERT_TRUE(files.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(files.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportAllSlots));
    showInFolder("/photos/CAM_1/TB_000001 a.jpg", QDBusConnection::connectToBus(bus.address(), "asker"), &owner);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !fake.shown.isEmpty(); }, std::chrono::seconds(5)));
    // The space in the file name must arrive as %20, since the interface takes URIs and not paths.
    // The exact list also shows that the file was asked for once.
    EXPECT_EQ(fake.shown, QStringList{"file:///photos/CAM_1/TB_000001%20a.jpg"});
    // A file manager that answered must not be followed by the folder opening as well.
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(ShowInFolder, WithoutOneTheFolderOpens) {
    showInFolder("/photos/CAM_1/TB_000001.jpg", QDBusConnection::connectToBus(bus.address(), "asker"), &owner);
    // The bus works but nobody owns the file manager's name. That answer comes back later, so the
    // opening is waited for.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !catcher.opened.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile("/photos/CAM_1")});

    // Leaves only the second opening in the list for the exact comparison below.
    catcher.opened.clear();
    showInFolder("/photos/CAM_2/TB_000002.jpg", QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none"),
                 &owner);
    // No wait here: without a connection there is no answer to wait for, and the folder must be
    // open by the time the call returns.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile("/photos/CAM_2")});
    // TearDown does not know this name, so the connection is dropped here.
    QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace tambri

#include "photo_page_test.moc"
