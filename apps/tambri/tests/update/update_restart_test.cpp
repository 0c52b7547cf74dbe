// Staging a downloaded release and handing over to the installer, through the model: the job's
// arguments, the quit, and each reason not to go on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "release_pack.h"
#include "support/event_loop.h"
#include "support/release_server.h"
#include "support/release_trees.h"
#include "support/update_model_rig.h"
#include "update/one_off_jobs.h"

namespace tambri {
namespace {

using Stage = UpdatesModel::Stage;

// Drives an UpdatesModel against a test server that lists a signed 1.5.0 release. readyModel
// builds, packs and downloads the release until the stage is ready; the restart tests then call
// restart() and turn the event loop until preparing() is false again. The fixture replaces the
// model's jobs, quit and countDownloading, so a hand-over shows up as recorded arguments and a
// quit count instead of a running installer. The last test works without readyModel, because it
// needs downloads that break off and stall.
constexpr const char* kArchivePath = "/r/tambri_1_5_0.tar.xz";

class RecordedJobs : public OneOffJobs {
public:
    bool submit(const std::vector<std::string>& arguments, const QString& logPath) override {
        // Recorded before the answer is given, so a refused job is in submitted too; accept
        // changes nothing but the return value.
        submitted.push_back(arguments);
        log = logPath;
        return accept;
    }
    std::vector<std::vector<std::string>> submitted;
    QString log;
    bool accept = true;
};

class UpdateRestart : public ::testing::Test {
protected:
    // A model with the 1.5.0 archive downloaded and verified.
    std::unique_ptr<UpdatesModel> readyModel() {
        const QString tree = QString::fromStdString((releases.folder / "built").string());
        const QString archive = QString::fromStdString((releases.folder / "built.tar.xz").string());
        EXPECT_TRUE(test::makeReleaseTree(tree, "1.5.0", releases.keys.secretKey));
        EXPECT_TRUE(Release::packTree(tree, archive, releases.keys.secretKey));
        // The list is made from the packed file's bytes, so packing has to come first.
        releases.putList(releases.releaseList("1.5.0", kArchivePath, test::readFile(archive)));
        auto model = test::startedModel(releases);
        // The pointer is shared, so a test can still set accept after the model has been given the
        // jobs.
        model->jobs = jobs;
        model->quit = [this] { ++quits; };
        // Reads the member at each call. A test changes the count by assigning downloading, and
        // the model takes it up at its next reread.
        model->countDownloading = [this] { return downloading; };
        model->downloadUpdate();
        EXPECT_TRUE(test::downloadEnds(*model));
        EXPECT_EQ(model->stage(), Stage::ready);
        return model;
    }
    QStringList stagingFolders() const {
        // Reads the disk anew at each call and lists folders alone, so install.log or an archive
        // beside them does not count.
        return QDir(releases.updatesFolder()).entryList({"staging-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    test::ReleaseServer releases;
    std::shared_ptr<RecordedJobs> jobs = std::make_shared<RecordedJobs>();
    int quits = 0;
    int64_t downloading = 0;
};

TEST_F(UpdateRestart, AReadyReleaseIsStagedAndHandedOver) {
    auto model = readyModel();
    // Returns with the staging still to be done: preparing() is true at once, and the job comes
    // while the event loop turns.
    model->restart();
    EXPECT_TRUE(model->preparing());
    model->restart();  // a second press while preparing does nothing
    // Counted before check() and compared at the end, after the loop has turned, so a request sent
    // late would show as well.
    const size_t listRequests = releases.server.requestsTo(test::kListPath).size();
    model->check();  // nor does a check
    EXPECT_EQ(model->stage(), Stage::ready);
    ASSERT_TRUE(test::turnUntil([&] { return !model->preparing(); }));
    ASSERT_EQ(jobs->submitted.size(), 1u);
    const std::vector<std::string>& arguments = jobs->submitted[0];
    // Nine is the program, two flags, the staged folder, "--into" and its folder, "--after" and
    // its process id, and "--relaunch". The size is asserted first because the lines below index
    // into it.
    ASSERT_EQ(arguments.size(), 9u);
    EXPECT_EQ(arguments[0], ownExecutable());
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.begin() + 3),
              (std::vector<std::string>{"--install-update", "--staged"}));
    // After a hand-over the staged copy must stay on disk, as the submitted arguments name it.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(arguments[3]) + "/bin/tambri").isExecutable());
    EXPECT_EQ(arguments[4], "--into");
    EXPECT_EQ(arguments[5], Updates::installFolder(releases.trust).toStdString());
    EXPECT_EQ(arguments[6], "--after");
    EXPECT_EQ(arguments[7], std::to_string(QCoreApplication::applicationPid()));
    EXPECT_EQ(arguments.back(), "--relaunch");
    EXPECT_EQ(jobs->log, releases.updatesFolder() + "/install.log");
    // RecordedJobs writes nothing to the log, so this text was put there before any installer ran.
    EXPECT_TRUE(test::readFile(jobs->log).contains("staging it in "));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(model->stage(), Stage::ready);
    EXPECT_EQ(releases.server.requestsTo(test::kListPath).size(), listRequests);
}

TEST_F(UpdateRestart, ARefusedJobLeavesNoStagedCopy) {
    auto model = readyModel();
    jobs->accept = false;
    model->restart();
    ASSERT_TRUE(test::turnUntil([&] { return !model->preparing(); }));
    // With no installer to take over, the program must keep running: the stage is failed and quit
    // is not called.
    EXPECT_EQ(model->stage(), Stage::failed);
    EXPECT_EQ(model->note(), "The update could not be started.");
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateRestart, NoRestartWhilePhotosDownload) {
    auto model = readyModel();
    downloading = 2;
    // The model goes by the count of its last reread, so each change of downloading is followed by
    // one before restart().
    model->reread();
    model->restart();
    EXPECT_FALSE(model->preparing());
    downloading = 0;
    model->reread();
    model->restart();
    EXPECT_TRUE(model->preparing());
    ASSERT_TRUE(test::turnUntil([&] { return !model->preparing(); }));
    EXPECT_EQ(jobs->submitted.size(), 1u);
}

TEST_F(UpdateRestart, NoRestartOutsideTheInstallFolder) {
    // Set before readyModel, which starts the model from releases. The download still reaches
    // ready; it is the hand-over that is refused.
    releases.trust.runningTree = QString::fromStdString((releases.folder / "Downloads" / "Tambri").string());
    auto model = readyModel();
    EXPECT_EQ(model->whyNotReplaceable(), "Tambri is running from where it was downloaded. Install it into " +
                                              Updates::installFolder(releases.trust) + " to update it.");
    model->restart();
    EXPECT_FALSE(model->preparing());
    // Lets queued work run first, so a job submitted late would be caught below.
    ASSERT_TRUE(test::turnQueued());
    EXPECT_TRUE(jobs->submitted.empty());
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(UpdateRestart, PhotosStartingDuringStagingStopTheHandOver) {
    auto model = readyModel();
    model->restart();
    downloading = 1;  // counted at the reread after the staging
    ASSERT_TRUE(test::turnUntil([&] { return !model->preparing(); }));
    // restart() began with a count of 0, so the count is looked at again after staging. Stopping
    // there is no failure: the stage stays ready and the staged copy is removed.
    EXPECT_EQ(model->stage(), Stage::ready);
    EXPECT_EQ(model->photosDownloading(), 1);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_TRUE(jobs->submitted.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateRestart, AnArchiveThatWillNotStageFails) {
    auto model = readyModel();
    // The archive is replaced by one that is signed but not a release.
    const QString archive = Updates::installerPath(releases.trust, *model->release());
    // The signature is made with the right key, so it is the content that fails: a lone folder
    // with no program in it.
    ASSERT_TRUE(Release::writeArchive(archive, {{"Tambri", Release::Member::Kind::folder, 0755, {}, {}}},
                                      releases.keys.secretKey));
    model->restart();
    ASSERT_TRUE(test::turnUntil([&] { return !model->preparing(); }));
    EXPECT_EQ(model->stage(), Stage::failed);
    EXPECT_EQ(model->note(), "The update could not be prepared, so nothing was installed.");
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_TRUE(jobs->submitted.empty());
}

TEST_F(UpdateRestart, ACancelledDownloadKeepsNoteAndFetched) {
    const QByteArray archive = test::ReleaseServer::archiveBytes(4 * 65536);
    releases.putList(releases.releaseList("1.5.0", kArchivePath, archive));
    auto model = test::startedModel(releases);
    // The connection closes after 100 of 262144 bytes, which makes the first download fail and
    // leave a note.
    releases.server.addFault(qz::test::RouteFault{.path = kArchivePath, .status = 200, .body = archive.toStdString(),
                                                  .closeAfterBytes = 100});
    model->downloadUpdate();
    ASSERT_TRUE(test::downloadEnds(*model));
    ASSERT_EQ(model->stage(), Stage::failed);
    const QString note = model->note();
    releases.server.clearFaults();
    // Stalls after 196608 of the 262144 bytes, so the second download cannot complete before the
    // test cancels it.
    releases.server.addFault(qz::test::RouteFault{.path = kArchivePath, .status = 200, .body = archive.toStdString(),
                                                  .stallAfterBytes = 3 * 65536});
    model->downloadUpdate();
    EXPECT_EQ(model->fetched(), 0);
    const QString part = releases.updatesFolder() + "/tambri_1_5_0.tar.xz.part";
    // Waits for 65536 bytes on disk, so that the cancel comes midway.
    ASSERT_TRUE(test::turnUntil([&] { return QFileInfo(part).size() >= 65536; }));
    // The event loop does not turn between here and the last check, so no more bytes can be
    // counted; a difference could come from cancelDownload() alone.
    const int64_t fetched = model->fetched();
    model->cancelDownload();
    EXPECT_EQ(model->stage(), Stage::found);
    EXPECT_EQ(model->note(), note);
    EXPECT_EQ(model->fetched(), fetched);
}

}  // namespace
}  // namespace tambri
