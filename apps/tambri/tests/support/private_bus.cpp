// A private D-Bus bus for one test: dbus-daemon with the tests' bus configuration, its address read
// from its first line of output.
#include "support/private_bus.h"

#include <QDeadlineTimer>

namespace tambri::test {

namespace {
constexpr int kStartMilliseconds = 5000;
}

PrivateBus::~PrivateBus() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    m_daemon.waitForFinished(kStartMilliseconds);
}

bool PrivateBus::start() {
    m_daemon.start("dbus-daemon", {"--config-file=" TAMBRI_PRIVATE_BUS_CONFIG, "--nofork", "--print-address=1"});
    if (!m_daemon.waitForStarted(kStartMilliseconds))
        return false;
    const QDeadlineTimer deadline(kStartMilliseconds);
    while (!m_daemon.canReadLine())
        if (!m_daemon.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

}  // namespace tambri::test
