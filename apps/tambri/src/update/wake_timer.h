// A repeating timer whose wait counts time the computer spends asleep: a CLOCK_BOOTTIME timerfd
// under a QSocketNotifier, on the thread that made it. The periodic update check runs on it.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tambri {

class WakeTimer : public QObject {
    Q_OBJECT

public:
    // `fired` runs on this object's thread at every expiry (expiries missed while busy count once).
    WakeTimer(std::function<void()> fired, QObject* parent = nullptr);
    ~WakeTimer() override;

    // Fires first after `seconds`, then every `seconds`; false when the timer cannot be made.
    bool start(long seconds);

private:
    void expired();

    std::function<void()> m_fired;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tambri
