// The one install at a time of a data folder: an exclusive lock on its "install.lock", held while
// the object lives and let go by the system when the process dies. A lock file that cannot be
// opened (a folder, a link, another user's file) is told apart from one a live installer holds, so
// that it is named with what to do instead of passing for an install under way for ever.
#pragma once

#include <QString>

#include <optional>
#include <utility>

#include "update/updates.h"

namespace tambri::Updates {

// "<data>/install.lock".
QString installLockPath(const Trust& trust);

// Why the lock file cannot be used, in a sentence naming it and what to remove; none when it can
// (it is then made when it was missing).
std::optional<QString> installLockProblem(const Trust& trust);

class InstallLock {
public:
    enum class Refusal { none, held, unusable };
    // The lock, or none, with why in `refusal`: another process holds it, or it cannot be used (the
    // reason then in `problem`).
    static std::optional<InstallLock> take(const Trust& trust, Refusal* refusal = nullptr, QString* problem = nullptr);
    InstallLock(InstallLock&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock();

private:
    explicit InstallLock(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

}  // namespace tambri::Updates
