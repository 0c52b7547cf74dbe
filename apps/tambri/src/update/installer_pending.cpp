// The mark of an install under way, "<app>.installing", written and synced before the new copy's
// start check: the install folder, the staged copy and the identity (device and inode, which a
// rename keeps) of the new copy, then "checked" once the new copy passed its start check. Whoever
// finds the mark (the installer itself when a move fails, or the next start after a kill) finishes a
// checked install, and otherwise puts the old copy back at the install folder one rename at a time,
// so that a kill between two renames leaves a state the next pass goes on from; a copy at the
// install folder is never moved away by it. A mark that names anything but this install's own
// folders, or is no plain file, is never acted on: it is logged and removed. It is written and read
// without following a link.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/installer_parts.h"

namespace tambri::UpdateInstaller {

namespace {

constexpr int kRenamesAtMost = 8;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct Mark {
    QString app;
    QString staged;
    Identity fresh;
    std::optional<Identity> old;  // the installed copy when the mark was written
    bool checked = false;
};

std::optional<Identity> identityOf(const QString& path) {
    struct stat facts {};
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        return std::nullopt;
    return Identity{facts.st_dev, facts.st_ino};
}

bool present(const QString& path) { return identityOf(path).has_value(); }

bool isFresh(const QString& path, const Identity& fresh) {
    const std::optional<Identity> found = identityOf(path);
    return found && found->device == fresh.device && found->inode == fresh.inode;
}

// The old copy: the one the mark recorded as installed, or, for a mark that recorded none (written
// by an earlier version), any copy that is not the new one.
bool isOldOf(const QString& path, const Identity& fresh, const std::optional<Identity>& old) {
    return old ? isFresh(path, *old) : present(path) && !isFresh(path, fresh);
}

bool syncFolder(const QString& folder) { return syncFolder(Setup{}, folder); }

// Written to a fresh file beside it, then renamed over it: whatever stands at the mark's name (a
// link among them) is replaced, never written through.
bool writeMark(const Mark& mark) {
    const auto identity = [](const Identity& of) {
        return QByteArray::number(static_cast<qulonglong>(of.device)) + ' ' +
               QByteArray::number(static_cast<qulonglong>(of.inode));
    };
    const QByteArray text = "app " + QFile::encodeName(mark.app) + "\nstaged " + QFile::encodeName(mark.staged) +
                            "\nnew " + identity(mark.fresh) + '\n' +
                            (mark.old ? "old " + identity(*mark.old) + '\n' : QByteArray()) +
                            (mark.checked ? "checked\n" : "");
    const QByteArray path = QFile::encodeName(markPath(mark.app));
    QByteArray fresh = path + ".XXXXXX";
    const int descriptor = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool written = ::write(descriptor, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
                   ::fsync(descriptor) == 0;
    written = ::close(descriptor) == 0 && written;
    if (!written || ::rename(fresh.constData(), path.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return syncFolder(QFileInfo(mark.app).absolutePath());
}

// The text of the mark, read without following a link and only from a plain file; none when there
// is no such file.
std::optional<QByteArray> markText(const QString& app) {
    const int descriptor =
        ::open(QFile::encodeName(markPath(app)).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat facts {};
    std::optional<QByteArray> text;
    if (::fstat(descriptor, &facts) == 0 && S_ISREG(facts.st_mode)) {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        const ssize_t read = ::read(descriptor, bytes.data(), static_cast<size_t>(bytes.size()));
        if (read >= 0)
            text = bytes.left(read);
    }
    ::close(descriptor);
    return text;
}

void removeMark(const QString& app) {
    QFile::remove(markPath(app));
    syncFolder(QFileInfo(app).absolutePath());
}

// The mark beside `app`, when there is one of ours. A mark that does not read, names another install
// folder or a staged copy outside the updates folder's staging folders is logged, left unfollowed and
// removed.
std::optional<Mark> readMark(const Setup& setup, const QString& app) {
    const bool there = QFileInfo::exists(markPath(app)) || QFileInfo(markPath(app)).isSymLink();
    const std::optional<QByteArray> written = markText(app);
    if (!written) {
        if (there) {  // a link, a folder or a device in the mark's place
            const bool removed = QFile::remove(markPath(app)) || QDir().rmdir(markPath(app));
            say(setup, markPath(app) + (removed ? QStringLiteral(" is no plain file, so nothing is moved and it is removed")
                                                : QStringLiteral(" is no plain file, so nothing is moved; remove it")));
        }
        return std::nullopt;
    }
    Mark mark;
    bool sawNew = false;
    bool oldReads = true;
    const auto identityIn = [](const QByteArray& text) -> std::optional<Identity> {
        const QList<QByteArray> numbers = text.split(' ');
        bool deviceOk = false;
        bool inodeOk = false;
        if (numbers.size() != 2)
            return std::nullopt;
        const Identity read{static_cast<dev_t>(numbers[0].toULongLong(&deviceOk)),
                            static_cast<ino_t>(numbers[1].toULongLong(&inodeOk))};
        return deviceOk && inodeOk ? std::optional(read) : std::nullopt;
    };
    for (const QByteArray& line : written->split('\n')) {
        if (line.startsWith("app "))
            mark.app = QFile::decodeName(line.mid(4));
        else if (line.startsWith("staged "))
            mark.staged = QFile::decodeName(line.mid(7));
        else if (line.startsWith("new ")) {
            const std::optional<Identity> fresh = identityIn(line.mid(4));
            sawNew = fresh.has_value();
            mark.fresh = fresh.value_or(Identity{});
        } else if (line.startsWith("old ")) {
            mark.old = identityIn(line.mid(4));
            oldReads = mark.old.has_value();
        } else if (line == "checked")
            mark.checked = true;
    }
    if (!sawNew || !oldReads || mark.app != app || !isStaged(setup, mark.staged)) {
        say(setup, markPath(app) + QStringLiteral(" names something outside this install, so nothing is moved and it is removed"));
        removeMark(app);
        return std::nullopt;
    }
    return mark;
}

// The copy at the install folder is the new one, checked: an old copy still at the staged path
// becomes the previous one (when it is a signed copy, which alone may ever move back), and what is
// left of the install goes.
void finish(const Setup& setup, const Mark& mark) {
    if (isOldOf(mark.staged, mark.fresh, mark.old) && !present(previousPath(mark.app)) &&
        isSignedCopy(setup, mark.staged))
        movePath(mark.staged, previousPath(mark.app));
    if (present(mark.staged))
        discardStaged(setup, mark.staged);
    QDir().rmdir(QFileInfo(mark.staged).absolutePath());
    removeMark(mark.app);
}

// One rename towards a copy at an empty install folder; false when there is nothing more to do. A
// copy at the install folder never leaves it here, and only a signed copy ever moves in: the old one
// when it is left, else the new one.
bool stepBack(const Setup& setup, const Mark& mark) {
    const QString& app = mark.app;
    if (present(app))
        return false;
    const auto mayMoveIn = [&](const QString& path) {
        if (isSignedCopy(setup, path))
            return true;
        say(setup, path + QStringLiteral(" is no signed copy of Tambri, so it does not move into ") + app);
        return false;
    };
    const QString previous = previousPath(app);
    for (const QString& from : {previous, mark.staged})
        if (isOldOf(from, mark.fresh, mark.old))
            return mayMoveIn(from) && movePath(from, app);
    for (const QString& from : {previous, mark.staged})
        if (isFresh(from, mark.fresh))
            return mayMoveIn(from) && movePath(from, app);
    return false;
}

}  // namespace

bool syncFolder(const Setup& setup, const QString& folder) {
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (synced && setup.synced)
        setup.synced(folder);
    return synced;
}

bool syncTree(const Setup& setup, const QString& tree) {
    bool all = true;
    QDirIterator walk(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (walk.fileInfo().isDir()) {
            all = syncFolder(setup, path) && all;
            continue;
        }
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        if (synced && setup.synced)
            setup.synced(path);
        all = synced && all;
    }
    return syncFolder(setup, tree) && syncFolder(setup, QFileInfo(tree).absolutePath()) && all;
}

QString previousPath(const QString& app) { return app + QStringLiteral(".previous"); }

QString markPath(const QString& app) { return app + QStringLiteral(".installing"); }

bool markInstall(const QString& staged, const QString& app) {
    const std::optional<Identity> fresh = identityOf(staged);
    const std::optional<Identity> old = identityOf(app);
    return fresh && old && writeMark({app, staged, *fresh, old, false});
}

bool markChecked(const Setup& setup, const QString& app) {
    std::optional<Mark> mark = readMark(setup, app);
    if (!mark)
        return false;
    mark->checked = true;
    return writeMark(*mark);
}

void clearMark(const QString& app) { removeMark(app); }

bool resumeInstall(const Setup& setup, const QString& app) {
    const std::optional<Mark> mark = readMark(setup, app);
    if (!mark)
        return false;
    const auto old = [&](const QString& path) { return isOldOf(path, mark->fresh, mark->old); };
    if (mark->checked && isFresh(app, mark->fresh)) {
        say(setup, QStringLiteral("finishing the install of ") + app);
        finish(setup, *mark);
        return true;
    }
    if (old(app))
        say(setup, QStringLiteral("the install into ") + app + QStringLiteral(" stopped before the new copy moved in; the old one stays"));
    else if (!old(previousPath(app)) && !old(mark->staged))
        say(setup, QStringLiteral("no old copy is left, so the new copy stays at ") + app);
    else if (present(app))  // a copy at the install folder is never moved away for one the install did not check
        say(setup, QStringLiteral("the install into ") + app + QStringLiteral(" was cut short; the copy there stays"));
    else if (mark->checked)
        say(setup, QStringLiteral("the install into ") + app + QStringLiteral(" was cut short; putting the old one back"));
    else
        say(setup, QStringLiteral("the new copy was not seen to start; putting the old one back at ") + app);
    for (int i = 0; i < kRenamesAtMost; ++i) {
        reachStep(setup, "undo");
        if (!stepBack(setup, *mark))
            break;
    }
    if (!present(app)) {
        say(setup, QStringLiteral("no copy could be put back at ") + app);
        return true;  // the mark stays for the next start
    }
    if (isFresh(previousPath(app), mark->fresh))
        discard(previousPath(app));
    if (isFresh(mark->staged, mark->fresh))
        discardStaged(setup, mark->staged);
    QDir().rmdir(QFileInfo(mark->staged).absolutePath());
    removeMark(app);
    return true;
}

}  // namespace tambri::UpdateInstaller
