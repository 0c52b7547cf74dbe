// Quitting while an update downloads: this test program runs itself again as the application, over
// a release server whose archive stops coming half way; the settings row's button starts the
// download, the application quits from its event loop mid-body, and the program exits with 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "support/release_server.h"
#include "support/update_model_rig.h"
#include "support/view_harness.h"

namespace tambri {
namespace {

using test::ViewHarness;

constexpr const char* kChildVariable = "TAMBRI_TEST_QUIT_DURING_DOWNLOAD";
constexpr const char* kArchivePath = "/r/tambri_1_5_0.tar.xz";

// The application's part, in the program run again: starts the download, and quits mid-body.
void quitMidDownload() {
    test::ReleaseServer releases;
    const QByteArray archive = test::ReleaseServer::archiveBytes(8 * 65536);
    releases.putList(releases.releaseList("1.5.0", kArchivePath, archive));
    releases.server.addFault(qz::test::RouteFault{.path = kArchivePath, .status = 200, .body = archive.toStdString(),
                                                  .stallAfterBytes = 3 * 65536});
    test::signRunningTree(releases);
    ViewHarness harness;
    harness.updates = releases.trust;
    ASSERT_TRUE(harness.start({"tambri"}));
    UpdatesModel& updates = harness.model().updates();
    ASSERT_TRUE(ViewHarness::waitFor([&] { return updates.stage() == UpdatesModel::Stage::found; }));
    harness.model().showSettings();
    harness.settle();
    ASSERT_TRUE(harness.item("jump-updates"));
    harness.click(harness.item("jump-updates"));  // the row comes into view
    harness.settle();
    QQuickItem* button = harness.item("UpdatesButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(ViewHarness::waitFor([&] {
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        return button->isVisible() && centre.y() > 0 && centre.y() < harness.window()->height();
    }));
    harness.settle();
    EXPECT_EQ(button->property("text").toString(), "Download");
    harness.click(button);
    // The body has begun (progress shows only after a fifth of a second), and then stops coming.
    const QString part = releases.updatesFolder() + "/tambri_1_5_0.tar.xz.part";
    ASSERT_TRUE(ViewHarness::waitFor([&] { return QFileInfo(part).size() >= 65536; }))
        << static_cast<int>(updates.stage()) << " " << updates.note().toStdString();
    EXPECT_EQ(updates.stage(), UpdatesModel::Stage::downloading);
    harness.grab("update-downloading");
    // As the menu's Quit does: the event loop ends, the core closes, the application goes.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    harness.stop();
}

// The test runs this program again with the variable set, as the application that quits; that run
// is the same test, so every run of the suite runs both halves and skips nothing.
TEST(UpdateQuit, QuittingDuringADownloadExitsWithZero) {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        quitMidDownload();
        return;
    }
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, "1");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UpdateQuit.QuittingDuringADownloadExitsWithZero"});
    ASSERT_TRUE(program.waitForFinished(120000));
    const QByteArray output = program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace tambri
