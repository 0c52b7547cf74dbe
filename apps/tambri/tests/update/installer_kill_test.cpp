// A real installer killed with SIGKILL at each step of the swap, with and without the atomic
// exchange, and with a new copy that dies before it runs: the next start of the application finishes
// or undoes the install, and the copy at the install folder then starts and reports its version. And a real installer under a file size limit,
// refusing archives that do not keep to their manifest before writing them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "release_pack.h"
#include "support/installer_runs.h"
#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "update/installer_parts.h"
#include "update/manifest.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

// A copy that dies before its main runs, whatever it is asked (as a missing library would make it).
constexpr int kDiesBeforeMain = -1;

struct KillPoint {
    const char* step;  // where the installer is stopped and killed ("undo#2": the second undo step)
    bool exchange;     // the atomic exchange, or the two moves
    int checkStatus;   // of the new copy's start check, or kDiesBeforeMain
    const char* after; // the library line at the install folder after the next start
};

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.step << (point.exchange ? " (exchange)" : " (two moves)")
         << (point.checkStatus == kDiesBeforeMain ? " dying new copy" : "");
}

class InstallerKilled : public ::testing::TestWithParam<KillPoint> {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
        return environment;
    }

    test::TempFolder folder;
    Updates::KeyPair keys = Updates::makeKeyPair();
    const QString data = QString::fromStdString((folder / "data" / "Tambri").string());
    const QString app = data + "/app";
    const QString staged = data + "/updates/staging-kill/Tambri";
};

TEST_P(InstallerKilled, TheNextStartLeavesACopyThatRuns) {
    const KillPoint& point = GetParam();
    ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey, test::versionScript(0)));
    // As the installed copy's first start left them: the launcher and the desktop entry.
    UpdateInstaller::Setup installed;
    installed.trust.dataFolder = data;
    ASSERT_TRUE(UpdateInstaller::keepStartPath(installed));
    const QString started = test::desktopProgram(UpdateInstaller::desktopEntryPath(installed));
    ASSERT_EQ(started, data + "/tambri");
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey,
                                      point.checkStatus == kDiesBeforeMain ? "exit 127\n" : test::versionScript(point.checkStatus)));

    QProcess installer;
    QProcessEnvironment environment = this->environment();
    environment.insert("TAMBRI_TEST_STOP_AT", point.step);
    if (!point.exchange)
        environment.insert("TAMBRI_TEST_NO_EXCHANGE", "1");
    installer.setProcessEnvironment(environment);
    installer.setProcessChannelMode(QProcess::MergedChannels);
    installer.start(TAMBRI_INSTALLER_HOST, {keys.publicKey.toHex(), data, "0", "--staged", staged, "--into", app});
    ASSERT_TRUE(installer.waitForStarted(10000));
    QByteArray log;
    const QByteArray stopped = QByteArray("stopped at ") + QByteArray(point.step).split('#').front();
    while (!log.contains(stopped) && installer.state() == QProcess::Running && installer.waitForReadyRead(60000))
        log += installer.readAll();
    ASSERT_TRUE(log.contains(stopped)) << log.toStdString();
    installer.kill();  // SIGKILL
    ASSERT_TRUE(installer.waitForFinished(10000));
    EXPECT_EQ(installer.exitStatus(), QProcess::CrashExit);

    // The user starts the program the way a user does, by the desktop entry: whatever step the
    // kill hit, a copy runs, the old or the new one.
    QProcess user;
    user.start(started, {"--version"});
    ASSERT_TRUE(user.waitForFinished(10000));
    EXPECT_EQ(user.exitCode(), 0) << user.readAllStandardError().toStdString();
    const QByteArray ran = user.readAllStandardOutput().trimmed();
    EXPECT_TRUE(ran == "library of 1.4.2" || ran == "library of 1.5.0") << ran.toStdString();

    QProcess start;
    start.setProcessEnvironment(this->environment());
    start.start(TAMBRI_INSTALLER_HOST, {keys.publicKey.toHex(), data, "0", "--start"});
    ASSERT_TRUE(start.waitForFinished(60000));
    EXPECT_EQ(start.exitCode(), 0);

    QProcess version;
    version.start(app + "/bin/tambri", {"--version"});
    ASSERT_TRUE(version.waitForFinished(10000)) << test::readFile(data + "/updates/install.log").toStdString();
    EXPECT_EQ(version.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.readAllStandardOutput().trimmed(), point.after)
        << log.toStdString() << test::readFile(data + "/updates/install.log").toStdString();
    // Nothing of the install is left half done: no mark, no staged copy.
    EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    EXPECT_TRUE(QDir(data + "/updates").entryList({"staging-*"}, QDir::Dirs).isEmpty());
    // A second start finds nothing to do.
    QProcess again;
    again.setProcessEnvironment(this->environment());
    again.start(TAMBRI_INSTALLER_HOST, {keys.publicKey.toHex(), data, "0", "--start"});
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(test::readFile(app + "/lib/libtambri.so"), point.after);
}

// The new copy starts in its staging folder before anything moves, so after any kill the install
// folder holds the old copy or a new one that started.
const KillPoint kKillPoints[] = {
    {"marked", true, 0, "library of 1.4.2"},
    {"checking", true, 0, "library of 1.4.2"},
    {"checked", true, 0, "library of 1.4.2"},
    {"exchanged", true, 0, "library of 1.5.0"},
    {"new moved", true, 0, "library of 1.5.0"},
    {"swap synced", true, 0, "library of 1.5.0"},
    {"marked", false, 0, "library of 1.4.2"},
    {"checking", false, 0, "library of 1.4.2"},
    {"checked", false, 0, "library of 1.4.2"},
    {"old moved", false, 0, "library of 1.4.2"},
    {"new moved", false, 0, "library of 1.5.0"},
    {"swap synced", false, 0, "library of 1.5.0"},
    {"marked", true, kDiesBeforeMain, "library of 1.4.2"},
    {"checking", true, kDiesBeforeMain, "library of 1.4.2"},
    {"marked", false, kDiesBeforeMain, "library of 1.4.2"},
    {"checking", false, kDiesBeforeMain, "library of 1.4.2"},
};

std::string pointName(const ::testing::TestParamInfo<KillPoint>& info) {
    std::string name = std::string(info.param.exchange ? "exchange_" : "moves_") + info.param.step +
                       (info.param.checkStatus == kDiesBeforeMain ? "_dying_copy" : "");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(KillPoints, InstallerKilled, ::testing::ValuesIn(kKillPoints), pointName);

// A signed archive whose members do not keep to its signed manifest is refused before they are
// written: the installer runs with a limit of 1 MiB per file written, which a 64 MiB member would
// break (SIGXFSZ) were it written first.
TEST(InstallerBounds, MembersOutsideTheManifestAreRefusedBeforeTheyAreWritten) {
    using Member = Release::Member;
    const Updates::KeyPair keys = Updates::makeKeyPair();
    const QByteArray big(64 << 20, '\0');
    const QByteArray small = "#!/bin/sh\nexit 0\n";
    const auto manifestOf = [&](int64_t size) {
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(small, QCryptographicHash::Sha256).toHex());
        return Updates::manifestText({{1, 5, 0}, Updates::buildArch(), {{digest, size, 0755, "bin/tambri"}}});
    };
    const auto signedManifest = [&](int64_t size) {
        return std::vector<Member>{{"Tambri", Member::Kind::folder, 0755, {}, {}},
                                   {"Tambri/tambri.manifest", Member::Kind::file, 0644, manifestOf(size), {}},
                                   {"Tambri/tambri.manifest.sig", Member::Kind::file, 0644,
                                    Updates::signBytes(manifestOf(size), keys.secretKey), {}}};
    };
    struct Case {
        const char* what;
        std::vector<Member> members;
    };
    std::vector<Case> cases;
    cases.push_back({"larger than listed", signedManifest(small.size())});
    cases.back().members.push_back({"Tambri/bin/tambri", Member::Kind::file, 0755, big, {}});
    cases.push_back({"not listed", signedManifest(small.size())});
    cases.back().members.push_back({"Tambri/lib/huge", Member::Kind::file, 0644, big, {}});
    cases.push_back({"before the manifest", {{"Tambri/bin/tambri", Member::Kind::file, 0755, big, {}}}});
    for (const Member& member : signedManifest(big.size()))
        cases.back().members.push_back(member);
    cases.push_back({"listed twice", signedManifest(small.size())});
    cases.back().members.push_back({"Tambri/bin/tambri", Member::Kind::file, 0755, small, {}});
    cases.back().members.push_back({"Tambri/bin/tambri", Member::Kind::file, 0755, big, {}});
    for (const Case& c : cases) {
        test::TempFolder folder;
        const QString data = QString::fromStdString((folder / "Tambri").string());
        const QString app = data + "/app";
        const QString archive = QString::fromStdString((folder / "tambri_1_5_0.tar.xz").string());
        ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey));
        ASSERT_TRUE(Release::writeArchive(archive, c.members, keys.secretKey)) << c.what;
        ASSERT_LT(QFileInfo(archive).size(), 1 << 20) << c.what;
        QProcess installer;
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start("/bin/sh", {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", TAMBRI_INSTALLER_HOST,
                                    keys.publicKey.toHex(), data, "0", archive, "--into", app});
        ASSERT_TRUE(installer.waitForFinished(60000)) << c.what;
        const QByteArray log = installer.readAll();
        EXPECT_EQ(installer.exitStatus(), QProcess::NormalExit) << c.what << log.toStdString();
        EXPECT_EQ(installer.exitCode(), 1) << c.what;
        EXPECT_TRUE(log.contains("the image would not unpack")) << c.what << log.toStdString();
        EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.what;
        EXPECT_EQ(test::readFile(app + "/lib/libtambri.so"), "library of 1.4.2") << c.what;
    }
}

// Two installers of two staged copies at once, thirty times over: one at a time installs, the
// other ends saying so or installs after it; the install folder always holds a new copy and the
// copy it replaced is kept beside it, whole.
TEST(InstallersAtOnce, TheOldCopyIsKeptEveryTime) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        test::TempFolder folder;
        const QString data = QString::fromStdString((folder / "Tambri").string());
        const QString app = data + "/app";
        ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey, test::versionScript(0)));
        const QString one = data + "/updates/staging-one/Tambri";
        const QString two = data + "/updates/staging-two/Tambri";
        ASSERT_TRUE(test::makeReleaseTree(one, "1.5.0", keys.secretKey, test::versionScript(0)));
        ASSERT_TRUE(test::makeReleaseTree(two, "1.5.1", keys.secretKey, test::versionScript(0)));
        QProcess first;
        QProcess second;
        for (const auto& [installer, staged] : {std::pair{&first, one}, std::pair{&second, two}}) {
            installer->setProcessChannelMode(QProcess::MergedChannels);
            installer->start(TAMBRI_INSTALLER_HOST, {keys.publicKey.toHex(), data, "0", "--staged", staged, "--into", app});
        }
        ASSERT_TRUE(first.waitForFinished(60000));
        ASSERT_TRUE(second.waitForFinished(60000));
        const QByteArray log = first.readAll() + second.readAll();
        EXPECT_TRUE(first.exitCode() == 0 || second.exitCode() == 0) << log.toStdString();
        const QByteArray installed = test::readFile(app + "/lib/libtambri.so");
        const QByteArray kept = test::readFile(app + ".previous/lib/libtambri.so");
        EXPECT_TRUE(installed == "library of 1.5.0" || installed == "library of 1.5.1") << log.toStdString();
        // The copy kept is the one the last install replaced: the old one, or the first new one.
        EXPECT_TRUE(kept == "library of 1.4.2" || (kept == "library of 1.5.0" && installed == "library of 1.5.1"))
            << kept.toStdString() << "\n" << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    }
}

}  // namespace
}  // namespace tambri
