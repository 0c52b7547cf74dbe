// The installer mode in process: options, the proof of a staged copy, the swap that keeps the
// previous copy, the start check, staging from archives, and the log.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "release_pack.h"
#include "support/release_trees.h"
#include "support/temp_folder.h"
#include "update/installer_parts.h"
#include "update/manifest.h"
#include "update/update_installer.h"
#include "update/update_signature.h"

namespace tambri {
namespace {

using test::readFile;
using test::writeFile;

// Stands in for the job runner and starts nothing: submit() keeps the command it is given, so a
// test can read afterwards what the installer wanted to launch.
class RecordedJobs : public OneOffJobs {
public:
    // The second argument is ignored, and the answer is whatever accept holds, so the installer
    // sees a job that was taken without a process being started.
    bool submit(const std::vector<std::string>& arguments, const QString&) override {
        submitted.push_back(arguments);
        return accept;
    }
    std::vector<std::vector<std::string>> submitted;
    bool accept = true;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder,
// key pair, log and signed 1.4.2 install at app, plus an empty staging folder. Tests put a second
// tree at staged, call run(), and then look at the folders, the log and the recorded jobs.
class Installer : public ::testing::Test {
protected:
    // The body runs after the in-class initialisers below, so keys, jobs and the paths are ready
    // to be used here.
    Installer() {
        setup.trust.publicKey = keys.publicKey;
        setup.trust.dataFolder = QString::fromStdString((folder / "Tambri").string());
        // The real exchange is the default. Tests that need the fallback replace it with a
        // function that returns false.
        setup.exchange = UpdateInstaller::exchangePaths;
        setup.jobs = jobs;
        // Short on purpose: a test that waits for a live process has to reach the limit, and this
        // is the time it costs.
        setup.waitLimit = std::chrono::milliseconds(100);
        // Makes the data folder and its updates folder on the way. The staged tree itself is left
        // out, because tests decide what goes there.
        QDir().mkpath(staging);
        // O_APPEND matters to the tests that cut the log to zero between cases: the next line then
        // lands at the new end. Without it the descriptor would keep its old offset and leave a
        // run of zero bytes in front.
        logDescriptor = ::open((folder / "install.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        setup.log = logDescriptor;
        test::makeReleaseTree(app, "1.4.2", keys.secretKey);
    }
    // The setup holds just the number of the descriptor, so the fixture closes it. The body runs
    // before the members are destroyed, so the log is closed before the folder object goes.
    ~Installer() override { ::close(logDescriptor); }

    // Runs the installer in this process on the staged tree and returns its exit code: 0 for
    // installed, 1 for refused. Extra options go at the end, after the two that name the source
    // and the target.
    int run(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--staged", staged.toStdString(), "--into", app.toStdString()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return UpdateInstaller::run(arguments, setup);
    }
    // Reads the file anew at each call, so it holds all lines since the start of the test or since
    // the last cut, not just those of the latest run.
    QString log() const { return QString::fromUtf8(readFile(QString::fromStdString((folder / "install.log").string()))); }
    // The trees made for these tests carry their version as the text of the library, such as
    // "library of 1.4.2", so reading one file tells which copy sits in a folder.
    QString versionOf(const QString& tree) const { return QString::fromUtf8(readFile(tree + "/lib/libtambri.so")); }

    // The order of these members counts, since they are initialised from top to bottom: data is
    // built from folder, app and staging from data, and staged from staging. Moving one above its
    // source would read an object that is not built yet.
    test::TempFolder folder;
    // Trees signed with this secret key match the public key in setup.trust. A test that wants a
    // foreign signature makes another pair.
    Updates::KeyPair keys = Updates::makeKeyPair();
    // Shared with setup.jobs, so the test still reaches the recorded commands after the installer
    // has run.
    std::shared_ptr<RecordedJobs> jobs = std::make_shared<RecordedJobs>();
    UpdateInstaller::Setup setup;
    int logDescriptor = -1;
    const QString data = QString::fromStdString((folder / "Tambri").string());
    const QString app = data + "/app";
    // The place and the name are part of what is tested: the installer deletes a refused copy from
    // a staging folder under updates, but leaves one that lies elsewhere.
    const QString staging = data + "/updates/staging-test01";
    const QString staged = staging + "/Tambri";
};

// Goes through both entrances for each list: the parser must give nothing, and a whole run must
// end with exit code 2 and the usage text.
TEST(InstallerOptions, UnusableArgumentsAreUsage) {
    // In order: no arguments, no source, an image together with a staged copy, two images, an
    // unknown option, three values of --after that are no positive number, and two options that
    // lack their value.
    const std::vector<std::vector<std::string>> unusable{
        {},
        {"--into", "/a"},
        {"image.tar.xz", "--staged", "/s", "--into", "/a"},
        {"one.tar.xz", "two.tar.xz", "--into", "/a"},
        {"--x", "--staged", "/s", "--into", "/a"},
        {"--staged", "/s", "--into", "/a", "--after", "x"},
        {"--staged", "/s", "--into", "/a", "--after", "-5"},
        {"--staged", "/s", "--into", "/a", "--after", "0"},
        {"--staged", "/s", "--into", "/a", "--after"},
        {"--staged", "/s", "--into"},
    };
    for (const auto& arguments : unusable) {
        EXPECT_FALSE(UpdateInstaller::parseOptions(arguments)) << arguments.size();
        // A folder and a log for each list, so the usage text found below cannot come from an
        // earlier one.
        test::TempFolder folder;
        const int log = ::open((folder / "log").c_str(), O_WRONLY | O_CREAT, 0600);
        // Only the log is filled in: usage has to be reported without a key, an install folder or
        // a job runner.
        UpdateInstaller::Setup setup;
        setup.log = log;
        EXPECT_EQ(UpdateInstaller::run(arguments, setup), 2);
        ::close(log);
        // The end of the log is compared, which leaves room for a stamp in front, and trimmed()
        // drops the line break after it.
        EXPECT_TRUE(readFile(QString::fromStdString((folder / "log").string())).trimmed().endsWith(UpdateInstaller::kUsage));
    }
}

// Repeated options replace the earlier value. The install path is tidied as text: in /a//b/../c
// the double slash becomes one and b/.. cancels out, which leaves /a/c.
TEST(InstallerOptions, LaterOptionsWinAndPathsAreStandardised) {
    const auto options = UpdateInstaller::parseOptions({"--staged", "/s/one", "--into", "/a//b/../c", "--after", "12",
                                                         "--staged", "/s/two", "--after", "34", "--relaunch"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->source, UpdateInstaller::Options::Source::staged);
    EXPECT_EQ(options->path, "/s/two");
    EXPECT_EQ(options->app, "/a/c");
    EXPECT_EQ(options->after, 34);
    EXPECT_TRUE(options->relaunch);
    const auto image = UpdateInstaller::parseOptions({"./x.tar.xz", "--into", "/a"});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->source, UpdateInstaller::Options::Source::image);
    // Unlike the install path above, the image path is expected just as it was typed, with its
    // leading dot.
    EXPECT_EQ(image->path, "./x.tar.xz");
    EXPECT_FALSE(image->after);
    EXPECT_FALSE(image->relaunch);
}

TEST_F(Installer, TheSwapKeepsThePreviousCopy) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    const QByteArray tags = "Work,Client";
    // Set on the installed folder before the swap. The swap puts another folder in its place, so
    // the tags survive only if the installer carries them over.
    const bool tagged = ::lsetxattr(app.toUtf8().constData(), "user.xdg.tags", tags.constData(), tags.size(), 0) == 0;
    EXPECT_EQ(run(), 0) << log().toStdString();
    if (tagged) {  // where the file system keeps user attributes, the tags go over
        // Filled with zeros because lgetxattr writes no terminator. The value is 11 bytes long, so
        // the rest of the buffer ends the string for the comparison below.
        char read[64] = {};
        EXPECT_EQ(::lgetxattr(app.toUtf8().constData(), "user.xdg.tags", read, sizeof read), tags.size());
        EXPECT_EQ(QByteArray(read), tags);
    }
    EXPECT_EQ(versionOf(app), "library of 1.5.0");
    EXPECT_EQ(versionOf(app + ".previous"), "library of 1.4.2");
    // The whole staging folder goes after a successful install, not just the tree that was moved
    // out of it.
    EXPECT_FALSE(QFileInfo::exists(staging));
    // The way to start it, outside the install folder: the launcher, and the desktop entry running it.
    EXPECT_TRUE(QFileInfo(data + "/tambri").isExecutable());
    // The line breaks on both sides make this a match of one whole line. The program path is
    // quoted inside the entry, and it names the launcher in the data folder, not the program in
    // the install folder, which is replaced by each update.
    EXPECT_TRUE(readFile(QString::fromStdString((folder / "applications" / "tambri.desktop").string()))
                    .contains("\nExec=\"" + data.toUtf8() + "/tambri\" %F\n"));
    // Log lines in order, each stamped in UTC.
    const QStringList lines = log().split('\n', Qt::SkipEmptyParts);
    // The one group catches what follows the stamp, so the texts can be compared exactly while the
    // time of the run does not matter.
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$");
    QStringList texts;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamped.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        texts.append(match.captured(1));
    }
    // The staged copy is logged as checked twice before the replacing starts, so the full list
    // also fails if one of the two checks is dropped.
    EXPECT_EQ(texts, (QStringList{"checking " + staged, "checking " + staged, "replacing " + app, "installed"}));
}

// Every unpacked file and folder is on the disk before the install is marked (and so before the
// new copy is checked and swapped in), and the swap is on the disk before its mark goes.
TEST_F(Installer, TheNewCopyIsOnTheDiskBeforeTheSwapAndTheSwapBeforeTheMarkGoes) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    // Starts with the tree's own folder, because the walk below lists only what is inside it. The
    // list is made before the run, since afterwards the tree is no longer at this path.
    QStringList expected{staged};
    // Hidden entries are asked for as well, so a dot file that was not synced would also be
    // noticed.
    QDirIterator walk(staged, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        expected.append(walk.next());
    QStringList synced;
    // The installer reports a path here for each sync, which lets the test see the order without
    // cutting the power.
    setup.synced = [&](const QString& path) { synced.append(path); };
    QStringList syncedWhenMarked;
    bool markedWhenSwapSynced = false;
    // Called with the name of each step as it is reached. At "marked" the list is copied, so paths
    // synced later do not count for the check that follows.
    setup.atStep = [&](const QString& step) {
        if (step == "marked")
            syncedWhenMarked = synced;
        if (step == "swap synced") {
            // The mark is the file beside the install folder. If it went before the swap was on
            // the disk, a crash in between could leave a half-done swap with nothing to tell the
            // next start about it.
            markedWhenSwapSynced = QFileInfo::exists(app + ".installing");
            // The renames change the entries of the data folder, so that folder must be synced
            // too, and not just the files inside the copies.
            EXPECT_TRUE(synced.contains(data)) << "the swap's folder";
        }
    };
    EXPECT_EQ(run(), 0) << log().toStdString();
    for (const QString& path : expected)
        EXPECT_TRUE(syncedWhenMarked.contains(path)) << path.toStdString() << " not synced before the mark";
    // The name of the staged tree is an entry of the staging folder, so syncing the tree without
    // its parent could still lose it.
    EXPECT_TRUE(syncedWhenMarked.contains(staging));
    EXPECT_TRUE(markedWhenSwapSynced) << "the mark went before the swap was on the disk";
    EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    EXPECT_EQ(versionOf(app), "library of 1.5.0");
}

// Only one old copy is kept: the 1.3.0 tree already in the place of the previous copy gives way to
// 1.4.2, the one just replaced.
TEST_F(Installer, AnOlderPreviousCopyGoes) {
    ASSERT_TRUE(test::makeReleaseTree(app + ".previous", "1.3.0", keys.secretKey));
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(versionOf(app + ".previous"), "library of 1.4.2");
}

// Equal versions cover installing the same release again. The second pair tells numbers from text:
// 10 is greater than 9, while as text "1.10.0" sorts before "1.9.0" and would be refused as older.
TEST_F(Installer, EqualAndNumericallyNewerVersionsPass) {
    for (const auto& [installed, next] : {std::pair{"1.4.2", "1.4.2"}, std::pair{"1.9.0", "1.10.0"}}) {
        // Clears the install, the previous copy and the updates of the last round. The log and the
        // keys live outside this folder and stay.
        QDir(data).removeRecursively();
        QDir().mkpath(staging);
        ASSERT_TRUE(test::makeReleaseTree(app, installed, keys.secretKey));
        ASSERT_TRUE(test::makeReleaseTree(staged, next, keys.secretKey));
        EXPECT_EQ(run(), 0) << installed << " " << next;
        EXPECT_EQ(versionOf(app), QString("library of ") + next);
    }
}

// Each row builds a tree with one fault. The run must return 1, delete the staging folder, and
// leave the installed copy in place with no previous copy beside it.
TEST_F(Installer, RefusedCopiesAreDeletedAndNothingIsTouched) {
    struct Case {
        const char* what;
        std::function<void(const QString& tree, const Updates::KeyPair& keys)> make;
    };
    // The older row is 1.4.1 against the installed 1.4.2. The row named unsigned does carry a
    // signature, but one from a key pair made on the spot, which does not match the trusted public
    // key.
    const Case cases[] = {
        {"older", [](const QString& t, const Updates::KeyPair& k) { test::makeReleaseTree(t, "1.4.1", k.secretKey); }},
        {"other arch",
         [](const QString& t, const Updates::KeyPair& k) { test::makeReleaseTree(t, "1.5.0", k.secretKey, "exit 0\n", "sparc64"); }},
        {"unsigned",
         [](const QString& t, const Updates::KeyPair&) { test::makeReleaseTree(t, "1.5.0", Updates::makeKeyPair().secretKey); }},
        {"a changed byte",
         [](const QString& t, const Updates::KeyPair& k) {
             test::makeReleaseTree(t, "1.5.0", k.secretKey);
             // Written after the tree was signed. The new text is as long as the old one, so the
             // size still agrees and only the digest gives the change away.
             writeFile(t + "/lib/libtambri.so", "library of 1.5.1");
         }},
        {"an extra file",
         [](const QString& t, const Updates::KeyPair& k) {
             test::makeReleaseTree(t, "1.5.0", k.secretKey);
             // An empty file that the signed manifest does not list. The listed files are all
             // intact, so the check must also look for files beyond the list.
             writeFile(t + "/lib/extra.so", "");
         }},
        {"a missing file",
         [](const QString& t, const Updates::KeyPair& k) {
             test::makeReleaseTree(t, "1.5.0", k.secretKey);
             QFile::remove(t + "/lib/queries.sql");
         }},
    };
    for (const Case& c : cases) {
        // The refusal of the row before deleted this folder, so it is made again for each row.
        QDir().mkpath(staging);
        c.make(staged, keys);
        EXPECT_EQ(run(), 1) << c.what;
        EXPECT_FALSE(QFileInfo::exists(staging)) << c.what;
        EXPECT_EQ(versionOf(app), "library of 1.4.2") << c.what;
        EXPECT_FALSE(QFileInfo::exists(app + ".previous")) << c.what;
    }
}

// The tree is also older than the install, so it would be refused anyway. What counts is that it
// is left on the disk: deleting is meant for the installer's own staging folders, not for a folder
// somebody named by hand.
TEST_F(Installer, ARefusedCopyOutsideAStagingFolderStays) {
    const QString elsewhere = data + "/elsewhere/Tambri";
    ASSERT_TRUE(test::makeReleaseTree(elsewhere, "1.4.1", keys.secretKey));
    EXPECT_EQ(UpdateInstaller::run({"--staged", elsewhere.toStdString(), "--into", app.toStdString()}, setup), 1);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/bin/tambri"));
    EXPECT_TRUE(log().contains(elsewhere + " is not in a staging folder, so nothing is installed"));
}

// Here the staged copy is good and the target is wrong. A folder with other content must not be
// swapped away, even when the command line names it.
TEST_F(Installer, OnlyAnInstalledTambriIsReplaced) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    const QString other = data + "/photos";
    QDir().mkpath(other);
    writeFile(other + "/keep.jpg", "photo");
    EXPECT_EQ(UpdateInstaller::run({"--staged", staged.toStdString(), "--into", other.toStdString()}, setup), 1);
    EXPECT_EQ(readFile(other + "/keep.jpg"), "photo");
    EXPECT_TRUE(log().contains(other + " is not an installed Tambri, so nothing is installed"));
    // The staged copy goes although nothing was wrong with it, so a refused run leaves no staging
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(Installer, AnExitedProcessIsNotWaitedFor) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    const pid_t child = ::fork();
    // _exit ends the child at once, without the exit handlers and buffered output it inherited
    // from the test program.
    if (child == 0)
        ::_exit(0);
    // The child is reaped before its number is passed on. Until then it would stay as a zombie,
    // and its process number would still exist.
    int status = 0;
    ::waitpid(child, &status, 0);
    setup.waitLimit = std::chrono::minutes(10);  // a wait would fail the test's own limit
    EXPECT_EQ(run({"--after", std::to_string(child)}), 0);
    EXPECT_TRUE(log().contains(QString("waiting for %1 to quit").arg(child)));
}

// The test passes its own process number, which is certain to be alive for the whole run, so the
// 100 ms limit is reached and the run returns 1.
TEST_F(Installer, ALiveProcessTimesOutTouchingNothing) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    EXPECT_EQ(run({"--after", std::to_string(::getpid()), "--relaunch"}), 1);
    EXPECT_EQ(versionOf(app), "library of 1.4.2");
    // The staged copy is dropped after a timeout as well.
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(log().contains("it did not quit, so nothing is installed"));
    // The old copy is opened again all the same.
    ASSERT_EQ(jobs->submitted.size(), 1u);
    // The command is only the program path in the install folder, with no further arguments.
    EXPECT_EQ(jobs->submitted[0], (std::vector<std::string>{(app + "/bin/tambri").toStdString()}));
}

// Without a working exchange the swap takes two renames, the old copy out and the new one in. The
// result must be the same as with the exchange, down to the previous copy.
TEST_F(Installer, AFailingExchangeTakesTheTwoMoves) {
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    setup.exchange = [](const QString&, const QString&) { return false; };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(versionOf(app), "library of 1.5.0");
    EXPECT_EQ(versionOf(app + ".previous"), "library of 1.4.2");
    // No old copy may be left waiting in the staging folder: it belongs beside the install as the
    // previous copy.
    EXPECT_FALSE(QFileInfo::exists(staging + "/old"));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(Installer, ANewCopyThatWillNotStartNeverMovesIn) {
    // Program bodies for the staged tree. The first shows that an answer to --version is not
    // enough to count as a copy that starts.
    const char* const copies[] = {
        "if [ \"$1\" = \"--version\" ]; then echo 1.5.0; exit 0; fi\nexit 3\n",  // prints its version, does not come up
        "exit 127\n",  // dies before its main runs, whatever it is asked
    };
    // The order matters: the exchange is replaced in the second half and not put back, so the
    // rounds with the real one must come first.
    for (const bool exchange : {true, false}) {
        for (const char* copy : copies) {
            // Starts from nothing in each of the four rounds, because the listing below must show
            // only what this round left behind.
            QDir(data).removeRecursively();
            QDir().mkpath(staging);
            ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey));
            ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey, copy));
            // The inode number identifies the folder itself. The version text alone could not tell
            // the original folder from an equal copy written in its place.
            struct stat before {};
            ASSERT_EQ(::stat(app.toUtf8().constData(), &before), 0);
            if (!exchange)
                setup.exchange = [](const QString&, const QString&) { return false; };
            EXPECT_EQ(run({"--relaunch"}), 1);
            struct stat after {};
            ASSERT_EQ(::stat(app.toUtf8().constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << exchange << copy;  // the old copy never moved
            EXPECT_EQ(versionOf(app), "library of 1.4.2") << exchange;
            EXPECT_TRUE(log().contains("the new copy would not start, so nothing is installed"));
            // Beside the install folder, only the updates folder and the lock of one install at a time.
            EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      (QStringList{"app", "install.lock", "updates"}))
                << exchange;
            EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << exchange;
        }
    }
}

// A note beside the install folder that names anything outside this install's own folders is never
// followed: the install and the named folder stay as they are, the note goes, one line says so.
TEST_F(Installer, AForeignInstallNoteMovesNothing) {
    // Lies beside the data folder, not in it, and plays the part of the user's own files.
    const QString documents = QString::fromStdString((folder / "Documents").string());
    QDir().mkpath(documents);
    ASSERT_TRUE(writeFile(documents + "/letter.txt", "dear"));
    QDir().mkpath(data + "/updates");
    // The name fits a staging folder, but it is a link to the user's folder. A check of the path
    // as text alone would let it through.
    ASSERT_TRUE(QFile::link(documents, data + "/updates/staging-link"));
    struct stat installed {};
    ASSERT_EQ(::stat(app.toUtf8().constData(), &installed), 0);
    // A note identifies a folder by device and inode number, written in decimal with a space
    // between. The casts give both numbers one type for QByteArray::number, whatever the platform
    // uses for them.
    const QByteArray identity = QByteArray::number(static_cast<qulonglong>(installed.st_dev)) + ' ' +
                                QByteArray::number(static_cast<qulonglong>(installed.st_ino));
    // Builds a note with the install folder, the staged copy and the identity of the new copy. The
    // identity is the real one of the installed folder, so these notes are wrong only in the paths
    // they name.
    const auto note = [&](const QString& named, const QString& into) {
        return "app " + into.toUtf8() + "\nstaged " + named.toUtf8() + "\nnew " + identity + "\n";
    };
    struct Case {
        const char* what;
        QByteArray text;
    };
    // The second row begins like a staging folder but climbs out of the data folder with its dots.
    // The last two rows are a note without the line for the new copy and bytes that do not read as
    // a note at all.
    const Case cases[] = {
        {"a folder elsewhere", note(documents, app)},
        {"a way out of a staging folder", note(data + "/updates/staging-x/../../../../Documents", app)},
        {"a staging folder that is a link", note(data + "/updates/staging-link/letter.txt", app)},
        {"the updates folder itself", note(data + "/updates", app)},
        {"another install folder", note(staged, documents)},
        {"no identity", "app " + app.toUtf8() + "\nstaged " + staged.toUtf8() + "\n"},
        {"not a note", "\x01\x02"},
    };
    for (const Case& c : cases) {
        ::ftruncate(logDescriptor, 0);
        ASSERT_TRUE(writeFile(app + ".installing", c.text)) << c.what;
        // False says that there was no install to take up again, although a note was found and
        // removed.
        EXPECT_TRUE(UpdateInstaller::resumeInstall(setup, app) == false) << c.what;
        EXPECT_FALSE(QFileInfo::exists(app + ".installing")) << c.what;
        const QStringList lines = log().split('\n', Qt::SkipEmptyParts);
        // The log was cut at the start of the round, so exactly one line means the note was
        // reported once and no other step was logged.
        ASSERT_EQ(lines.size(), 1) << c.what << log().toStdString();
        EXPECT_TRUE(lines[0].endsWith(" names something outside this install, so nothing is moved and it is removed"))
            << c.what;
        struct stat now {};
        ASSERT_EQ(::stat(app.toUtf8().constData(), &now), 0);
        EXPECT_EQ(now.st_ino, installed.st_ino) << c.what;
        EXPECT_EQ(versionOf(app), "library of 1.4.2") << c.what;
        EXPECT_FALSE(QFileInfo::exists(app + ".previous")) << c.what;
        EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"letter.txt"}) << c.what;
        EXPECT_EQ(readFile(documents + "/letter.txt"), "dear") << c.what;
        // The next start finds nothing.
        EXPECT_FALSE(UpdateInstaller::resumeInstall(setup, app)) << c.what;
        // Still one line after the second call: with the note gone, there is nothing more to
        // report.
        EXPECT_EQ(log().split('\n', Qt::SkipEmptyParts).size(), 1) << c.what;
    }
}

// A staged item that is a link, or an unsigned tree, in a real staging folder: whether a note names
// it (with the install folder's own identity as its new copy, checked or not) or `--staged` does,
// nothing moves, the install folder stays the same real folder, and the user's folder is untouched.
TEST_F(Installer, AStagedLinkOrUnsignedTreeNeverReplacesTheInstall) {
    const QString documents = QString::fromStdString((folder / "Documents").string());
    QDir().mkpath(documents);
    ASSERT_TRUE(writeFile(documents + "/letter.txt", "dear"));
    struct stat installed {};
    // lstat, unlike stat, does not follow a link. If the install folder had been replaced by a
    // link to a folder, stat would report that folder and the test would miss it.
    ASSERT_EQ(::lstat(app.toUtf8().constData(), &installed), 0);
    const QByteArray identity = QByteArray::number(static_cast<qulonglong>(installed.st_dev)) + ' ' +
                                QByteArray::number(static_cast<qulonglong>(installed.st_ino));
    // Shared by the note rounds and the two --staged runs below. It looks at the install folder,
    // the user's folder and the note, and the text passed in tells which round failed.
    const auto expectUntouched = [&](const char* what) {
        struct stat now {};
        ASSERT_EQ(::lstat(app.toUtf8().constData(), &now), 0) << what;
        EXPECT_TRUE(S_ISDIR(now.st_mode)) << what << ": the install folder is still a real folder";
        EXPECT_EQ(now.st_ino, installed.st_ino) << what;
        EXPECT_EQ(versionOf(app), "library of 1.4.2") << what;
        EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"letter.txt"}) << what;
        EXPECT_EQ(readFile(documents + "/letter.txt"), "dear") << what;
        EXPECT_FALSE(QFileInfo::exists(app + ".installing")) << what;
    };
    const QString linkStaging = data + "/updates/staging-a";
    const QString unsignedStaging = data + "/updates/staging-b";
    QDir().mkpath(linkStaging);
    // The staging folder is real here and only the item inside it is a link, so looking at the
    // folder alone would not find it.
    ASSERT_TRUE(QFile::link(documents, linkStaging + "/Tambri"));
    // Called again before each use, because the installer may have deleted the tree in the round
    // before. The version 6.6.6 would show at once if the tree ever reached the install folder.
    const auto makeUnsigned = [&] {
        QDir().mkpath(unsignedStaging + "/Tambri/bin");
        QDir().mkpath(unsignedStaging + "/Tambri/lib");
        return writeFile(unsignedStaging + "/Tambri/bin/tambri", "#!/bin/sh\nexit 0\n") &&
               writeFile(unsignedStaging + "/Tambri/lib/libtambri.so", "library of 6.6.6");
    };
    for (const QString& item : {linkStaging + "/Tambri", unsignedStaging + "/Tambri"})
        for (const bool checked : {false, true}) {
            ASSERT_TRUE(makeUnsigned());
            const std::string what = item.toStdString() + (checked ? " checked" : " not checked");
            // With the installed folder named as the new copy, the note claims that the swap has
            // already taken place. The optional last line also claims that the new copy passed its
            // check, and neither claim may be believed.
            ASSERT_TRUE(writeFile(app + ".installing", "app " + app.toUtf8() + "\nstaged " + item.toUtf8() + "\nnew " +
                                                           identity + "\n" + (checked ? "checked\n" : "")));
            // The result is left open, since the rounds differ in what there is to take up. Only
            // the state of the folders counts.
            UpdateInstaller::resumeInstall(setup, app);
            expectUntouched(what.c_str());
            EXPECT_FALSE(QFileInfo::exists(app + ".previous")) << what << ": nothing unsigned is kept to step back to";
        }
    // Named by --staged, the link is refused before anything is marked.
    EXPECT_EQ(UpdateInstaller::run({"--staged", (linkStaging + "/Tambri").toStdString(), "--into", app.toStdString()},
                                   setup),
              1);
    expectUntouched("--staged link");
    ASSERT_TRUE(makeUnsigned());
    EXPECT_EQ(UpdateInstaller::run({"--staged", (unsignedStaging + "/Tambri").toStdString(), "--into",
                                    app.toStdString()},
                                   setup),
              1);
    expectUntouched("--staged unsigned tree");
}

// A note written by another program to make the installer's undo do its work: the installed copy
// named as the "new" one, beside a signed older copy, or an unsigned one, named as the "old" one,
// checked or not; or a link in the note's place. The installed copy never leaves the install folder
// for any of them, and the note is never followed out of its name.
TEST_F(Installer, AForgedNoteNeverTakesTheInstalledCopyAway) {
    const QString documents = QString::fromStdString((folder / "Documents").string());
    QDir().mkpath(documents);
    ASSERT_TRUE(writeFile(documents + "/letter.txt", "dear"));
    // Gives the device and inode number in the form a note uses, and does not follow a link at the
    // path itself.
    const auto identity = [](const QString& path) {
        struct stat facts {};
        ::lstat(path.toUtf8().constData(), &facts);
        return QByteArray::number(static_cast<qulonglong>(facts.st_dev)) + ' ' +
               QByteArray::number(static_cast<qulonglong>(facts.st_ino));
    };
    // Makes a tree with the outline of an install, a program and a library, but with no manifest
    // and no signature.
    const auto unsignedTree = [&](const QString& path) {
        QDir().mkpath(path + "/bin");
        QDir().mkpath(path + "/lib");
        return writeFile(path + "/bin/tambri", "#!/bin/sh\nexit 0\n") &&
               writeFile(path + "/lib/libtambri.so", "library of 6.6.6");
    };
    // One way to fill in the note. The old copy it names is identified by its real numbers, so the
    // identity does match a folder on the disk.
    struct Case {
        const char* what;
        std::function<bool()> arrange;  // makes the other copy; the note is written after it
        QString other;                  // the copy the note names as the old one
        bool checked;
    };
    const Case cases[] = {
        {"an older signed copy staged", [&] { return test::makeReleaseTree(staged, "1.4.0", keys.secretKey); }, staged,
         false},
        {"an older signed copy staged, checked", [&] { return test::makeReleaseTree(staged, "1.4.0", keys.secretKey); },
         staged, true},
        {"an unsigned previous copy", [&] { return unsignedTree(app + ".previous"); }, app + ".previous", false},
        {"an unsigned previous copy, checked", [&] { return unsignedTree(app + ".previous"); }, app + ".previous", true},
    };
    // Taken once before the rounds. The same folder must still be in place after all of them, not
    // just after the one that moved it.
    const QByteArray installed = identity(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last round arranged, so that each row meets only the other copy it makes
        // itself.
        QDir(app + ".previous").removeRecursively();
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        ASSERT_TRUE(c.arrange());
        // The note tells the story of a finished swap: the installed folder is the new copy, and
        // the other one is the old copy to go back to. An undo that trusted it would move the
        // installed copy out and the other one in.
        ASSERT_TRUE(writeFile(app + ".installing", "app " + app.toUtf8() + "\nstaged " + staged.toUtf8() + "\nnew " +
                                                       installed + "\nold " + identity(c.other) + "\n" +
                                                       (c.checked ? "checked\n" : "")));
        UpdateInstaller::resumeInstall(setup, app);
        EXPECT_EQ(identity(app), installed) << "the installed copy left the install folder";
        EXPECT_EQ(versionOf(app), "library of 1.4.2");
        // The signature is proven again, so the folder is not only the same one but its content is
        // still whole.
        EXPECT_TRUE(UpdateInstaller::isSignedCopy(setup, app));
        EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    }

    // A link in the note's place: followed neither when read nor when written.
    SCOPED_TRACE("the note a link");
    QDir(app + ".previous").removeRecursively();
    QDir(staging).removeRecursively();
    // The first of two links at this name tests reading. The installer must see the link itself
    // and remove it, without opening the letter it points to.
    ASSERT_TRUE(QFile::link(documents + "/letter.txt", app + ".installing"));
    EXPECT_FALSE(UpdateInstaller::resumeInstall(setup, app));
    EXPECT_TRUE(log().contains(app + ".installing is no plain file, so nothing is moved and it is removed"));
    EXPECT_FALSE(QFileInfo(app + ".installing").isSymLink());
    // The second link tests writing. A real install has to put its own note at this name, and
    // opening the name in the plain way would write into the letter.
    ASSERT_TRUE(QFile::link(documents + "/letter.txt", app + ".installing"));
    ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
    EXPECT_EQ(run(), 0) << log().toStdString();
    EXPECT_EQ(versionOf(app), "library of 1.5.0");
    EXPECT_EQ(readFile(documents + "/letter.txt"), "dear") << "the note was written through the link";
    EXPECT_FALSE(QFileInfo(app + ".installing").isSymLink());
}

// The staged copy changed while the new copy ran its start check (which may take a minute): the
// folder swapped for an unsigned tree or another signed copy, older or newer, or a file in it
// changed. Nothing is installed, and the install folder keeps its signed copy.
TEST_F(Installer, AStagedCopyChangedDuringItsStartCheckIsNotInstalled) {
    // A change made to the staged copy at the worst moment. It returns whether it worked, so that
    // a failed arrangement is not taken for a good refusal.
    struct Case {
        const char* what;
        std::function<bool()> change;
    };
    // The copy that passed its check is moved here whole, while another tree takes over its path.
    const QString aside = data + "/aside";
    // The 1.6.0 row is signed and newer, so it would pass on its own. It must be refused because
    // it is not the copy that was checked. The last row keeps the same folder and even the same
    // file size, so only looking at the content again finds it.
    const Case cases[] = {
        {"swapped for an unsigned tree",
         [&] {
             return QDir().rename(staged, aside) && QDir().mkpath(staged + "/bin") &&
                    writeFile(staged + "/bin/tambri", "#!/bin/sh\nexit 0\n");
         }},
        {"swapped for an older signed copy",
         [&] { return QDir().rename(staged, aside) && test::makeReleaseTree(staged, "1.4.0", keys.secretKey); }},
        {"swapped for another signed copy",
         [&] { return QDir().rename(staged, aside) && test::makeReleaseTree(staged, "1.6.0", keys.secretKey); }},
        {"a file in it changed", [&] { return writeFile(staged + "/lib/libtambri.so", "library of 6.6.6"); }},
    };
    struct stat installed {};
    ASSERT_EQ(::lstat(app.toUtf8().constData(), &installed), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Left over from the round before. QDir::rename does not replace an existing folder, so
        // without this the next change would fail.
        QDir(aside).removeRecursively();
        ASSERT_TRUE(test::makeReleaseTree(staged, "1.5.0", keys.secretKey));
        bool changed = false;
        // Once the new copy has run, so that its own start is not what the change breaks.
        setup.atStep = [&](const QString& step) {
            if (step == "checked")
                changed = c.change();
        };
        EXPECT_EQ(run(), 1);
        // Without this, a run that failed early, before the change was made, would look like the
        // refusal wanted here.
        EXPECT_TRUE(changed);
        EXPECT_TRUE(log().contains("the new copy changed while it was checked, so nothing is installed"));
        struct stat now {};
        ASSERT_EQ(::lstat(app.toUtf8().constData(), &now), 0);
        EXPECT_EQ(now.st_ino, installed.st_ino);
        EXPECT_EQ(versionOf(app), "library of 1.4.2");
        EXPECT_TRUE(UpdateInstaller::isSignedCopy(setup, app));
        EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
    }
}

// With the install folder gone, the launcher runs the copy beside it only when its program is the
// signed one of the copy installed when the launcher was written (an install cut between its two
// moves), never another one put there, signed or not.
TEST_F(Installer, TheLauncherRunsOnlyTheCopyThatWasInstalled) {
    // The program now prints a word, which lets the output show which copy the launcher ran.
    ASSERT_TRUE(test::makeReleaseTree(app, "1.4.2", keys.secretKey, "echo ran; exit 0\n"));
    // Writes the launcher for the copy installed at this moment, so it must come after the tree
    // above is made. The later copies are put in place without writing it again.
    ASSERT_TRUE(UpdateInstaller::keepStartPath(setup));
    // Starts the launcher as a real process and returns its exit code with its trimmed output,
    // waiting at most ten seconds.
    const auto launch = [&] {
        QProcess launcher;
        launcher.start(UpdateInstaller::launcherPath(setup), {"--version"});
        launcher.waitForFinished(10000);
        return std::pair{launcher.exitCode(), launcher.readAllStandardOutput().trimmed()};
    };
    EXPECT_EQ(launch(), (std::pair{0, QByteArray("ran")}));
    ASSERT_TRUE(QDir().rename(app, app + ".previous"));  // cut between the two moves
    EXPECT_EQ(launch(), (std::pair{0, QByteArray("ran")}));
    // The unsigned copy comes first, then one with a valid signature but another program. The
    // second shows that a good signature alone is not enough for the launcher.
    for (const bool signedCopy : {false, true}) {
        ASSERT_TRUE(QDir(app + ".previous").removeRecursively());
        if (signedCopy) {
            ASSERT_TRUE(test::makeReleaseTree(app + ".previous", "1.4.0", keys.secretKey, "echo other; exit 0\n"));
        } else {
            QDir().mkpath(app + ".previous/bin");
            ASSERT_TRUE(writeFile(app + ".previous/bin/tambri", "#!/bin/sh\necho other; exit 0\n"));
            // Made executable so that the launcher has to turn it down. Otherwise the missing
            // permission could stop it and hide a launcher that tried.
            ASSERT_EQ(::chmod((app + ".previous/bin/tambri").toUtf8().constData(), 0755), 0);
        }
        // Both copies would print a word and exit with 0, so 127 shows that the launcher gave up
        // without running them.
        EXPECT_EQ(launch().first, 127) << "another copy beside the install folder ran, signed: " << signedCopy;
    }
}

// When no old copy is left anywhere, the note's new copy stays where it is and the log says so.
TEST_F(Installer, WithNoOldCopyLeftTheNewOneStays) {
    struct stat installed {};
    ASSERT_EQ(::stat(app.toUtf8().constData(), &installed), 0);
    // The note names the installed folder as the new copy, but nothing exists at the staged path
    // or at the previous copy. An undo that moved the new copy away would leave no program at all.
    ASSERT_TRUE(writeFile(app + ".installing", "app " + app.toUtf8() + "\nstaged " + staged.toUtf8() + "\nnew " +
                                                   QByteArray::number(static_cast<qulonglong>(installed.st_dev)) + ' ' +
                                                   QByteArray::number(static_cast<qulonglong>(installed.st_ino)) + "\n"));
    // True here, unlike for a note that names foreign folders: this one belongs to the install and
    // was settled.
    EXPECT_TRUE(UpdateInstaller::resumeInstall(setup, app));
    EXPECT_TRUE(log().contains("no old copy is left, so the new copy stays at " + app)) << log().toStdString();
    // The missing old copy must be noticed before the undo begins, not halfway through it.
    EXPECT_FALSE(log().contains("putting the old one back"));
    EXPECT_EQ(versionOf(app), "library of 1.4.2");
    EXPECT_FALSE(QFileInfo::exists(app + ".installing"));
}

TEST_F(Installer, ReleaseArchivesAreStagedAndInstalled) {
    // rmdir removes only an empty folder, which this one still is. The check at the end that
    // updates is empty then speaks only of folders the installer made.
    QDir().rmdir(staging);  // staging folders here are the installer's own
    const QString tree = QString::fromStdString((folder / "built").string());
    ASSERT_TRUE(test::makeReleaseTree(tree, "1.5.0", keys.secretKey));
    // Folders packed writable by anyone install as the installer's own mode.
    for (const QString& packed : {tree, tree + "/lib", tree + "/bin"})
        ASSERT_EQ(::chmod(packed.toUtf8().constData(), 0777), 0);
    const QString archive = QString::fromStdString((folder / "tambri_1_5_0.tar.xz").string());
    ASSERT_TRUE(Release::packTree(tree, archive, keys.secretKey));
    EXPECT_EQ(UpdateInstaller::run({archive.toStdString(), "--into", app.toStdString()}, setup), 0) << log().toStdString();
    EXPECT_EQ(versionOf(app), "library of 1.5.0");
    EXPECT_TRUE(QFileInfo(app + "/bin/tambri").isExecutable());
    for (const QString& installed : {app, app + "/lib", app + "/bin"}) {
        struct stat facts {};
        ASSERT_EQ(::stat(installed.toUtf8().constData(), &facts), 0);
        // The mask also covers the set-id and sticky bits, so the mode must be exactly 0755 and
        // nothing of the packed 0777 may remain.
        EXPECT_EQ(facts.st_mode & 07777, 0755u) << installed.toStdString();
    }
    EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(Installer, UnsafeArchivesAreNotUnpacked) {
    QDir().rmdir(staging);  // staging folders here are the installer's own
    using Member = Release::Member;
    // The top folder that leads each archive below, with the member under test after it.
    const Member top{"Tambri", Member::Kind::folder, 0755, {}, {}};
    struct Case {
        const char* what;
        Member member;
    };
    // Each row gives a path, a kind, a mode, the content and, for links, the target. The last one
    // is an ordinary file whose mode carries the set-user-id bit.
    const Case cases[] = {
        {"dot dot", {"Tambri/../x", Member::Kind::file, 0644, "x", {}}},
        {"absolute", {"/tmp/tambri-abs", Member::Kind::file, 0644, "x", {}}},
        {"outside the top folder", {"Other/x", Member::Kind::file, 0644, "x", {}}},
        {"symlink", {"Tambri/link", Member::Kind::symlink, 0777, {}, "/etc/passwd"}},
        {"hard link", {"Tambri/hard", Member::Kind::hardlink, 0644, {}, "Tambri/bin/tambri"}},
        {"device", {"Tambri/null", Member::Kind::device, 0666, {}, {}}},
        {"set-id", {"Tambri/bin/tool", Member::Kind::file, 04755, "x", {}}},
    };
    for (const Case& c : cases) {
        const QString archive = QString::fromStdString((folder / "bad.tar.xz").string());
        // Signed with the trusted key, so the refusal has to come from what is inside. The log
        // line below confirms that the signature was not the reason.
        ASSERT_TRUE(Release::writeArchive(archive, {top, c.member}, keys.secretKey)) << c.what;
        EXPECT_FALSE(UpdateInstaller::prepare(setup, archive, app)) << c.what;
        EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.what;
        EXPECT_TRUE(log().trimmed().endsWith("the image would not unpack")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(data + "/x"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/tambri-abs"));
    }
}

// Folders count like files: only those that hold a listed file are made, each once, and a manifest
// lists a path once. Anything else is refused before it is written.
TEST_F(Installer, ArchivesWithFoldersOrPathsTheManifestDoesNotImplyAreRefused) {
    QDir().rmdir(staging);  // staging folders here are the installer's own
    using Member = Release::Member;
    const QByteArray program = "#!/bin/sh\nexit 0\n";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex());
    // Paths in the manifest are relative to the top folder, so this entry stands for the archive
    // member Tambri/bin/tambri.
    const Updates::ManifestFile tambri{digest, program.size(), 0755, "bin/tambri"};
    // Makes the start of a release: top folder, manifest, signature. The signature is made over
    // the very text built here, so even a list with a fault in it is properly signed and must be
    // refused for what it says.
    const auto leading = [&](const std::vector<Updates::ManifestFile>& listed) {
        const QByteArray text = Updates::manifestText({{1, 5, 0}, Updates::buildArch(), listed});
        return std::vector<Member>{{"Tambri", Member::Kind::folder, 0755, {}, {}},
                                   {"Tambri/tambri.manifest", Member::Kind::file, 0644, text, {}},
                                   {"Tambri/tambri.manifest.sig", Member::Kind::file, 0644,
                                    Updates::signBytes(text, keys.secretKey), {}}};
    };
    const Member binFolder{"Tambri/bin", Member::Kind::folder, 0755, {}, {}};
    // Its bytes are the ones the digest was taken from, so the file itself is good in all of the
    // archives.
    const Member file{"Tambri/bin/tambri", Member::Kind::file, 0755, program, {}};
    struct Case {
        const char* what;
        std::vector<Member> members;
    };
    std::vector<Case> cases;
    cases.push_back({"an unlisted folder", leading({tambri})});
    cases.back().members.insert(cases.back().members.end(), {binFolder, file, {"Tambri/empty", Member::Kind::folder, 0755, {}, {}}});
    // The folder is one the manifest implies, but it comes before the manifest that could vouch
    // for it. The order alone makes this archive wrong.
    cases.push_back({"a folder before the manifest", {{"Tambri/bin", Member::Kind::folder, 0755, {}, {}}}});
    for (const Member& member : leading({tambri}))
        cases.back().members.push_back(member);
    cases.back().members.push_back(file);
    // The first two members are fine. The 5000 folders after them are not listed and would fill
    // the disk with entries if they were made before being checked.
    cases.push_back({"many folders", leading({tambri})});
    cases.back().members.insert(cases.back().members.end(), {binFolder, file});
    for (int i = 0; i < 5000; ++i)
        cases.back().members.push_back({QString("Tambri/d%1").arg(i), Member::Kind::folder, 0755, {}, {}});
    cases.push_back({"a folder twice", leading({tambri})});
    cases.back().members.insert(cases.back().members.end(), {binFolder, binFolder, file});
    // The manifest repeats an entry, while the archive holds the file only once.
    cases.push_back({"a path listed twice", leading({tambri, tambri})});
    cases.back().members.insert(cases.back().members.end(), {binFolder, file});
    // The list calls bin a file, yet bin/tambri needs it to be a folder, so both entries cannot
    // hold at once.
    cases.push_back({"a file listed as a folder too", leading({{digest, 0, 0644, "bin"}, tambri})});
    cases.back().members.insert(cases.back().members.end(), {binFolder, file});
    for (const Case& c : cases) {
        const QString archive = QString::fromStdString((folder / "folders.tar.xz").string());
        ASSERT_TRUE(Release::writeArchive(archive, c.members, keys.secretKey)) << c.what;
        ::ftruncate(logDescriptor, 0);
        EXPECT_FALSE(UpdateInstaller::prepare(setup, archive, app)) << c.what;
        EXPECT_TRUE(log().trimmed().endsWith("the image would not unpack")) << c.what << log().toStdString();
        // Nothing may stay behind, not even the members that were in order before the bad one was
        // met.
        EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.what;
        EXPECT_EQ(versionOf(app), "library of 1.4.2") << c.what;
    }
    // The same release with only the folders it implies is staged.
    std::vector<Member> members = leading({tambri});
    // The counterpart to the rows above: the entry bin/tambri implies the folder bin, so this
    // archive has nothing extra. It shows that the refusals come from the changes and not from the
    // way the archives are built.
    members.insert(members.end(), {binFolder, file});
    const QString archive = QString::fromStdString((folder / "folders.tar.xz").string());
    ASSERT_TRUE(Release::writeArchive(archive, members, keys.secretKey));
    EXPECT_TRUE(UpdateInstaller::prepare(setup, archive, app)) << log().toStdString();
}

TEST_F(Installer, AnUnsignedArchiveIsNotUnpacked) {
    QDir().rmdir(staging);  // staging folders here are the installer's own
    const QString tree = QString::fromStdString((folder / "built").string());
    ASSERT_TRUE(test::makeReleaseTree(tree, "1.5.0", keys.secretKey));
    const QString archive = QString::fromStdString((folder / "tambri_1_5_0.tar.xz").string());
    ASSERT_TRUE(Release::packTree(tree, archive, keys.secretKey));
    // Only the signature beside the archive is replaced, by one from another key pair. The archive
    // and the signed manifest inside it are unchanged, so the outer signature has to be checked
    // for itself.
    ASSERT_TRUE(writeFile(archive + ".sig", *Updates::signFile(archive, Updates::makeKeyPair().secretKey)));
    EXPECT_FALSE(UpdateInstaller::prepare(setup, archive, app));
    // A different line from the one for a bad archive, which shows that the run stopped at the
    // signature and did not get as far as unpacking.
    EXPECT_TRUE(log().trimmed().endsWith("the image is not signed by the team"));
    EXPECT_TRUE(QDir(data + "/updates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace tambri
