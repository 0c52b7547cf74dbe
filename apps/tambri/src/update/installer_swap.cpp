// Proving a staged copy and swapping it in for the install folder. The new copy must pass its start
// check ("--self-check") where it was staged before it moves in; the installed copy is never deleted
// here: it becomes "<app>.previous". The mark of installer_pending.cpp lets the next start finish or
// undo an install cut short by a kill.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "update/installer_parts.h"
#include "update/manifest.h"

extern char** environ;

namespace tambri::UpdateInstaller {

namespace {

constexpr const char* kTagsAttribute = "user.xdg.tags";

QString versionText(const Updates::Numbers& numbers) {
    QStringList pieces;
    for (const int64_t number : numbers)
        pieces.append(QString::number(number));
    return pieces.join(QLatin1Char('.'));
}

// The installed copy's tags and owner go over to the new one, never through a link; failures are
// ignored.
void carryOver(const QString& from, const QString& to) {
    char tags[4096];
    const ssize_t length = ::lgetxattr(QFile::encodeName(from).constData(), kTagsAttribute, tags, sizeof tags);
    if (length > 0)
        ::lsetxattr(QFile::encodeName(to).constData(), kTagsAttribute, tags, static_cast<size_t>(length), 0);
    struct stat old {};
    struct stat fresh {};
    if (::lstat(QFile::encodeName(from).constData(), &old) != 0 || ::lstat(QFile::encodeName(to).constData(), &fresh) != 0 ||
        (old.st_uid == fresh.st_uid && old.st_gid == fresh.st_gid))
        return;
    ::lchown(QFile::encodeName(to).constData(), old.st_uid, old.st_gid);
    QDirIterator walk(to, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        ::lchown(QFile::encodeName(walk.next()).constData(), old.st_uid, old.st_gid);
}

std::optional<struct stat> statOf(const QString& path) {
    struct stat facts {};
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        return std::nullopt;
    return facts;
}

// Whether the item at `path` is still the one seen before: same device and inode, a real folder.
bool sameItem(const QString& path, const std::optional<struct stat>& seen) {
    const std::optional<struct stat> now = statOf(path);
    return now && seen && S_ISDIR(now->st_mode) && now->st_dev == seen->st_dev && now->st_ino == seen->st_ino;
}

}  // namespace

bool movePath(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void reachStep(const Setup& setup, const char* step) {
    if (setup.atStep)
        setup.atStep(QLatin1String(step));
}

bool exchangePaths(const QString& a, const QString& b) {
    return ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                     QFile::encodeName(b).constData(), RENAME_EXCHANGE) == 0;
}

bool isStaged(const Setup& setup, const QString& staged) {
    const auto isLink = [](const QString& path) {
        struct stat facts {};
        return ::lstat(QFile::encodeName(path).constData(), &facts) == 0 && S_ISLNK(facts.st_mode);
    };
    // The staged item itself, when it is there, is a real folder: a link or a file in its place
    // could lead an install or a clean-up anywhere.
    const auto folderOrAbsent = [](const QString& path) {
        struct stat facts {};
        return ::lstat(QFile::encodeName(path).constData(), &facts) != 0 ? errno == ENOENT : S_ISDIR(facts.st_mode);
    };
    const QString updates = QDir::cleanPath(Updates::updatesFolder(setup.trust));
    const QFileInfo staging(QFileInfo(staged).path());
    return QDir::cleanPath(staged) == staged && staging.path() == updates &&
           staging.fileName().startsWith(QStringLiteral("staging-")) && !QFileInfo(staged).fileName().isEmpty() &&
           !isLink(updates) && !isLink(staging.filePath()) && folderOrAbsent(staging.filePath()) &&
           folderOrAbsent(staged);
}

bool isSignedCopy(const Setup& setup, const QString& tree) {
    struct stat facts {};
    if (::lstat(QFile::encodeName(tree).constData(), &facts) != 0 || !S_ISDIR(facts.st_mode))
        return false;
    const std::optional<Updates::Manifest> manifest = Updates::signedManifest(tree, setup.trust.publicKey);
    QString reason;
    return manifest && Updates::treeMatches(tree, *manifest, &reason);
}

void discardStaged(const Setup& setup, const QString& staged) {
    if (isStaged(setup, staged)) {
        QDir(QFileInfo(staged).path()).removeRecursively();
        return;
    }
    say(setup, staged + QStringLiteral(" is not in a staging folder, so it stays"));
}

bool check(const Setup& setup, const QString& tree, const QString& installed) {
    say(setup, QStringLiteral("checking ") + tree);
    const std::optional<Updates::Manifest> manifest = Updates::signedManifest(tree, setup.trust.publicKey);
    if (!manifest) {
        say(setup, tree + QStringLiteral(" is not Tambri signed by the team"));
        return false;
    }
    if (manifest->arch != Updates::buildArch()) {
        say(setup, tree + QStringLiteral(" is for ") + manifest->arch + QStringLiteral(", not for this computer"));
        return false;
    }
    if (const std::optional<Updates::Manifest> current = Updates::signedManifest(installed, setup.trust.publicKey);
        current && Updates::precedes(manifest->version, current->version)) {
        say(setup, versionText(manifest->version) + QStringLiteral(" is older than ") + versionText(current->version) +
                       QStringLiteral(", and an app only moves forward"));
        return false;
    }
    QString reason;
    if (!Updates::treeMatches(tree, *manifest, &reason)) {
        say(setup, tree + QStringLiteral(" is not as it was signed: ") + reason);
        return false;
    }
    return true;
}

bool starts(const Setup& setup, const QString& tree) {
    const std::string program = (tree + QStringLiteral("/bin/tambri")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, setup.log, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--self-check"), nullptr};
    pid_t child = 0;
    const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    reachStep(setup, "checking");
    const bool ended = waitForExit(child, setup.startLimit);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool install(const Setup& setup, const QString& staged, const QString& app) {
    // Only a copy in a staging folder can be found again by the next start after a kill.
    if (!isStaged(setup, staged)) {
        say(setup, staged + QStringLiteral(" is not in a staging folder, so nothing is installed"));
        return false;
    }
    if (!check(setup, staged, app)) {
        discardStaged(setup, staged);
        return false;
    }
    const QString staging = QFileInfo(staged).absolutePath();
    const QString previous = previousPath(app);
    // What was unpacked reaches the disk before anything is marked or moved: a power cut after the
    // swap must not leave empty files in the install folder.
    if (!syncTree(setup, staged)) {
        say(setup, QStringLiteral("the new copy could not be written to the disk, so nothing is installed"));
        discardStaged(setup, staged);
        return false;
    }
    const std::optional<struct stat> marked = statOf(staged);
    if (!marked || !markInstall(staged, app)) {
        say(setup, QStringLiteral("the install could not be marked, so nothing is installed"));
        discardStaged(setup, staged);
        return false;
    }
    reachStep(setup, "marked");
    // The new copy proves it starts where it was staged, before it takes the old one's place: the
    // install folder only ever holds a copy that started.
    // Once marked, a step that fails takes the mark back with the staged copy.
    const auto nothingInstalled = [&](const QString& why) {
        say(setup, why);
        clearMark(app);
        discardStaged(setup, staged);
        return false;
    };
    if (!starts(setup, staged))
        return nothingInstalled(QStringLiteral("the new copy would not start, so nothing is installed"));
    if (!markChecked(setup, app))
        return nothingInstalled(QStringLiteral("the install could not be marked, so nothing is installed"));
    reachStep(setup, "checked");
    // The start check gave other programs up to a minute: what moves in is proved again, the same
    // folder (by its identity) and still the signed, whole, not older copy.
    if (!isStaged(setup, staged) || !sameItem(staged, marked) || !check(setup, staged, app))
        return nothingInstalled(QStringLiteral("the new copy changed while it was checked, so nothing is installed"));
    // The user's way to start the program outlives the install folder's moves: after a kill between
    // them it finds the copy kept beside.
    keepStartPath(setup);
    say(setup, QStringLiteral("replacing ") + app);
    // An older previous copy goes first, so that any copy found after a kill is one of the two of
    // this install.
    if (QFileInfo::exists(previous) || QFileInfo(previous).isSymLink())
        discard(previous);
    if (setup.exchange && setup.exchange(staged, app)) {
        reachStep(setup, "exchanged");
        movePath(staged, previous);  // the staged path holds the old copy now
    } else {
        // Without the exchange the install folder is empty between these two renames, nothing
        // else; the mark lets the next pass put the old copy back from the previous one.
        if (!movePath(app, previous))
            return nothingInstalled(QStringLiteral("the old copy would not move"));
        reachStep(setup, "old moved");
        if (!movePath(staged, app)) {
            say(setup, QStringLiteral("the new copy would not move in; putting the old one back"));
            resumeInstall(setup, app);
            if (!QFileInfo::exists(app))
                say(setup, QStringLiteral("the old copy would not move back, and is at ") + previous);
            return false;
        }
    }
    reachStep(setup, "new moved");
    carryOver(previous, app);
    ::utimensat(AT_FDCWD, QFile::encodeName(app).constData(), nullptr, 0);
    QDir().rmdir(staging);
    // The swap is on the disk before its mark goes: a power cut in between finds the mark.
    syncFolder(setup, QFileInfo(app).absolutePath());
    reachStep(setup, "swap synced");
    clearMark(app);
    say(setup, QStringLiteral("installed"));
    return true;
}

}  // namespace tambri::UpdateInstaller
