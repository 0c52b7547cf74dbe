// Quitting while a photo waits on the camera, over the real window and core with the virtual
// camera. The photo folder cannot be made (a file lies where it would go), so a photo taken waits.
// Ctrl+Q, the menu's item and the window's close ask how many photos are still on the camera; Wait
// keeps the program and Quit Anyway quits. Once the folder can be made the photo lands, the
// question goes and the program quits; the application's own quit (the update installer's, a
// signal's) goes through without a question.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/event_bridge.h"
#include "support/library_reads.h"
#include "support/view_harness.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::textOf;
using test::ViewHarness;


class QuitAsk : public testing::Test {
protected:
    QuitAsk() { harness.defaults().setInteger("sessionAtStart", 1); }  // no session question

    // Starts with the photo folder's place taken by a file and one photo waiting on the camera.
    void startWithAPhotoWaiting() {
        m_blocker = harness.home() / "Pictures";
        std::ofstream(m_blocker) << "not a folder";
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
        ASSERT_NO_FATAL_FAILURE(takePhoto(1));
    }
    // Takes a photo and waits until the window knows how many wait.
    void takePhoto(uint64_t waitingAfter) {
        tambriInjectPhoto(test::attachedDevice(harness.model().session()), TAMBRI_SAMPLES_DIR "/SAMPLE_0001.JPG");
        ASSERT_TRUE(ViewHarness::waitFor([&] {
            const std::optional<PhotoFolderState>& folder = harness.model().camera().folder();
            return folder && folder->waiting == waitingAfter;
        }));
    }
    // The photo folder can be made again.
    void freeThePlace() { fs::remove(m_blocker); }
    // The quit question's content while it shows; null otherwise.
    QQuickItem* question() {
        QQuickItem* item = harness.item("ConfirmQuitContent");
        return item && ViewHarness::seen(item) ? item : nullptr;
    }
    bool questionShows() {
        return ViewHarness::waitFor([&] { return question() != nullptr; }, std::chrono::seconds(5));
    }
    bool questionGone() {
        return ViewHarness::waitFor([&] { return question() == nullptr; }, std::chrono::seconds(5));
    }
    QString said(const char* part) {
        QQuickItem* content = question();
        return content ? textOf(content->findChild<QObject*>(part)) : "<none>";
    }
    QQuickItem* button(const char* name) {
        QQuickItem* content = question();
        return harness.present(content ? content->findChild<QQuickItem*>(name) : nullptr, name);
    }
    void pressCtrlQ() { QTest::keyClick(harness.window(), Qt::Key_Q, Qt::ControlModifier); }
    // Opens the "Tambri" menu by its title in the menu bar and clicks "Quit Tambri".
    void chooseQuitFromTheMenu() {
        QQuickItem* title = nullptr;
        std::vector<QQuickItem*> left{harness.item("MenuBar")};
        while (!left.empty() && !title) {
            QQuickItem* at = left.back();
            left.pop_back();
            if (at && QByteArray(at->metaObject()->className()).contains("MenuBarItem") && textOf(at) == "Tambri")
                title = at;
            else if (at)
                for (QQuickItem* child : at->childItems())
                    left.push_back(child);
        }
        harness.click(harness.present(title, "the menu's title"));
        ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("QuitItem")); }));
        harness.click(harness.item("QuitItem"));
    }
    // Runs the application's event loop until it quits, with `act` the first thing it does; the
    // loop's exit code, 2 when no quit came within a minute.
    int runUntilQuit(const std::function<void()>& act) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, harness.window(),
                         [this] { harness.app().shutdown(); });
        QTimer::singleShot(0, harness.window(), act);
        QObject bound;  // should the quit not come; it goes with the test
        QTimer::singleShot(60000, &bound, [] { QCoreApplication::exit(2); });
        return QCoreApplication::exec();
    }
    std::string sql(const std::string& query) { return test::firstText(harness.model().session().databasePath(), query); }

    ViewHarness harness;
    fs::path m_blocker;
};

TEST_F(QuitAsk, CtrlQTheMenuAndTheCloseAskWhilePhotosWaitAndOnlyQuitAnywayQuits) {
    ASSERT_NO_FATAL_FAILURE(startWithAPhotoWaiting());
    int quits = 0;
    harness.model().quit = [&] { ++quits; };

    // Ctrl+Q, over the notice of the photo folder that the waiting photo brought up.
    ASSERT_TRUE(ViewHarness::waitFor([&] { return ViewHarness::seen(harness.item("KeepingSheet")); }));
    pressCtrlQ();
    ASSERT_TRUE(questionShows());
    EXPECT_EQ(said("ConfirmTitle"), "1 photo is still on the camera");
    EXPECT_EQ(said("ConfirmMessage"),
              "It has not reached this computer yet, because the photo folder is missing. If you quit anyway, it is "
              "lost.");  // the virtual camera holds a frame only while it is open
    EXPECT_EQ(textOf(button("CancelButton")), "Wait");
    EXPECT_TRUE(button("CancelButton")->property("highlighted").toBool()) << "Wait is the default";
    EXPECT_EQ(textOf(button("ConfirmButton")), "Quit Anyway");
    harness.settle();
    harness.grab("quit-ask-over-notice");
    harness.click(button("CancelButton"));
    ASSERT_TRUE(questionGone());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(harness.window()->isVisible());
    EXPECT_TRUE(ViewHarness::seen(harness.item("KeepingSheet"))) << "the notice stays under the question";
    harness.click(harness.item("KeepingOK"));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return !harness.model().notice(); }));

    // The window's close; Escape is Wait.
    harness.window()->close();
    ASSERT_TRUE(questionShows());
    EXPECT_TRUE(harness.window()->isVisible());
    EXPECT_EQ(said("ConfirmTitle"), "1 photo is still on the camera");
    QTest::keyClick(harness.window(), Qt::Key_Escape);
    ASSERT_TRUE(questionGone());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(harness.window()->isVisible());

    // The menu's item; a second photo waiting meanwhile is counted on the question; Return is Wait.
    ASSERT_NO_FATAL_FAILURE(chooseQuitFromTheMenu());
    ASSERT_TRUE(questionShows());
    ASSERT_NO_FATAL_FAILURE(takePhoto(2));
    ASSERT_TRUE(ViewHarness::waitFor([&] { return said("ConfirmTitle") == "2 photos are still on the camera"; }))
        << said("ConfirmTitle").toStdString();
    EXPECT_EQ(said("ConfirmMessage").left(50), "They have not reached this computer yet, because t");
    harness.settle();
    harness.grab("quit-ask");
    QTest::keyClick(harness.window(), Qt::Key_Return);
    ASSERT_TRUE(questionGone());
    EXPECT_EQ(quits, 0);

    // Quit Anyway quits, once.
    pressCtrlQ();
    ASSERT_TRUE(questionShows());
    harness.click(button("ConfirmButton"));
    ASSERT_TRUE(questionGone());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "0") << "the photos are still on the camera";

    // Once they have landed, Ctrl+Q quits at once.
    freeThePlace();
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        const std::optional<PhotoFolderState>& folder = harness.model().camera().folder();
        return folder && folder->waiting == 0;
    }));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM photos"), "2");
    pressCtrlQ();
    EXPECT_EQ(quits, 2);
    harness.settle();
    EXPECT_EQ(question(), nullptr);
}

TEST_F(QuitAsk, WithNothingWaitingCtrlQQuitsAtOnce) {
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(ViewHarness::waitFor([&] { return harness.model().session().attachedCamera().has_value(); }));
    int quits = 0;
    harness.model().quit = [&] { ++quits; };
    pressCtrlQ();
    EXPECT_EQ(quits, 1);
    harness.settle();
    EXPECT_EQ(question(), nullptr);
}

TEST_F(QuitAsk, ThePhotoLandingWhileAskedEndsTheQuestionAndTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startWithAPhotoWaiting());
    bool asked = false;
    const int code = runUntilQuit([&] {
        pressCtrlQ();
        asked = harness.model().confirmingQuit().has_value();
        freeThePlace();  // the camera's next look at the folder keeps the photo
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(harness.model().confirmingQuit(), std::nullopt);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM renditions WHERE kind = 'original'"), "1");
}

TEST_F(QuitAsk, QuitAnywayEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startWithAPhotoWaiting());
    const int code = runUntilQuit([&] {
        pressCtrlQ();
        ASSERT_TRUE(questionShows());
        harness.click(button("ConfirmButton"));
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(harness.model().session().isOpen());
}

TEST_F(QuitAsk, TheApplicationsOwnQuitGoesThroughWithoutAQuestion) {
    ASSERT_NO_FATAL_FAILURE(startWithAPhotoWaiting());
    QSignalSpy asked(&harness.model(), &AppModel::confirmingQuitChanged);
    const int code = runUntilQuit([] { QCoreApplication::quit(); });  // as the update installer does
    EXPECT_EQ(code, 0);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_FALSE(harness.model().session().isOpen());
}

}  // namespace
}  // namespace tambri
