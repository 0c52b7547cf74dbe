/*
 * Opens the lock file under one set of rules for both the check and the taking of the lock. The
 * check stops at opening, while take() also locks the descriptor and hands it to the InstallLock,
 * whose destructor closes it.
 */
#include "update/install_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambri::Updates {

namespace {

// The lock file open for locking, never through a link and never a folder or a device; -1 with
// errno set when it cannot be.
int openLock(const Trust& trust) {
    QDir().mkpath(trust.dataFolder);
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this object's life.
    const int descriptor = ::open(QFile::encodeName(installLockPath(trust)).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (descriptor < 0)
        return -1;
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(descriptor);
        // Set after close(), which may change errno; a successful fstat() sets none for the caller
        // to report.
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

QString problemOf(const Trust& trust, int error) {
    return QStringLiteral("%1 cannot be used as the install lock (%2); remove it, then install again")
        .arg(installLockPath(trust), QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

QString installLockPath(const Trust& trust) { return trust.dataFolder + QStringLiteral("/install.lock"); }

std::optional<QString> installLockProblem(const Trust& trust) {
    const int descriptor = openLock(trust);
    if (descriptor < 0)
        return problemOf(trust, errno);
    ::close(descriptor);
    // No lock was tried, so a file that a running installer holds still counts as usable.
    return std::nullopt;
}

std::optional<InstallLock> InstallLock::take(const Trust& trust, Refusal* refusal, QString* problem) {
    const auto refuse = [&](Refusal why, int error) -> std::optional<InstallLock> {
        if (refusal)
            *refusal = why;
        if (problem && why == Refusal::unusable)
            *problem = problemOf(trust, error);
        return std::nullopt;
    };
    const int descriptor = openLock(trust);
    if (descriptor < 0)
        return refuse(Refusal::unusable, errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close() can overwrite it.
        const int error = errno;
        ::close(descriptor);
        // The lock belongs to the opened file, so a second take() in this same process is also
        // refused as held.
        return refuse(error == EWOULDBLOCK ? Refusal::held : Refusal::unusable, error);
    }
    if (refusal)
        *refusal = Refusal::none;
    // The move into the optional leaves -1 in the temporary, so its destructor does not close the
    // descriptor.
    return InstallLock(descriptor);
}

InstallLock::~InstallLock() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);  // lets the lock go
}

}  // namespace tambri::Updates
