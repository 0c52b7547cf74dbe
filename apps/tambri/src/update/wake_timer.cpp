// The boot-time timer of the periodic update check.
#include "update/wake_timer.h"

#include <QSocketNotifier>

#include <cstdint>

#include <sys/timerfd.h>
#include <unistd.h>

namespace tambri {

WakeTimer::WakeTimer(std::function<void()> fired, QObject* parent) : QObject(parent), m_fired(std::move(fired)) {}

// The notifier has no parent, so it is deleted here by hand, and before the close, so that it
// never watches a descriptor number already given back.
WakeTimer::~WakeTimer() {
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool WakeTimer::start(long seconds) {
    // Made once: a later call keeps the descriptor and notifier and only sets new times, replacing
    // the wait under way. Zero seconds disarms the timer and still returns true.
    if (m_descriptor < 0) {
        m_descriptor = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_descriptor < 0)
            return false;
        m_notifier = new QSocketNotifier(static_cast<qintptr>(m_descriptor), QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &WakeTimer::expired);
    }
    itimerspec period{};
    period.it_value.tv_sec = seconds;
    period.it_interval.tv_sec = seconds;
    return ::timerfd_settime(m_descriptor, 0, &period, nullptr) == 0;
}

void WakeTimer::expired() {
    uint64_t expiries = 0;
    // Reading takes the count of expiries since the last read and resets it; left unread, the
    // descriptor would stay readable and the notifier would keep activating.
    if (::read(m_descriptor, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries) || expiries == 0)
        return;
    m_fired();
}

}  // namespace tambri
