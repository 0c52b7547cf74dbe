// A change the window makes of several requests goes step by step on the core's answers, over the
// real core: deleting a photo with its files sends this computer's files, then every device's, then
// the photo, each only once the one before it was done; a step the core refuses, or that could not
// be sent, ends the change there, the photo kept and the refusal told. A session the library would
// not open is told too, and so is every other act the core refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "qzlib.h"
#include "support/event_loop.h"
#include "support/event_messages.h"
#include "support/import_fixture.h"
#include "support/jpeg_files.h"
#include "support/virtual_cameras.h"

namespace tambri {
namespace {

namespace fs = std::filesystem;
using test::turnUntil;

class ChangeSteps : public test::ImportFixture {
protected:
    // A photo taken on the attached camera, kept with its files; its uuid.
    std::string takePhoto(const std::string& name) {
        const fs::path file = temp / "shots" / name;
        EXPECT_TRUE(test::writeJpeg(file));
        tambriInjectPhoto(test::attachedDevice(model->session()), file.c_str());
        EXPECT_TRUE(turnUntil([&] {
            return sql("SELECT COUNT(*) FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid WHERE p.camera_filename = '" +
                       name + "' AND r.kind = 'original'") == "1";
        }));
        return sql("SELECT uuid FROM photos WHERE camera_filename = '" + name + "'");
    }
    std::string dataFolder() const { return fs::path(model->session().databasePath()).parent_path().string(); }
    // Answers the request, which never reached the core, as the core answers one the full data
    // folder kept out.
    void refuse(uint64_t request) {
        const test::Message done = test::completed(request, qz::Status::Failed, dataFolder(), qz::FolderProblem::Full);
        model->session().handleEvent(done.data(), done.size());
    }
    // The requests sent from the one numbered `from` on; the recorder is never cleared, so that
    // the ids it makes up for dropped requests are never made up twice.
    std::vector<std::string> opsSent(size_t from) const {
        std::vector<std::string> ops;
        for (size_t i = from; i < requests->sent().size(); ++i)
            ops.push_back(requests->sent()[i].op);
        return ops;
    }
    uint64_t lastId(const std::string& op) const { return requests->of(op).back().id; }
    bool refusalTold(RefusedChange::What what) {
        return turnUntil([&] {
            return model->notice() && model->notice()->kind == Notice::Kind::refused && model->notice()->refused.what == what;
        });
    }
};

TEST_F(ChangeSteps, DeletingAPhotoWithItsFilesGoesOnOnlyAfterEachStepWasDone) {
    start(false);
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    enum class Refusal { none, answered, notSent, answerLost };
    struct Case {
        const char* what;
        std::string refusedOp;
        Refusal refusal;
        std::vector<std::string> sent;
        bool filesGone, markedEverywhere, photoGone;
    };
    const std::string files = "DeletePhotoFiles", everywhere = "DeletePhotoFilesEverywhere", photo = "DeletePhoto";
    const std::vector<Case> cases = {
        {"every step done", "", Refusal::none, {files, everywhere, photo}, true, true, true},
        {"this computer's files refused", files, Refusal::answered, {files}, false, false, false},
        {"this computer's files not sent", files, Refusal::notSent, {files}, false, false, false},
        {"every device's files refused", everywhere, Refusal::answered, {files, everywhere}, true, false, false},
        {"the photo refused", photo, Refusal::answered, {files, everywhere, photo}, true, true, false},
        // Events the core dropped (a resync) may have held its answer: nothing is sent after it.
        {"this computer's files' answer lost", files, Refusal::answerLost, {files}, false, false, false},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uuid = takePhoto("IMG_" + std::to_string(++shot) + ".JPG");
        const fs::path original = sql("SELECT path FROM renditions WHERE kind = 'original' AND photo_uuid = '" + uuid + "'");
        ASSERT_TRUE(fs::exists(original));
        const size_t from = requests->sent().size();
        requests->dropped.clear();
        requests->refused.clear();
        if (c.refusal == Refusal::answered || c.refusal == Refusal::answerLost)
            requests->dropped.insert(c.refusedOp);
        if (c.refusal == Refusal::notSent)
            requests->refused.insert(c.refusedOp);
        model->confirmDelete({QString::fromStdString(uuid)});
        model->deleteConfirmed();
        // Nothing goes before the core answered the step before it.
        EXPECT_EQ(opsSent(from), std::vector<std::string>{files});
        if (c.refusal == Refusal::answerLost) {
            const test::Message resync = test::resync();
            model->session().handleEvent(resync.data(), resync.size());
            ASSERT_TRUE(turnUntil([&] { return !model->session().isAwaited(lastId(files)); }));
            model->refresh(false);
            EXPECT_FALSE(model->notice().has_value()) << (model->notice() ? model->notice()->id() : "");
        } else if (c.refusal == Refusal::none) {
            ASSERT_TRUE(turnUntil([&] { return sql("SELECT deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'") == "1"; }));
            EXPECT_FALSE(model->notice().has_value());
        } else {
            ASSERT_TRUE(turnUntil([&] { return opsSent(from).back() == c.refusedOp; }));
            if (c.refusal == Refusal::answered)
                refuse(lastId(c.refusedOp));
            ASSERT_TRUE(refusalTold(RefusedChange::What::deletion));
            EXPECT_EQ(model->notice()->refused.folder, c.refusal == Refusal::answered ? dataFolder() : "");
            model->dismissNotice();  // told as the change ended: no later step can go after it
        }
        EXPECT_EQ(opsSent(from), c.sent);
        EXPECT_EQ(fs::exists(original), !c.filesGone);
        EXPECT_EQ(sql("SELECT deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'"), c.photoGone ? "1" : "0");
        EXPECT_EQ(sql("SELECT files_deleted_at != 0 FROM photos WHERE uuid = '" + uuid + "'"),
                  c.markedEverywhere ? "1" : "0");
    }
}

// Deleting many photos at once follows each to its end, though the session keeps only so many
// answers unread.
TEST_F(ChangeSteps, DeletingManyPhotosDeletesEveryOne) {
    start(false);
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    QStringList uuids;
    for (int i = 1; i <= 40; ++i)
        uuids.push_back(QString::fromStdString(takePhoto("IMG_" + std::to_string(i) + ".JPG")));
    model->confirmDelete(uuids);
    model->deleteConfirmed();
    ASSERT_TRUE(turnUntil([&] { return sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0") == "0"; },
                          std::chrono::seconds(60)))
        << sql("SELECT COUNT(*) FROM photos WHERE deleted_at = 0") << " left";
    EXPECT_EQ(sql("SELECT COUNT(*) FROM renditions"), "0");
    EXPECT_EQ(requests->count("DeletePhoto"), 40u);
}

// Every act of the user that the core can refuse is followed to its answer: each is made as the
// window makes it, through the model, its request is refused (kept out as a full data folder keeps
// it) or could not be sent, and the notice tells what was not done and why.
TEST_F(ChangeSteps, EveryActTheCoreRefusesIsTold) {
    start(false);
    ASSERT_TRUE(turnUntil([&] { return model->session().attachedCamera().has_value(); }));
    // A current session, a photo marked for culling, and one whose files were freed here, which
    // lists its original as a stopped download.
    model->answerNewSession("Wedding");
    ASSERT_TRUE(turnUntil([&] {
        const std::optional<std::vector<Row>> current = model->read().query("session_current", {});
        return current && !current->empty();
    }));
    const std::string marked = takePhoto("IMG_1.JPG");
    const std::string freed = takePhoto("IMG_2.JPG");
    Commands::setCulled(marked, true);
    model->setConfirmingFreeSpace(FreeSpaceAsk{freed, HolderAnswer::unchecked()});
    model->freeSpaceConfirmed();
    ASSERT_TRUE(turnUntil([&] {
        model->photos().reread();
        model->transfers().reread();
        const std::vector<Activity>& listed = model->transfers().shown();
        return model->photos().marked() == std::vector<std::string>{marked} && listed.size() == 1 &&
               listed.front().uuid == freed && listed.front().retriable();
    }));
    ASSERT_FALSE(model->notice().has_value());
    using What = RefusedChange::What;
    const struct {
        const char* act;
        std::string op;
        std::function<void()> make;
        What what;
    } cases[] = {
        {"no session for the camera's photos", "SetCurrentSession", [&] { model->answerNoSession(); }, What::session},
        {"Unmark all", "SetPhotoCulled", [&] { model->photos().unmarkAll(); }, What::cull},
        {"Remove from library, confirmed", "DeletePhoto",
         [&] {
             model->confirmRemove(QString::fromStdString(marked));
             model->removeConfirmed();
         },
         What::removal},
        {"a transfer's Retry", "RequestOriginal", [&] { model->transfers().retry(QString::fromStdString(freed)); },
         What::retry},
        {"Retry all", "RequestOriginal", [&] { model->transfers().retryAll(); }, What::retry},
        {"a transfer's Stop", "StopTransfer", [&] { model->transfers().stop(QString::fromStdString(freed)); },
         What::stop},
        {"Stop all", "StopTransfer", [&] { model->transfers().stopAll(); }, What::stopAll},
        {"Clear history", "ClearTransferHistory", [&] { model->transfers().clearHistory(); }, What::clearing},
        {"Resync, confirmed", "ResyncAll",
         [&] {
             model->setConfirmingResync(true);
             model->resyncConfirmed();
         },
         What::resync},
    };
    for (const auto& c : cases)
        for (const bool sent : {true, false}) {
            SCOPED_TRACE(std::string(c.act) + (sent ? ", refused" : ", not sent"));
            requests->dropped = {c.op};
            requests->refused.clear();
            if (!sent)
                requests->refused = {c.op};
            const size_t before = requests->count(c.op);
            c.make();
            ASSERT_EQ(requests->count(c.op), before + 1);
            if (sent) {
                refuse(lastId(c.op));
                ASSERT_TRUE(refusalTold(c.what));
            } else {
                // Nothing will ever answer a request that was not sent: told at once, not at the
                // next event that happens to come.
                ASSERT_TRUE(model->notice() && model->notice()->kind == Notice::Kind::refused &&
                            model->notice()->refused.what == c.what);
            }
            EXPECT_EQ(model->notice()->refused.folder, sent ? dataFolder() : "");
            model->dismissNotice();
        }
}

// Changes whose answers were lost among events the core dropped free their follow slots: however
// many, the next change is sent at once.
TEST_F(ChangeSteps, ChangesWhoseAnswersWereLostHoldUpNoLaterOne) {
    start(false);
    requests->dropped = {"ClearTransferHistory"};
    for (int i = 0; i < 12; ++i)
        model->transfers().clearHistory();
    ASSERT_EQ(requests->count("ClearTransferHistory"), 12u);
    const test::Message resync = test::resync();
    model->session().handleEvent(resync.data(), resync.size());
    ASSERT_TRUE(turnUntil([&] {
        const std::vector<test::SentRequest> sent = requests->of("ClearTransferHistory");
        return std::none_of(sent.begin(), sent.end(),
                            [&](const test::SentRequest& request) { return model->session().isAwaited(request.id); });
    }));
    model->refresh(false);
    requests->dropped.clear();
    model->transfers().clearHistory();
    EXPECT_EQ(requests->count("ClearTransferHistory"), 13u);
    EXPECT_FALSE(model->notice().has_value());
}

// Retry all over more photos than the session keeps answers for sends every request, each when its
// turn comes, follows each to its answer, and leaves the follower free for the next change.
TEST_F(ChangeSteps, RetryingManyPhotosAsksForEveryOneAndFollowsEach) {
    start(false);
    // Stopped downloads of photos known only from the server.
    std::string wants;
    for (int i = 0; i < 100; ++i)
        wants += std::string(wants.empty() ? "" : ",") + "('remote-" + std::to_string(i) +
                 "', 'cam', '', 'DSC.JPG', 1, 'stopped', 1, CAST(strftime('%s', 'now') AS INTEGER) * 1000000)";
    write("INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
          " attempts, last_attempt_at) VALUES " + wants);
    ASSERT_TRUE(turnUntil([&] {
        model->transfers().reread();
        return model->transfers().listed() == 100;
    }));
    model->transfers().retryAll();
    ASSERT_TRUE(turnUntil([&] { return requests->count("RequestOriginal") == 100; }));
    EXPECT_TRUE(turnUntil([&] { return sql("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'waiting'") == "100"; }));
    // Every answer was taken: the next change goes at once.
    model->transfers().stopAll();
    EXPECT_EQ(requests->count("StopTransfer"), 1u);
    EXPECT_TRUE(turnUntil([&] { return sql("SELECT COUNT(*) FROM pull_wanted WHERE outcome = 'stopped'") == "100"; }));
    EXPECT_FALSE(model->notice().has_value());
}

// A new session the library would not open is told; its answer's next steps never go.
TEST_F(ChangeSteps, ASessionTheLibraryWouldNotOpenIsTold) {
    start(false);
    requests->dropped.insert("OpenSession");
    model->answerNewSession("Wedding");
    ASSERT_EQ(requests->count("OpenSession"), 1u);
    refuse(requests->of("OpenSession")[0].id);
    ASSERT_TRUE(refusalTold(RefusedChange::What::opening));
    EXPECT_EQ(model->notice()->refused.folder, dataFolder());
}

}  // namespace
}  // namespace tambri
