// A private D-Bus bus of one test's own: a dbus-daemon that starts no service by itself, so only
// what the test puts on it answers there. It ends with the object.
#pragma once

#include <QProcess>
#include <QString>

namespace tambri::test {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon and reads its address; false when it did not start or named no address
    // within five seconds.
    bool start();
    // The address to connect to (QDBusConnection::connectToBus); empty before a successful start.
    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

}  // namespace tambri::test
