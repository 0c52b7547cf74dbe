// Listening on the mount table: one descriptor and one notifier, both closed with the source.
#include "shell/mount_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDebug>

namespace tambri {

MountInfoSource::~MountInfoSource() {
    m_notifier.reset();  // stops listening before the descriptor goes
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void MountInfoSource::watch(std::function<void()> changed) {
    if (m_notifier)
        return;
    m_descriptor = ::open(m_table.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        qWarning("cards: %s cannot be watched; cards mounted later are not seen", m_table.c_str());
        return;
    }
    // The table signals a change as an exceptional condition (POLLPRI), once per change.
    m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Exception);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [changed = std::move(changed)] { changed(); });
}

}  // namespace tambri
