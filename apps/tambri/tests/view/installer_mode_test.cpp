// The installer mode end to end: a host built from the installer's code, started detached as the
// application hands over, waits for an "--after" process, installs, logs, and opens the new tree
// (whose bin/tambri leaves a marker); a slow install shows the window, a quick one none.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include "release_pack.h"
#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "support/view_harness.h"
#include "update/one_off_jobs.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

bool waitFor(const std::function<bool()>& done) { return test::ViewHarness::waitFor(done, std::chrono::minutes(2)); }

struct Handover {
    test::TempFolder folder;
    Updates::KeyPair keys = Updates::makeKeyPair();
    QString data = QString::fromStdString((folder / "Tambri").string());
    QString app = data + "/app";
    QString staged = data + "/updates/staging-e2e/Tambri";
    QString log = data + "/updates/install.log";
    QString opened = data + "/opened";

    // Installs 1.5.0 over 1.4.2 with the host, after a process that quits once the host waits; a
    // slow install goes on once its window shows.
    void run(bool slow) {
        const QByteArray script = "if [ \"$1\" = \"--self-check\" ]; then exit 0; fi\necho opened > \"" +
                                  opened.toUtf8() + "\"\n";
        ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey));
        ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey, script));
        QProcess application;
        application.start("sleep", {"30"});
        ASSERT_TRUE(application.waitForStarted());
        DetachedProcesses jobs;
        ASSERT_TRUE(jobs.submit({TAMBRI_INSTALLER_HOST, keys.publicKey.toHex().toStdString(), data.toStdString(),
                                 slow ? "1" : "0", "--staged", staged.toStdString(), "--into", app.toStdString(),
                                 "--after", std::to_string(application.processId()), "--relaunch"},
                                log));
        ASSERT_TRUE(waitFor([&] { return test::readFile(log).contains("to quit"); }));
        application.kill();
        application.waitForFinished();
        ASSERT_TRUE(waitFor([&] { return test::readFile(log).contains(" exit "); })) << test::readFile(log).toStdString();
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(opened); }));
    }
};

TEST(InstallerMode, AHandedOverInstallSwapsLogsAndOpensTheNewTree) {
    Handover handover;
    handover.run(false);
    const QString log = QString::fromUtf8(test::readFile(handover.log));
    EXPECT_TRUE(log.trimmed().endsWith(" exit 0")) << log.toStdString();
    for (const char* line : {" waiting for ", " checking ", " replacing ", " installed", " opening "})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_LT(log.indexOf(" installed"), log.indexOf(" opening "));
    EXPECT_EQ(test::readFile(handover.app + "/lib/libtambri.so"), "library of 1.5.0");
    EXPECT_EQ(test::readFile(handover.app + ".previous/lib/libtambri.so"), "library of 1.4.2");
    EXPECT_FALSE(QFileInfo::exists(handover.data + "/window-shown"));
}

TEST(InstallerMode, ASlowInstallShowsTheWindow) {
    Handover handover;
    handover.run(true);
    EXPECT_TRUE(QFileInfo::exists(handover.data + "/window-shown"));
    EXPECT_TRUE(test::readFile(handover.log).trimmed().endsWith(" exit 0"));
}

// The program itself, as a new copy at the install folder that a note calls unchecked, beside an
// older signed copy it names as the old one (what an installer that checked only after the swap
// left when killed there, or what another program wrote to roll the install back): the copy at the
// install folder never leaves it for an older one. The program stays, runs, and clears the note.
TEST(InstallerMode, TheProgramStartingUnderANoteCallingItUncheckedStaysAndRuns) {
    test::TempFolder folder;
    const Updates::KeyPair keys = Updates::makeKeyPair();
    const QString data = QString::fromStdString((folder / "data" / "Tambri").string());
    const QString app = data + "/app";
    const QString staged = data + "/updates/staging-real/Tambri";
    const QString ran = data + "/old-copy-ran";
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.4.2", keys.secretKey, "echo \"$@\" > \"" + ran.toUtf8() + "\"\n"));
    ASSERT_TRUE(test::makeReleaseTree(app, "1.5.0", keys.secretKey));
    QFile::remove(app + "/bin/tambri");
    ASSERT_TRUE(QFile::copy(TAMBRI_BINARY, app + "/bin/tambri"));
    ASSERT_TRUE(Release::signTree(app, "1.5.0", keys.secretKey));
    struct stat fresh {};
    ASSERT_EQ(::stat(QFile::encodeName(app).constData(), &fresh), 0);
    ASSERT_TRUE(test::writeFile(app + ".installing", "app " + app.toUtf8() + "\nstaged " + staged.toUtf8() + "\nnew " +
                                                         QByteArray::number(static_cast<qulonglong>(fresh.st_dev)) + ' ' +
                                                         QByteArray::number(static_cast<qulonglong>(fresh.st_ino)) + "\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        environment.remove(name);
    for (const auto& [name, under] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "home/.config"},
                                      std::pair{"XDG_CACHE_HOME", "home/.cache"}}) {
        const QString path = QString::fromStdString((folder / under).string());
        QDir().mkpath(path);
        environment.insert(name, path);
    }
    environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_QUICK_BACKEND", "software");
    environment.insert("TAMBRI_UPDATE_KEY", QString::fromLatin1(keys.publicKey.toHex()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(app + "/bin/tambri", {"--virtual-camera"});
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString log = data + "/updates/install.log";
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(app + ".installing"); }))
        << test::readFile(log).toStdString();
    EXPECT_TRUE(test::readFile(log).contains("was cut short; the copy there stays")) << test::readFile(log).toStdString();
    EXPECT_EQ(program.state(), QProcess::Running) << "the program did not run on";
    program.kill();
    program.waitForFinished(10000);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(app).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, fresh.st_ino);
    EXPECT_EQ(test::readFile(app + "/lib/libtambri.so"), "library of 1.5.0");
    EXPECT_FALSE(QFileInfo::exists(ran)) << "the older copy ran";
}

}  // namespace
}  // namespace tambri
