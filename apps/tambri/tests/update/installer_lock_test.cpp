// The install lock when it cannot be used: another user's file (left by a run as another user), a
// folder, or a link to nothing. A real installer ends naming the file and what to do, the window's
// reason says the same, and a start after an install cut between its two moves still undoes it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "update/install_lock.h"
#include "update/manifest.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

// A user other than the one running the tests, for the file of another user.
constexpr uid_t kOtherUser = 65534;

QByteArray script() {
    return "case \"$1\" in\n  --version) cat \"$(dirname \"$0\")/../lib/libtambri.so\"; echo; exit 0;;\nesac\nexit 0\n";
}

struct Unusable {
    const char* what;
    bool otherUsersFile;  // else a folder or a link to nothing
    bool folder;
};

class InstallLockUnusable : public ::testing::TestWithParam<Unusable> {
protected:
    // The installer host, run as the user the test stands for: another one when the lock is left by
    // root and the tests run as root; as ourselves otherwise.
    QByteArray host(const QStringList& arguments, const QString& stopAt = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
        environment.insert("TAMBRI_TEST_NO_EXCHANGE", "1");
        if (!stopAt.isEmpty())
            environment.insert("TAMBRI_TEST_STOP_AT", stopAt);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList all{keys.publicKey.toHex(), data, "0"};
        all += arguments;
        if (asOther()) {
            handOver();
            process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                 TAMBRI_INSTALLER_HOST} +
                                         all);
        } else {
            process.start(TAMBRI_INSTALLER_HOST, all);
        }
        QByteArray log;
        if (!process.waitForStarted(10000))
            return "did not start";
        if (stopAt.isEmpty()) {
            process.waitForFinished(60000);
            return log + process.readAll() + "\nstatus " + QByteArray::number(process.exitCode());
        }
        while (!log.contains("stopped at " + stopAt.toUtf8()) && process.state() == QProcess::Running &&
               process.waitForReadyRead(60000))
            log += process.readAll();
        process.kill();
        process.waitForFinished(10000);
        return log;
    }
    bool asOther() const { return GetParam().otherUsersFile && ::geteuid() == 0; }
    // Every file of the test to the other user, but the lock, which stays root's.
    void handOver() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (entry.path() != lock.toStdString())
                ::lchown(entry.path().c_str(), kOtherUser, kOtherUser);
        ::lchown(folder.path().c_str(), kOtherUser, kOtherUser);
    }
    void makeUnusable() {
        QFile::remove(lock);
        const Unusable& c = GetParam();
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(lock));
        } else if (!c.otherUsersFile) {
            ASSERT_TRUE(QFile::link(QString::fromStdString((folder / "nowhere").string()), lock));
        } else {
            ASSERT_TRUE(test::writeFile(lock, ""));
            // Root's and unreadable to others; for a test not run as root, unreadable to us.
            ASSERT_EQ(::chmod(lock.toUtf8().constData(), ::geteuid() == 0 ? 0600 : 0), 0);
        }
    }

    test::TempFolder folder;
    Updates::KeyPair keys = Updates::makeKeyPair();
    const QString data = QString::fromStdString((folder / "data" / "Tambri").string());
    const QString app = data + "/app";
    const QString staged = data + "/updates/staging-lock/Tambri";
    const QString lock = data + "/install.lock";
};

TEST_P(InstallLockUnusable, AnInstallSaysWhatToRemoveAndACutInstallIsStillUndone) {
    ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey, script()));
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey, script()));
    // An install killed between its two moves, while the lock could still be taken.
    const QByteArray cut = host({"--staged", staged, "--into", app}, "old moved");
    ASSERT_TRUE(cut.contains("stopped at old moved")) << cut.toStdString();
    ASSERT_FALSE(QFileInfo::exists(app));

    ASSERT_NO_FATAL_FAILURE(makeUnusable());
    const QByteArray started = host({"--start"});
    EXPECT_EQ(test::readFile(app + "/lib/libtambri.so"), "library of 1.4.2")
        << started.toStdString() << test::readFile(data + "/updates/install.log").toStdString();
    EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    EXPECT_TRUE(test::readFile(data + "/updates/install.log").contains("cannot be used as the install lock"));

    // A new install ends at once, naming the lock and what to do, and touches nothing.
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey, script()));
    const QByteArray refused = host({"--staged", staged, "--into", app});
    EXPECT_TRUE(refused.contains((lock + " cannot be used as the install lock (").toUtf8())) << refused.toStdString();
    EXPECT_TRUE(refused.contains("); remove it, then install again")) << refused.toStdString();
    EXPECT_TRUE(refused.endsWith("status 1")) << refused.toStdString();
    EXPECT_FALSE(refused.contains("another install is under way"));
    EXPECT_EQ(test::readFile(app + "/lib/libtambri.so"), "library of 1.4.2");

    // The window gives the same reason instead of offering an install that cannot be made (as
    // root, another user's file opens here, so that case is told by the installer run as them).
    if (!asOther()) {
        Updates::Trust trust;
        trust.dataFolder = data;
        const std::optional<QString> problem = Updates::installLockProblem(trust);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->startsWith(lock + " cannot be used as the install lock")) << problem->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, InstallLockUnusable,
                         ::testing::Values(Unusable{"another_users_file", true, false}, Unusable{"folder", false, true},
                                           Unusable{"link_to_nothing", false, false}),
                         [](const ::testing::TestParamInfo<Unusable>& point) { return std::string(point.param.what); });

}  // namespace
}  // namespace tambri
