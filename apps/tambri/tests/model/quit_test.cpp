// Quitting while photos wait on a camera, over the real core with the virtual camera: the menu's
// item, Ctrl+Q and the window's close ask only while something waits; Wait keeps the program, Quit
// Anyway quits, and the question follows the count the core reports until the photos land; photos
// lost while it is asked hold the quit, under that question only. The waiting counts come as the
// core posts them, for a camera of the test's own (device 77).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/app_model.h"
#include "qz_generated.h"
#include "support/event_loop.h"
#include "support/event_messages.h"
#include "support/temp_folder.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;

constexpr uint32_t kDevice = 77;

class Quitting : public testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fs::create_directories(temp / "resources");
        fs::copy_file(TAMBRI_QUERIES, temp / "resources" / "queries.sql");
        defaults.setInteger("sessionAtStart", 1);  // no session question
        model = std::make_unique<AppModel>(Session::Places{temp / "data", temp / "Pictures", temp / "resources"},
                                           defaults, credentials);
        model->quit = [this] { ++quits; };
        model->start(true, {});
        ASSERT_EQ(model->startupError(), "");
    }
    void deliver(const test::Message& message) {
        Session::eventCallback(&model->session(), message.data(), message.size());
    }
    void waiting(uint64_t count) { deliver(test::photoFolder(kDevice, "/p", qz::FolderProblem::ReadOnly, 0, count)); }
    // The question as the view reads it: its count, or -1 when it is not put.
    int asked() const {
        const QVariant value = model->property("confirmingQuit");
        return value.isNull() ? -1 : value.toMap().value("waiting").toInt();
    }
    std::string title() const {
        return model->property("confirmingQuit").toMap().value("title").toString().toStdString();
    }

    test::TempFolder temp;
    MemoryDefaults defaults;
    MemoryCredentialStore credentials;
    std::unique_ptr<AppModel> model;
    int quits = 0;
};

TEST_F(Quitting, EachWayOfQuittingAsksOnlyWhilePhotosWait) {
    struct Case {
        const char* way;
        bool closing;  // the window's close; the item and the key quit through the same call
        uint64_t waiting;
        bool goes;      // requestQuit's answer
        int quits;      // quit() called
        int asked;      // the count the question names, -1 for none
        const char* title;
    };
    const std::vector<Case> cases = {
        {"the menu's item", false, 0, true, 1, -1, ""},
        {"the menu's item", false, 1, false, 0, 1, "1 photo is still on the camera"},
        {"the menu's item", false, 3, false, 0, 3, "3 photos are still on the camera"},
        {"Ctrl+Q", false, 0, true, 1, -1, ""},
        {"Ctrl+Q", false, 1, false, 0, 1, "1 photo is still on the camera"},
        {"Ctrl+Q", false, 1200, false, 0, 1200, "1,200 photos are still on the camera"},
        // The close itself ends the program when it was the last window: nothing to call.
        {"the window's close", true, 0, true, 0, -1, ""},
        {"the window's close", true, 1, false, 0, 1, "1 photo is still on the camera"},
        {"the window's close", true, 3, false, 0, 3, "3 photos are still on the camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.way) + ", " + std::to_string(c.waiting) + " waiting");
        waiting(c.waiting);
        quits = 0;
        QSignalSpy changed(model.get(), &AppModel::confirmingQuitChanged);
        QSignalSpy forward(model.get(), &AppModel::bringWindowForward);
        EXPECT_EQ(model->requestQuit(c.closing), c.goes);
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(asked(), c.asked);
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(changed.count(), c.asked < 0 ? 0 : 1);
        EXPECT_EQ(forward.count(), c.asked < 0 ? 0 : 1) << "the question shows on the main window";
        model->endConfirming("quit");
        EXPECT_EQ(asked(), -1);
    }
}

// The question says what quitting does to the photos waiting, as the core says each camera keeps
// them: a vendor body keeps them for its next connection, a body of no vendor extension leaves
// them on its card, the virtual camera loses them; with two cameras, each share is counted.
TEST_F(Quitting, TheQuestionSaysWhatEachCameraDoesWithThePhotosWaiting) {
    struct Case {
        const char* camera;
        uint64_t waiting, kept, onCard;
        uint64_t otherWaiting, otherKept, otherOnCard;  // a second camera's (device 78)
        const char* ends;
    };
    const std::vector<Case> cases = {
        {"keeps", 2, 2, 0, 0, 0, 0,
         "they stay on the camera, which keeps them, and Tambri reads them the next time the camera is connected."},
        {"card", 1, 0, 1, 0, 0, 0, "it stays on the camera's card, to be imported from there."},
        {"loses", 1, 0, 0, 0, 0, 0, "it is lost."},
        {"keeps and loses", 1, 1, 0, 2, 0, 0, "1 stays on the camera, which keeps it for its next connection; and 2 are "
                                              "lost."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        deliver(test::photoFolder(kDevice, "/p", qz::FolderProblem::ReadOnly, 0, c.waiting, c.kept, c.onCard));
        deliver(test::photoFolder(kDevice + 1, "/p", qz::FolderProblem::ReadOnly, 0, c.otherWaiting, c.otherKept,
                                  c.otherOnCard));
        EXPECT_FALSE(model->requestQuit());
        const std::string text = model->property("confirmingQuit").toMap().value("text").toString().toStdString();
        EXPECT_TRUE(text.ends_with(std::string("If you quit anyway, ") + c.ends)) << text;
        model->endConfirming("quit");
    }
}

TEST_F(Quitting, WaitKeepsTheProgramAndTheNextQuitAsksAgain) {
    waiting(2);
    EXPECT_FALSE(model->requestQuit());
    EXPECT_EQ(asked(), 2);
    model->endConfirming("quit");  // Wait, Escape or Return
    EXPECT_EQ(asked(), -1);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(model->requestQuit(true));
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(quits, 0);
}

TEST_F(Quitting, QuitAnywayQuitsOnce) {
    waiting(1);
    EXPECT_FALSE(model->requestQuit());
    QSignalSpy changed(model.get(), &AppModel::confirmingQuitChanged);
    model->quitConfirmed();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(asked(), -1);
    EXPECT_EQ(changed.count(), 1);
    model->endConfirming("quit");  // the dialog closing after its button
    EXPECT_EQ(quits, 1);
}

TEST_F(Quitting, TheQuestionFollowsTheCountAndTheProgramQuitsOnceThePhotosLand) {
    waiting(3);
    EXPECT_FALSE(model->requestQuit());
    waiting(1);
    ASSERT_TRUE(turnUntil([&] { return asked() == 1; }));
    EXPECT_EQ(title(), "1 photo is still on the camera");
    EXPECT_EQ(quits, 0);
    waiting(0);
    ASSERT_TRUE(turnUntil([&] { return asked() == -1; }));
    EXPECT_EQ(quits, 1);
    model->refreshNow();
    EXPECT_EQ(quits, 1) << "quit once";
}

TEST_F(Quitting, TheCountReachingZeroWithoutAQuestionQuitsNothing) {
    waiting(2);
    ASSERT_TRUE(turnUntil([&] { return model->camera().folder() && model->camera().folder()->waiting == 2; }));
    waiting(0);
    ASSERT_TRUE(turnUntil([&] { return model->camera().folder() && model->camera().folder()->waiting == 0; }));
    EXPECT_EQ(quits, 0);
}

TEST_F(Quitting, PhotosLostWhileAskingAreReportedInsteadOfQuitting) {
    waiting(2);
    EXPECT_FALSE(model->requestQuit());
    // As the core says a camera that went away: its frames lost, then nothing waiting.
    deliver(test::frameLost(kDevice, "A.NEF"));
    deliver(test::frameLost(kDevice, "B.NEF"));
    waiting(0);
    deliver(test::detach(kDevice));
    ASSERT_TRUE(turnUntil([&] { return asked() == -1; }));
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->kind, Notice::Kind::framesLost);
}

// A loss while asked holds the quit however many reports come after it before the photos land:
// one lost, then the others landing one report at a time.
TEST_F(Quitting, APhotoLostWhileAskingHoldsTheQuitThroughTheReportsThatFollow) {
    waiting(3);
    EXPECT_FALSE(model->requestQuit());
    deliver(test::frameLost(kDevice, "A.NEF"));
    waiting(2);
    ASSERT_TRUE(turnUntil([&] { return asked() == 2 && model->notice(); }));
    EXPECT_EQ(model->notice()->kind, Notice::Kind::framesLost);
    waiting(1);
    ASSERT_TRUE(turnUntil([&] { return asked() == 1; }));
    waiting(0);
    ASSERT_TRUE(turnUntil([&] { return asked() == -1; }));
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->kind, Notice::Kind::framesLost);
}

// A loss belongs to the question it came under: once reported, the next question quits when its
// photos land, whether the one before ended by the user's Wait or by its photos landing.
TEST_F(Quitting, APhotoLostUnderAnEarlierQuestionDoesNotHoldBackTheNext) {
    struct Case {
        const char* earlierEnds;
        bool byWait;  // else by what waited landing
    };
    const std::vector<Case> cases = {{"by Wait", true}, {"by the photos landing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.earlierEnds);
        quits = 0;
        waiting(2);
        ASSERT_TRUE(turnUntil([&] { return model->camera().folder() && model->camera().folder()->waiting == 2; }));
        EXPECT_FALSE(model->requestQuit());
        deliver(test::frameLost(kDevice, "A.NEF"));
        waiting(1);
        ASSERT_TRUE(turnUntil([&] { return asked() == 1 && model->notice(); }));
        if (c.byWait) {
            model->endConfirming("quit");
        } else {
            waiting(0);
            ASSERT_TRUE(turnUntil([&] { return asked() == -1; }));
        }
        EXPECT_EQ(quits, 0);
        model->dismissNotice();  // the loss is reported and read

        waiting(1);
        ASSERT_TRUE(turnUntil([&] { return model->camera().folder() && model->camera().folder()->waiting == 1; }));
        EXPECT_FALSE(model->requestQuit());
        EXPECT_EQ(asked(), 1);
        waiting(0);
        ASSERT_TRUE(turnUntil([&] { return asked() == -1; }));
        EXPECT_EQ(quits, 1);
    }
}

TEST_F(Quitting, OnceTheApplicationQuitsEveryCloseGoesThroughWithoutAQuestion) {
    waiting(2);
    EXPECT_FALSE(model->requestQuit(true));
    // The update installer or a signal asks the application to quit: it closes every window.
    QEvent quitting(QEvent::Quit);
    EXPECT_FALSE(model->eventFilter(QCoreApplication::instance(), &quitting)) << "the quit goes on";
    EXPECT_EQ(asked(), -1);
    EXPECT_TRUE(model->requestQuit(true));
    EXPECT_EQ(asked(), -1);
    EXPECT_EQ(quits, 0);
}

TEST_F(Quitting, AQuitEventOfAnotherObjectLetsNoCloseThrough) {
    waiting(2);
    QObject other;
    QEvent quitting(QEvent::Quit);
    EXPECT_FALSE(model->eventFilter(&other, &quitting));
    EXPECT_FALSE(model->requestQuit(true));
    EXPECT_EQ(asked(), 2);
}

}  // namespace
}  // namespace tambri
