// Confirmations and notices over the real window and core: what each dialog says, what only its
// confirming button sends, the session question, the unplugged report and the report of photos
// lost; with grabs.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "support/event_messages.h"
#include "support/library_reads.h"
#include "support/view_harness.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


// The session requests the views send, on their way to the core.
std::vector<std::string> currentSessionsSent;
// Stands between the views and the core: it notes each request that sets the current session, then
// passes every request on and returns the core's own answer, so the program runs as it would
// without it.
uint64_t recordSessions(const void* bytes, size_t size) {
    // The op_as_ accessor gives null for a request of another kind, so those are only passed on. A
    // request without a uuid is noted as an empty string, so choosing no session still counts as
    // one request sent.
    if (const auto* current = flatbuffers::GetRoot<qz::Request>(bytes)->op_as_SetCurrentSession())
        currentSessionsSent.push_back(current->uuid() ? current->uuid()->str() : "");
    return qzSendRequest(bytes, size);
}

// The tests put a question to the model or unplug the virtual camera, read the dialog or sheet
// from the window, and check the outcome in the library's database. Expected changes are waited
// for, since the core does its work in its own time.
class Notices : public testing::Test {
protected:
    void SetUp() override {
        // The list is at namespace scope and outlives each test, so without this a test could
        // count the requests of the one before.
        currentSessionsSent.clear();
        // Done before the test body starts the harness, so requests sent during start-up pass
        // through the recorder too.
        previous = setRequestSender(recordSessions);
    }
    // Runs while the harness still exists; whatever it sends as it is destroyed afterwards goes to
    // the earlier sender.
    void TearDown() override { setRequestSender(previous); }
    // The confirmation showing, if any: its content in the window's overlay.
    QQuickItem* dialog(const char* name) {
        // "ConfirmDelete" looks for the item "ConfirmDeleteContent". An item that exists but is
        // not seen gives null as well, so a closed dialog whose content is still in the tree
        // counts as not showing.
        QQuickItem* item = harness.item(QString(name) + "Content");
        return item && ViewHarness::seen(item) ? item : nullptr;
    }
    QString inDialog(const char* dialogName, const char* part) {
        QQuickItem* item = dialog(dialogName);
        return item ? textOf(item->findChild<QObject*>(part)) : "<none>";
    }
    // Found by object name at any depth among the content's QObject children; null when the dialog
    // is not showing. The search stays inside the named dialog because the confirmations share
    // part names such as ConfirmButton.
    QQuickItem* part(const char* dialogName, const char* name) {
        QQuickItem* item = dialog(dialogName);
        return item ? item->findChild<QQuickItem*>(name) : nullptr;
    }
    // Reads the database file itself, not the model, so a test sees what was really stored. The
    // path is asked of the session at each call. Answers come as text, which is why counts and
    // flags are compared with "1" and "0".
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }
    // Starts with one sample photo and waits for it; its uuid.
    std::string startWithPhoto() {
        harness.defaults().setInteger("sessionAtStart", 0);
        // EXPECT and not ASSERT, here and below: ASSERT returns without a value, which a function
        // returning a string cannot do. A failure is recorded and the calling test runs on.
        EXPECT_TRUE(harness.start({"tambri", "--virtual-camera", TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG"}));
        // The photo named on the command line is read in after the start returns; before this row
        // exists there may be no uuid or path to ask for.
        EXPECT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original'") == "1"; }));
        // No condition is needed, as the sample is the only photo in the library. Tests that query
        // photos without a WHERE rely on the same.
        return sql("SELECT uuid FROM photos");
    }
    // Callers take the path before they delete or free anything, so they can still check the file
    // on disk afterwards.
    std::string original(const std::string& uuid) {
        return sql("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'");
    }

    ViewHarness harness;
    RequestSender previous = nullptr;
};

TEST_F(Notices, DeletingAPhotoIsConfirmedFirst) {
    const std::string uuid = startWithPhoto();
    const std::string file = original(uuid);
    ASSERT_TRUE(fs::exists(file));
    AppModel& model = harness.model();

    // Cancel, Return and Escape send nothing.
    for (const char* how : {"cancel", "return", "escape"}) {
        // Each way out clears the question, so it is put again for every turn of the loop.
        model.setConfirmingDelete(std::vector<std::string>{uuid});
        harness.settle();
        ASSERT_NE(dialog("ConfirmDelete"), nullptr) << how;
        // Return must cancel here as Escape does: deleting takes a click on the confirming button,
        // never a key pressed by habit.
        if (std::string(how) == "cancel")
            harness.click(part("ConfirmDelete", "CancelButton"));
        else
            QTest::keyClick(harness.window(), std::string(how) == "return" ? Qt::Key_Return : Qt::Key_Escape);
        harness.settle();
        EXPECT_EQ(dialog("ConfirmDelete"), nullptr) << how;
        // The model's question has to be gone too, not just the dialog out of sight.
        EXPECT_EQ(model.confirmingDelete(), std::nullopt) << how;
    }
    // A deleted photo keeps its row and gets a deleted_at other than 0, so "0" means that none of
    // the three ways deleted it.
    EXPECT_EQ(sql("SELECT deleted_at FROM photos"), "0");

    model.setConfirmingDelete(std::vector<std::string>{uuid});
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmDelete", "ConfirmTitle"), "Delete 1 photo and its files?");
    EXPECT_EQ(inDialog("ConfirmDelete", "ConfirmMessage"),
              "Every copy, on every device. No copy will exist anywhere afterwards, and this cannot be undone.\n\n"
              "The copies on this computer go now.")
        << "unpaired, there are no other devices to drop theirs";
    EXPECT_EQ(textOf(part("ConfirmDelete", "ConfirmButton")), "Delete 1 photo");
    harness.grab("confirm-delete");
    harness.click(part("ConfirmDelete", "ConfirmButton"));
    // The time of deletion is not known beforehand, so the query compares it itself and answers 1.
    // The row and the file are waited for together, as one may change before the other.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT deleted_at != 0 FROM photos") == "1" && !fs::exists(file); }));

    // Many photos are counted with the grouped numbers.
    model.setConfirmingDelete(std::vector<std::string>(1200, "x"));
    // The 1,200 entries are all "x" and name no photo: only their number matters to the title and
    // button. The question is therefore withdrawn below and never confirmed.
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmDelete", "ConfirmTitle"), "Delete 1,200 photos and their files?");
    EXPECT_EQ(textOf(part("ConfirmDelete", "ConfirmButton")), "Delete 1,200 photos");
    model.setConfirmingDelete(std::nullopt);
}

TEST_F(Notices, RemovingKeepsTheFilesAndFreeingSpaceKeepsTheRow) {
    const std::string uuid = startWithPhoto();
    const std::string file = original(uuid);
    AppModel& model = harness.model();

    // The question carries the answer about other holders with it, so each wording can be shown
    // without a server to ask.
    model.setConfirmingFreeSpace(FreeSpaceAsk{uuid, HolderAnswer::lone()});
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmFreeSpace", "ConfirmTitle"), "Free up space on this computer?");
    EXPECT_EQ(inDialog("ConfirmFreeSpace", "ConfirmMessage"),
              "This computer holds the only copy of the original: the server lists it on no other device. Freeing "
              "the space deletes it, and that cannot be undone.\n\nThe photo stays in the library.");
    EXPECT_EQ(textOf(part("ConfirmFreeSpace", "ConfirmButton")), "Delete the only copy");
    harness.grab("confirm-freespace-lone");
    harness.click(part("ConfirmFreeSpace", "ConfirmButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !fs::exists(file); }));
    // The file is gone but the photo is not marked deleted, which is what lets the same uuid serve
    // for the cases and the removal below.
    EXPECT_EQ(sql("SELECT deleted_at FROM photos"), "0");

    // The other answers: their messages and buttons.
    struct Case {
        HolderAnswer answer;
        const char* grab;
        QString message;
        QString button;
    };
    const QString kept = "\n\nThe photo stays in the library.";
    // One holder reads "A", two "A and B", three "A, B and C". With a holder known the button is
    // plain; with none known, whether unchecked or unpaired, it says "anyway".
    const std::vector<Case> cases = {
        {HolderAnswer::elsewhere({"A"}), "confirm-freespace-elsewhere",
         "The server lists the original on A as well, and Transfer the original here brings it back from there." + kept,
         "Free up space"},
        {HolderAnswer::elsewhere({"A", "B"}), nullptr,
         "The server lists the original on A and B as well, and Transfer the original here brings it back from there." + kept,
         "Free up space"},
        {HolderAnswer::elsewhere({"A", "B", "C"}), nullptr,
         "The server lists the original on A, B and C as well, and Transfer the original here brings it back from "
         "there." + kept,
         "Free up space"},
        {HolderAnswer::unchecked(), "confirm-freespace-unchecked",
         "Tambri could not check whether another device holds the original. If none does, this deletes the only "
         "copy, and that cannot be undone." + kept,
         "Free up space anyway"},
        // Unpaired, no device was asked: said so, never as a check that failed.
        {HolderAnswer::unpaired(), "confirm-freespace-unpaired",
         "This computer is not paired, so no other device can be asked whether it holds the original. If none does, "
         "this deletes the only copy, and that cannot be undone." + kept,
         "Free up space anyway"},
    };
    for (const Case& c : cases) {
        model.setConfirmingFreeSpace(FreeSpaceAsk{uuid, c.answer});
        harness.settle();
        EXPECT_EQ(inDialog("ConfirmFreeSpace", "ConfirmMessage"), c.message);
        EXPECT_EQ(textOf(part("ConfirmFreeSpace", "ConfirmButton")), c.button);
        if (c.grab)
            harness.grab(c.grab);
        // Cancelled and settled so that the next case opens on a closed dialog and nothing more is
        // sent for this photo.
        harness.click(part("ConfirmFreeSpace", "CancelButton"));
        harness.settle();
    }

    model.setConfirmingRemove(uuid);
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmRemove", "ConfirmTitle"), "Remove this photo from the library?");
    EXPECT_EQ(inDialog("ConfirmRemove", "ConfirmMessage"),
              "It leaves the library on every device. Its files stay on disk, on every device that holds them, and "
              "nothing in the app leads to them afterwards.");
    EXPECT_EQ(textOf(part("ConfirmRemove", "ConfirmButton")), "Remove");
    harness.grab("confirm-remove");
    harness.click(part("ConfirmRemove", "ConfirmButton"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT deleted_at != 0 FROM photos") == "1"; }));
}

TEST_F(Notices, SigningOutAndResyncingAreConfirmed) {
    harness.defaults().setInteger("sessionAtStart", 0);
    ASSERT_TRUE(harness.start());
    AppModel& model = harness.model();
    model.setConfirmingSignOut(true);
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmSignOut", "ConfirmTitle"), "Sign out of this computer?");
    EXPECT_EQ(inDialog("ConfirmSignOut", "ConfirmMessage"),
              "It stops syncing with your account, and needs a new code to pair again. The photos already on this "
              "computer stay where they are.");
    EXPECT_EQ(textOf(part("ConfirmSignOut", "ConfirmButton")), "Sign out");
    harness.grab("confirm-signout");
    QTest::keyClick(harness.window(), Qt::Key_Return);  // Cancel is the default
    harness.settle();
    EXPECT_FALSE(model.confirmingSignOut());

    model.setConfirmingResync(true);
    harness.settle();
    EXPECT_EQ(inDialog("ConfirmResync", "ConfirmTitle"), "Re-push this library to the server?");
    EXPECT_EQ(inDialog("ConfirmResync", "ConfirmMessage"),
              "Everything on this computer goes up again. The server keeps what it already has, so nothing is "
              "duplicated - the cost is the upload.");
    EXPECT_EQ(textOf(part("ConfirmResync", "ConfirmButton")), "Resync");
    harness.grab("confirm-resync");
    QTest::keyClick(harness.window(), Qt::Key_Return);  // no default button here
    harness.settle();
    // Still asked: unlike at the sign-out above, Return neither confirms nor cancels, so the
    // button has to be clicked.
    EXPECT_TRUE(model.confirmingResync());
    harness.click(part("ConfirmResync", "ConfirmButton"));
    EXPECT_FALSE(model.confirmingResync());
}

// Four starts over the same library, each building on the last: the first creates session #1, the
// second continues it, the third is dismissed, and the fourth begins with no current session.
TEST_F(Notices, TheSessionQuestionAcrossStarts) {
    ASSERT_TRUE(harness.start());  // the question is asked by default
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.item("SessionAskSheet") != nullptr; }));
    harness.settle();
    EXPECT_EQ(textOf(harness.item("SessionAskTitle")), "Virtual Camera connected");
    // A new library has no earlier session, so there is nothing to continue.
    EXPECT_FALSE(ViewHarness::seen(harness.item("way-Continue")));
    harness.grab("notice-session-new");
    // The name field takes the typing as the sheet opens, and Return starts the session.
    for (const char c : std::string("Wedding"))
        QTest::keyClick(harness.window(), c);
    EXPECT_EQ(textOf(harness.item("SessionName")), "Wedding");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT name FROM capture_sessions") == "Wedding"; }));
    EXPECT_EQ(sql("SELECT number FROM capture_sessions"), "1");
    EXPECT_EQ(harness.model().mode(), Mode::camera);
    EXPECT_EQ(harness.model().notice(), std::nullopt);

    // The next start offers #1, and Continue keeps it.
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.item("SessionAskSheet") != nullptr; }));
    harness.settle();
    QQuickItem* earlier = harness.item("EarlierSession");
    ASSERT_TRUE(ViewHarness::seen(earlier));
    // Only the beginning is compared: the number and name come from the first start, while what
    // follows the dot is not fixed by this test.
    EXPECT_TRUE(earlier->property("displayText").toString().startsWith("#1 Wedding \u00b7 ")) << textOf(earlier).toStdString();
    harness.grab("notice-session-earlier");
    const std::string wedding = sql("SELECT uuid FROM capture_sessions");
    // Drops what was noted up to now, so the list below holds only what the click sends. Comparing
    // the whole list also catches a second request.
    currentSessionsSent.clear();
    harness.click(harness.item("way-Continue"));
    EXPECT_EQ(currentSessionsSent, std::vector<std::string>{wedding});
    EXPECT_EQ(harness.model().mode(), Mode::camera);

    // Escape changes nothing.
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().notice().has_value(); }));
    harness.settle();
    const Mode before = harness.model().mode();
    currentSessionsSent.clear();
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    harness.settle();
    EXPECT_EQ(harness.model().notice(), std::nullopt);
    EXPECT_TRUE(currentSessionsSent.empty());
    EXPECT_EQ(harness.model().mode(), before);

    // No session while none is current sends nothing.
    Commands::setCurrentSession("");
    // The change must be stored before the restart, or the next start could still find a session
    // current and "No session" would have something to send.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return sql("SELECT session_uuid FROM device_settings") == ""; }));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.item("SessionAskSheet") != nullptr; }));
    harness.settle();
    currentSessionsSent.clear();
    harness.click(harness.item("way-No session"));
    EXPECT_TRUE(currentSessionsSent.empty());
    EXPECT_EQ(harness.model().notice(), std::nullopt);
}

TEST_F(Notices, AnUnpluggedCameraIsReportedUntilTheUserSaysNot) {
    harness.defaults().setInteger("sessionAtStart", 0);
    // The model has taken the camera in once its card is on the list to read, and has let it go
    // once the list is empty again (a report, if any, is made in the same step).
    const auto cameraTakenIn = [&] { return !harness.model().importRead().empty(); };
    const auto cameraLetGo = [&] { return harness.model().importRead().empty(); };
    // The report's sheet once the model has made the report: until then the sheet of an earlier
    // report may still be waiting to be deleted.
    const auto reportShown = [&] {
        return harness.model().notice() && harness.model().notice()->kind == Notice::Kind::unplugged &&
               harness.item("CameraPulledSheet") != nullptr;
    };
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor(cameraTakenIn));
    harness.settle();
    test::pullOut();
    ASSERT_TRUE(ViewHarness::waitFor(reportShown));
    harness.settle();
    EXPECT_EQ(textOf(harness.item("PulledTitle")), "Virtual Camera disconnected");
    harness.grab("notice-unplugged");

    // A camera coming back closes the sheet.
    test::plugIn();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    // Unticked and OK: no sheet at the next disconnection, also after a restart.
    test::pullOut();
    ASSERT_TRUE(ViewHarness::waitFor(reportShown));
    harness.settle();
    harness.click(harness.item("WarnUnplugged"));
    EXPECT_FALSE(harness.model().warnUnplugged());
    harness.click(harness.item("PulledOK"));
    EXPECT_EQ(harness.model().notice(), std::nullopt);
    test::plugIn();
    // The list is still empty from the last disconnection, so without this wait cameraLetGo could
    // hold at once, before the camera had come back at all.
    ASSERT_TRUE(ViewHarness::waitFor(cameraTakenIn));
    test::pullOut();
    // That no notice shows proves something only once the model has dealt with the disconnection;
    // checked sooner, it would pass even if a report were still to come.
    ASSERT_TRUE(ViewHarness::waitFor(cameraLetGo));
    EXPECT_EQ(harness.model().notice(), std::nullopt);
    ASSERT_TRUE(harness.start());
    // The choice is read back after a new start, so it was stored and not just held by the model
    // that took the click.
    EXPECT_FALSE(harness.model().warnUnplugged());
}

TEST_F(Notices, PhotosLostAreReportedByNameUntilReturn) {
    harness.defaults().setInteger("sessionAtStart", 1);
    ASSERT_TRUE(harness.start());
    // As the core says it of a frame the camera took away with it.
    const test::Message lost = test::frameLost(1, "DSC_0042.NEF");
    // The message is handed to the session's own callback, with the session as its context, so the
    // report takes the path of a core event without a camera having to lose a frame.
    Session::eventCallback(&harness.model().session(), lost.data(), lost.size());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("KeepingSheet")); }));
    harness.settle();
    EXPECT_EQ(textOf(harness.item("KeepingTitle")), "1 photo did not reach this computer");
    EXPECT_EQ(textOf(harness.item("KeepingText")),
              "The camera went away before Tambri could read DSC_0042.NEF. If the camera also saved it to its card, "
              "import it from there.");
    EXPECT_FALSE(ViewHarness::seen(harness.item("KeepingChoose")));
    harness.grab("notice-photos-lost");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));
    // A refresh could bring the report back if the model still counted the photo as unreported, so
    // the notice is checked again after one.
    harness.model().refreshNow();
    EXPECT_EQ(harness.model().notice(), std::nullopt) << "not shown again once dismissed";
}

}  // namespace
}  // namespace tambri
