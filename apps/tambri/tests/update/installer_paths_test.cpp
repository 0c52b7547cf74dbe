// Self-update where the user's folders are not plain, with the real installer: HOME, ~/.local or the
// data folder a link to elsewhere, and a relative XDG_DATA_HOME. And what is kept as it should be
// along the way: the modes a release is signed with are those it is installed with, a small download
// ends at its own cap, and a start leaves a launcher and desktop entry that are right untouched.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "release_pack.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/installer_runs.h"
#include "support/release_server.h"
#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "support/update_model_rig.h"
#include "update/installer_parts.h"
#include "update/manifest.h"
#include "update/release_client.h"
#include "update/update_installer.h"
#include "update/update_signature.h"
#include "update/updates.h"

namespace tambri {
namespace {

using test::readFile;
using Stage = UpdatesModel::Stage;

// Where a link lies on the way to the install folder.
enum class LinkAt { none, home, local, dataFolder, installFolder };

struct LinkCase {
    const char* what;
    LinkAt at;
};

const LinkCase kLinksAbove[] = {
    {"HOME a link", LinkAt::home},
    {"~/.local a link", LinkAt::local},
    {"the data folder a link", LinkAt::dataFolder},
};

bool link(const QString& target, const QString& at) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

// A user's home under `root` as the user sees it ("<root>/home"), with the link asked for on the way
// to "~/.local/share/Tambri/app"; the install folder itself is made by the test (a link to
// "<root>/elsewhere/app" for LinkAt::installFolder, which this makes). Empty when it could not be made.
QString makeHome(const QString& root, LinkAt at) {
    const QString home = root + "/home";
    bool made = true;
    switch (at) {
    case LinkAt::none: made = QDir().mkpath(home + "/.local/share"); break;
    case LinkAt::home: made = QDir().mkpath(root + "/real-home/.local/share") && link(root + "/real-home", home); break;
    case LinkAt::local:  // a relative link
        made = QDir().mkpath(home) && QDir().mkpath(root + "/elsewhere/local/share") &&
               link("../elsewhere/local", home + "/.local");
        break;
    case LinkAt::dataFolder:
        made = QDir().mkpath(home + "/.local/share") && QDir().mkpath(root + "/elsewhere/TambriData") &&
               link(root + "/elsewhere/TambriData", home + "/.local/share/Tambri");
        break;
    case LinkAt::installFolder:
        made = QDir().mkpath(home + "/.local/share/Tambri") && QDir().mkpath(root + "/elsewhere/app") &&
               link(root + "/elsewhere/app", home + "/.local/share/Tambri/app");
        break;
    }
    return made ? home : QString();
}

// The folders as the user sees them, through whatever link.
struct Seen {
    explicit Seen(const QString& userHome) : home(userHome) {}
    QString home;
    QString data = home + "/.local/share/Tambri";
    QString app = data + "/app";
    QString desktopEntry = home + "/.local/share/applications/tambri.desktop";
};

QString root(const test::TempFolder& folder) { return QString::fromStdString(folder.path().string()); }

// The product's trust for the user whose HOME is `home` (XDG_DATA_HOME unset), running the copy at
// `app` as the product finds its running tree: canonical, from the executable's path.
Updates::Trust trustOf(test::Environment& environment, const QString& home, const QString& app) {
    environment.set("HOME", home);
    environment.set("XDG_DATA_HOME", std::nullopt);
    Updates::Trust trust = Updates::builtTrust();
    trust.runningTree = QFileInfo(app).canonicalFilePath();
    return trust;
}

// A log file for an installer in process, closed when it goes.
struct LogFile {
    explicit LogFile(const QString& file)
        : path(file), descriptor(::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
    ~LogFile() { ::close(descriptor); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    std::string text() const { return readFile(path).toStdString(); }
    QString path;
    int descriptor;
};

// Runs a program to its end; its standard output trimmed, or "(did not end)".
QByteArray outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return "(did not end)";
    return process.readAllStandardOutput().trimmed();
}

// With a link above the data folder, a release archive installs the product's way (its trust from
// the environment, the install folder named as the user sees it), and one staged with a trust
// that names the data folder through the link unpacks all the same: members are written relative to
// the staging folder, whatever lies above it.
TEST(InstallerPaths, AnArchiveInstallsWithALinkAboveTheDataFolder) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    for (const LinkCase& c : kLinksAbove) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        const Seen seen(makeHome(root(folder), c.at));
        ASSERT_FALSE(seen.home.isEmpty());
        ASSERT_TRUE(test::makeReleaseTree(seen.app, "1.4.2", keys.secretKey, test::versionScript(0)));
        const QString tree = root(folder) + "/build/Tambri";
        const QString archive = root(folder) + "/tambri_1_5_0.tar.xz";
        ASSERT_TRUE(test::makeReleaseTree(tree, "1.5.0", keys.secretKey, test::versionScript(0)));
        ASSERT_TRUE(Release::packTree(tree, archive, keys.secretKey));

        test::Environment environment;
        UpdateInstaller::Setup setup;
        setup.trust = trustOf(environment, seen.home, seen.app);
        setup.trust.publicKey = keys.publicKey;
        setup.exchange = UpdateInstaller::exchangePaths;
        EXPECT_EQ(setup.trust.dataFolder, QFileInfo(seen.data).canonicalFilePath());
        const LogFile log(root(folder) + "/install.log");
        setup.log = log.descriptor;
        EXPECT_EQ(UpdateInstaller::run({archive.toStdString(), "--into", seen.app.toStdString()}, setup), 0)
            << log.text();
        EXPECT_EQ(outputOf(seen.app + "/bin/tambri", {"--version"}), "library of 1.5.0") << log.text();
        EXPECT_EQ(readFile(seen.app + ".previous/lib/libtambri.so"), "library of 1.4.2");
        EXPECT_TRUE(QDir(seen.data + "/updates").entryList({"staging-*"}, QDir::Dirs).isEmpty());

        UpdateInstaller::Setup linked = setup;
        linked.trust.dataFolder = seen.data;
        const std::optional<QString> staged = UpdateInstaller::prepare(linked, archive, seen.app);
        ASSERT_TRUE(staged) << log.text();
        EXPECT_TRUE(staged->startsWith(seen.data + "/updates/staging-"));
        EXPECT_TRUE(UpdateInstaller::isSignedCopy(linked, *staged));
        UpdateInstaller::discardStaged(linked, *staged);
    }
}

// The first start of the copy at the install folder writes the launcher into the data folder and
// the desktop entry where the desktop looks for it, through any link above; and the window offers
// an update exactly where the start sees the install folder's copy running. An install folder that
// is itself a link is neither.
TEST(InstallerPaths, TheFirstStartMakesTheWayToStartWhereTheWindowOffersUpdates) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    struct Case {
        LinkCase link;
        bool installed;  // the running copy is the install folder's
    };
    const Case cases[] = {
        {{"no link", LinkAt::none}, true},
        {kLinksAbove[0], true},
        {kLinksAbove[1], true},
        {kLinksAbove[2], true},
        {{"the install folder a link", LinkAt::installFolder}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.what);
        test::TempFolder folder;
        const Seen seen(makeHome(root(folder), c.link.at));
        ASSERT_FALSE(seen.home.isEmpty());
        ASSERT_TRUE(test::makeReleaseTree(seen.app, "1.4.2", keys.secretKey, test::versionScript(0)));
        test::Environment environment;
        UpdateInstaller::Setup setup;
        setup.trust = trustOf(environment, seen.home, seen.app);
        const LogFile log(root(folder) + "/install.log");
        setup.log = log.descriptor;
        char program[] = "tambri";
        char* argv[] = {program, nullptr};
        UpdateInstaller::resumeAtStart(argv, setup);

        EXPECT_EQ(Updates::runsInstalled(setup.trust), c.installed);
        EXPECT_EQ(!Updates::whyNotReplaceable(setup.trust), c.installed)
            << Updates::whyNotReplaceable(setup.trust).value_or("").toStdString();
        EXPECT_EQ(QFileInfo::exists(seen.data + "/tambri"), c.installed);
        EXPECT_EQ(QFileInfo::exists(seen.desktopEntry), c.installed);
        if (c.installed) {
            EXPECT_EQ(outputOf(test::desktopProgram(seen.desktopEntry), {"--version"}), "library of 1.4.2");
        }
    }
}

// The links above a staged copy are followed, the copy itself is taken as named: a link in its place,
// even to another staged copy that would install, is refused before anything is marked.
TEST(InstallerPaths, ALinkAsTheStagedCopyIsRefusedWhereverItLeads) {
    const Updates::KeyPair keys = Updates::makeKeyPair();
    test::TempFolder folder;
    const Seen seen(makeHome(root(folder), LinkAt::dataFolder));
    ASSERT_FALSE(seen.home.isEmpty());
    ASSERT_TRUE(test::makeReleaseTree(seen.app, "1.4.2", keys.secretKey, test::versionScript(0)));
    const QString real = seen.data + "/updates/staging-real/Tambri";
    const QString linked = seen.data + "/updates/staging-link/Tambri";
    ASSERT_TRUE(test::makeReleaseTree(real, "1.5.0", keys.secretKey, test::versionScript(0)));
    ASSERT_TRUE(QDir().mkpath(seen.data + "/updates/staging-link"));
    ASSERT_TRUE(link(real, linked));
    test::Environment environment;
    UpdateInstaller::Setup setup;
    setup.trust = trustOf(environment, seen.home, seen.app);
    setup.trust.publicKey = keys.publicKey;
    setup.exchange = UpdateInstaller::exchangePaths;
    const LogFile log(root(folder) + "/install.log");
    setup.log = log.descriptor;
    EXPECT_EQ(UpdateInstaller::run({"--staged", linked.toStdString(), "--into", seen.app.toStdString()}, setup), 1);
    EXPECT_EQ(outputOf(seen.app + "/bin/tambri", {"--version"}), "library of 1.4.2") << log.text();
    EXPECT_FALSE(QFileInfo::exists(seen.app + ".installing"));
    EXPECT_EQ(readFile(real + "/lib/libtambri.so"), "library of 1.5.0");
}

// A real installer killed at a step of the swap while the user's folders lie behind a link, started
// the way the product is (its install folder and staged copy named as the user sees them, its data
// folder from the environment): the next start finishes or undoes the install as it does without
// links. A point per way out of the matrix of installer_kill_test.cpp: undone from the staged copy
// and from the previous one, finished with the new copy at the install folder, and a new copy that
// never starts.
struct KillPoint {
    const char* step;
    bool exchange;      // the atomic exchange, or the two moves
    int checkStatus;    // of the new copy's start check; -1: it dies before it runs
    const char* after;  // the library line at the install folder after the next start
};

const KillPoint kKillPoints[] = {
    {"checked", true, 0, "library of 1.4.2"},
    {"exchanged", true, 0, "library of 1.5.0"},
    {"old moved", false, 0, "library of 1.4.2"},
    {"new moved", false, 0, "library of 1.5.0"},
    {"checking", false, -1, "library of 1.4.2"},
};

void PrintTo(const LinkCase& linkCase, std::ostream* out) { *out << linkCase.what; }

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.step << (point.exchange ? " (exchange)" : " (two moves)")
         << (point.checkStatus < 0 ? " dying new copy" : "");
}

class InstallerKilledBehindLinks : public ::testing::TestWithParam<std::tuple<LinkCase, KillPoint>> {};

TEST_P(InstallerKilledBehindLinks, TheNextStartLeavesACopyThatRuns) {
    const auto& [linkCase, point] = GetParam();
    const Updates::KeyPair keys = Updates::makeKeyPair();
    test::TempFolder folder;
    const Seen seen(makeHome(root(folder), linkCase.at));
    ASSERT_FALSE(seen.home.isEmpty());
    ASSERT_TRUE(test::makeReleaseTree(seen.app, "1.4.2", keys.secretKey, test::versionScript(0)));
    {
        // The installed copy's first start leaves the launcher and the desktop entry.
        test::Environment environment;
        UpdateInstaller::Setup installed;
        installed.trust = trustOf(environment, seen.home, seen.app);
        char program[] = "tambri";
        char* argv[] = {program, nullptr};
        UpdateInstaller::resumeAtStart(argv, installed);
    }
    const QString started = test::desktopProgram(seen.desktopEntry);
    ASSERT_FALSE(started.isEmpty());
    const QString staged = seen.data + "/updates/staging-kill/Tambri";
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey,
                                      point.checkStatus < 0 ? "exit 127\n" : test::versionScript(point.checkStatus)));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", seen.home);
    environment.remove("XDG_DATA_HOME");
    QProcessEnvironment stopping = environment;
    stopping.insert("TAMBRI_TEST_STOP_AT", point.step);
    if (!point.exchange)
        stopping.insert("TAMBRI_TEST_NO_EXCHANGE", "1");
    QProcess installer;
    installer.setProcessEnvironment(stopping);
    installer.setProcessChannelMode(QProcess::MergedChannels);
    installer.start(TAMBRI_INSTALLER_HOST,
                    {keys.publicKey.toHex(), seen.data, "0", "--staged", staged, "--into", seen.app});
    ASSERT_TRUE(installer.waitForStarted(10000));
    QByteArray log;
    const QByteArray stopped = QByteArray("stopped at ") + point.step;
    while (!log.contains(stopped) && installer.state() == QProcess::Running && installer.waitForReadyRead(60000))
        log += installer.readAll();
    ASSERT_TRUE(log.contains(stopped)) << log.toStdString();
    installer.kill();
    ASSERT_TRUE(installer.waitForFinished(10000));

    const QByteArray ran = outputOf(started, {"--version"});
    EXPECT_TRUE(ran == "library of 1.4.2" || ran == "library of 1.5.0") << ran.toStdString();
    QProcess start;
    start.setProcessEnvironment(environment);
    start.start(TAMBRI_INSTALLER_HOST, {keys.publicKey.toHex(), seen.data, "0", "--start"});
    ASSERT_TRUE(start.waitForFinished(60000));
    EXPECT_EQ(start.exitCode(), 0);
    const std::string installLog = readFile(seen.data + "/updates/install.log").toStdString();
    EXPECT_EQ(outputOf(seen.app + "/bin/tambri", {"--version"}), point.after) << log.toStdString() << installLog;
    EXPECT_FALSE(QFileInfo::exists(seen.app + ".installing")) << installLog;
    EXPECT_TRUE(QDir(seen.data + "/updates").entryList({"staging-*"}, QDir::Dirs).isEmpty()) << installLog;
}

std::string killName(const ::testing::TestParamInfo<std::tuple<LinkCase, KillPoint>>& info) {
    const auto& [linkCase, point] = info.param;
    std::string name = std::string(linkCase.what) + "_" + (point.exchange ? "exchange_" : "moves_") + point.step +
                       (point.checkStatus < 0 ? "_dying_copy" : "");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(LinksAndKillPoints, InstallerKilledBehindLinks,
                         ::testing::Combine(::testing::ValuesIn(kLinksAbove), ::testing::ValuesIn(kKillPoints)),
                         killName);

// The XDG rules ignore a relative XDG_DATA_HOME: the data folder is then under $HOME/.local/share,
// never under the folder the program was started in.
TEST(UpdatePaths, ARelativeDataHomeIsIgnored) {
    test::TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(root(folder) + "/home"));
    const QString base = QFileInfo(root(folder)).canonicalFilePath();
    const QString home = base + "/home";
    struct Case {
        std::optional<QString> dataHome;
        QString dataFolder;
    };
    const Case cases[] = {
        {"share", home + "/.local/share/Tambri"},
        {"./share/", home + "/.local/share/Tambri"},
        {"../share", home + "/.local/share/Tambri"},
        {"", home + "/.local/share/Tambri"},
        {std::nullopt, home + "/.local/share/Tambri"},
        {base + "/absolute", base + "/absolute/Tambri"},
    };
    test::Environment environment;
    environment.set("HOME", home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome.value_or("(unset)").toStdString());
        environment.set("XDG_DATA_HOME", c.dataHome);
        const Updates::Trust trust = Updates::builtTrust();
        EXPECT_EQ(trust.dataFolder, c.dataFolder);
        EXPECT_EQ(Updates::updatesFolder(trust), c.dataFolder + "/updates");
        UpdateInstaller::Setup setup;
        setup.trust = trust;
        EXPECT_EQ(UpdateInstaller::launcherPath(setup), c.dataFolder + "/tambri");
        EXPECT_EQ(UpdateInstaller::desktopEntryPath(setup),
                  QFileInfo(c.dataFolder).path() + "/applications/tambri.desktop");
    }
}

// Runs the release tool; its exit status, or -1 when it did not end normally.
int tool(const QStringList& arguments) {
    QProcess process;
    process.start(TAMBRI_RELEASE_TOOL, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// A built file writable by group or others (a packager's umask) is signed with the mode an install
// gives it, so the release installs, with that mode.
TEST(ReleaseToolModes, AFileIsSignedWithTheModeItIsInstalledWith) {
    struct Case {
        mode_t built;
        mode_t installed;
    };
    const Case cases[] = {{0777, 0755}, {0775, 0755}, {0666, 0644}, {0664, 0644}, {0700, 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::number(c.built, 8).toStdString());
        test::TempFolder folder;
        const QString key = root(folder) + "/release.key";
        const QString tree = root(folder) + "/tree";
        const QString archive = root(folder) + "/tambri_1_5_0.tar.xz";
        const QString app = root(folder) + "/Tambri/app";
        ASSERT_EQ(tool({"key", key}), 0);
        const std::optional<QByteArray> secretKey = Release::readKeyFile(key);
        ASSERT_TRUE(secretKey);
        ASSERT_TRUE(test::makeReleaseTree(tree, "1.5.0", Updates::makeKeyPair().secretKey));
        ASSERT_EQ(::chmod(QFile::encodeName(tree + "/lib/libtambri.so").constData(), c.built), 0);
        ASSERT_EQ(tool({"manifest", tree, "1.5.0", key}), 0);
        ASSERT_EQ(tool({"archive", tree, archive, key}), 0);
        const std::optional<Updates::Manifest> manifest = Updates::signedManifest(tree, secretKey->mid(32));
        ASSERT_TRUE(manifest);
        for (const Updates::ManifestFile& file : manifest->files)
            if (file.path == "lib/libtambri.so") {
                EXPECT_EQ(file.mode, c.installed);
            }

        ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", *secretKey));
        UpdateInstaller::Setup setup;
        setup.trust.publicKey = secretKey->mid(32);
        setup.trust.dataFolder = root(folder) + "/Tambri";
        setup.exchange = UpdateInstaller::exchangePaths;
        const LogFile log(root(folder) + "/install.log");
        setup.log = log.descriptor;
        // Whatever the installer's umask, what it unpacks gets its own modes.
        const mode_t umask = ::umask(077);
        EXPECT_EQ(UpdateInstaller::run({archive.toStdString(), "--into", app.toStdString()}, setup), 0) << log.text();
        ::umask(umask);
        EXPECT_EQ(readFile(app + "/lib/libtambri.so"), "library of 1.5.0");
        const std::pair<const char*, mode_t> modes[] = {{"lib/libtambri.so", c.installed}, {"bin/tambri", 0755},
                                                        {"tambri.manifest", 0644}, {"bin", 0755}, {"lib", 0755}};
        for (const auto& [path, mode] : modes) {
            struct stat facts {};
            ASSERT_EQ(::lstat(QFile::encodeName(app + "/" + path).constData(), &facts), 0) << path;
            EXPECT_EQ(facts.st_mode & 07777, mode) << path;
        }
    }
}

// The list and the signatures are small: each ends at its own cap, not at the 4 MiB of no document
// here, however slowly the rest would come. Served to just under the cap at once, then a byte a
// second, each ends a few seconds in.
TEST(UpdateSmallDownloads, TheListAndTheSignaturesEndAtTheirCaps) {
    constexpr const char* kArchivePath = "/r/tambri_1_5_0.tar.xz";
    struct Case {
        const char* what;
        std::string path;
        qint64 cap;
        bool download;  // fetched by the download, not by the check
    };
    const Case cases[] = {
        {"the list", test::kListPath, qint64{1} << 20, false},
        {"the list's signature", std::string(test::kListPath) + ".sig", 1024, false},
        {"the archive's signature", std::string(kArchivePath) + ".sig", 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ReleaseServer releases;
        const QByteArray archive = test::ReleaseServer::archiveBytes(1000);
        releases.putList(releases.releaseList("1.5.0", kArchivePath, archive));
        // Just under the cap at once, then a byte a second: without the cap, thousands of seconds.
        const qz::test::RouteFault trickle{.path = c.path, .status = 200,
                                           .body = std::string(static_cast<size_t>(c.cap) + 4096, '0'),
                                           .trickleInterval = std::chrono::seconds(1), .trickleBytes = 1,
                                           .burstBytes = static_cast<uint64_t>(c.cap - 2)};
        if (!c.download)
            releases.server.addFault(trickle);
        auto model = test::startedModel(releases);
        if (!c.download) {
            EXPECT_EQ(model->stage(), Stage::unchecked);
            EXPECT_EQ(model->note(), "The last check did not get through");
            continue;
        }
        ASSERT_EQ(model->stage(), Stage::found);
        releases.server.addFault(trickle);
        model->downloadUpdate();
        ASSERT_TRUE(test::downloadEnds(*model));
        EXPECT_EQ(model->stage(), Stage::failed);
        EXPECT_FALSE(QFileInfo::exists(releases.updatesFolder() + "/tambri_1_5_0.tar.xz.sig"));
    }
}

// A small document that trickles within its size ends at its deadline, counted from the first
// request: 500 bytes of a signature at a byte a second end after the two seconds given here (the
// product gives two minutes), while the same bytes served at once arrive.
TEST(UpdateSmallDownloads, ATrickleWithinTheCapEndsAtTheDeadline) {
    test::ReleaseServer releases;
    const std::string bytes(500, '0');
    releases.server.putReleaseFile("/whole.sig", bytes);
    releases.server.putReleaseFile("/slow.sig", bytes);
    releases.server.addFault({.path = "/slow.sig", .status = 200, .body = bytes,
                              .trickleInterval = std::chrono::seconds(1), .trickleBytes = 1});
    QObject context;
    std::unique_ptr<QNetworkAccessManager> client(Updates::makeClient(nullptr));
    const Updates::SmallLimits limits{Updates::kSignatureLimits.bytes, std::chrono::seconds(2)};
    struct Case {
        const char* path;
        bool arrives;
    };
    for (const Case& c : {Case{"/whole.sig", true}, Case{"/slow.sig", false}}) {
        SCOPED_TRACE(c.path);
        bool ended = false;
        std::optional<QByteArray> got;
        QElapsedTimer clock;
        clock.start();
        Updates::fetchSmall(*client, QUrl(releases.address(c.path)), releases.trust, limits, &context,
                            [&](std::optional<QByteArray> answer) {
                                ended = true;
                                got = std::move(answer);
                            });
        ASSERT_TRUE(test::turnUntil([&] { return ended; }));
        EXPECT_EQ(got.has_value(), c.arrives);
        if (!c.arrives) {
            EXPECT_GE(clock.elapsed(), 1900);
        }
    }
}

// A start leaves a launcher and a desktop entry that are as they should be untouched (the same
// file, not written again, also behind a link), and writes again one whose bytes or mode changed.
TEST(InstallerStartPath, OnlyAChangedLauncherOrDesktopEntryIsWrittenAgain) {
    const auto modeOf = [](mode_t mode) {
        return [mode](const QString& path) { ::chmod(QFile::encodeName(path).constData(), mode); };
    };
    struct Case {
        const char* what;
        bool launcher;  // the launcher is changed, else the desktop entry
        std::function<void(const QString& path)> change;  // none: left as it is
        bool written;   // written again by the second start
    };
    const Case cases[] = {
        {"launcher unchanged", true, nullptr, false},
        {"desktop entry unchanged", false, nullptr, false},
        {"launcher not runnable", true, modeOf(0644), true},
        {"launcher writable by others", true, modeOf(0777), true},
        {"desktop entry edited", false, [](const QString& path) { test::writeFile(path, "[Desktop Entry]\n"); }, true},
        {"desktop entry runnable", false, modeOf(0755), true},
        {"launcher a pipe", true,
         [](const QString& path) {
             QFile::remove(path);
             ::mkfifo(QFile::encodeName(path).constData(), 0755);
         },
         true},
        {"launcher a link to a copy (unchanged)", true,
         [](const QString& path) {
             QFile::copy(path, path + ".copy");
             QFile::remove(path);
             QFile::link(path + ".copy", path);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        UpdateInstaller::Setup setup;
        setup.trust.dataFolder = root(folder) + "/share/Tambri";
        ASSERT_TRUE(UpdateInstaller::keepStartPath(setup));
        const QString launcher = UpdateInstaller::launcherPath(setup);
        const QString entry = UpdateInstaller::desktopEntryPath(setup);
        const QByteArray launcherBytes = readFile(launcher);
        const QByteArray entryBytes = readFile(entry);
        const QString changed = c.launcher ? launcher : entry;
        if (c.change)
            c.change(changed);
        // The files the paths lead to, through a link.
        struct stat before[2] {};
        ASSERT_EQ(::stat(QFile::encodeName(launcher).constData(), &before[0]), 0);
        ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &before[1]), 0);

        ASSERT_TRUE(UpdateInstaller::keepStartPath(setup));
        struct stat after[2] {};
        ASSERT_EQ(::stat(QFile::encodeName(launcher).constData(), &after[0]), 0);
        ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &after[1]), 0);
        for (int i = 0; i < 2; ++i) {
            const bool written = c.written && (i == 0) == c.launcher;
            const bool same = before[i].st_ino == after[i].st_ino &&
                              before[i].st_mtim.tv_sec == after[i].st_mtim.tv_sec &&
                              before[i].st_mtim.tv_nsec == after[i].st_mtim.tv_nsec;
            EXPECT_EQ(same, !written) << (i == 0 ? "the launcher" : "the desktop entry");
            EXPECT_TRUE(S_ISREG(after[i].st_mode));
            EXPECT_EQ(after[i].st_mode & 07777, i == 0 ? 0755u : 0644u);
        }
        EXPECT_EQ(readFile(launcher), launcherBytes);
        EXPECT_EQ(readFile(entry), entryBytes);
    }
}

}  // namespace
}  // namespace tambri
