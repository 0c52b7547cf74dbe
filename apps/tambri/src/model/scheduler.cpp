// Qt's event loop as the scheduler.
#include "model/scheduler.h"

#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace tambri {

void QtScheduler::post(QObject* context, std::function<void()> work) {
    // Queued even when called on the context's own thread, so work never runs inside post itself.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void QtScheduler::after(std::chrono::duration<double> delay, QObject* context, std::function<void()> work) {
    // Rounds up so the timer is not set short: 0.0004 s becomes 1 ms. A negative delay becomes 0.
    const int milliseconds = static_cast<int>(std::ceil(std::max(0.0, delay.count()) * 1000.0));
    QTimer::singleShot(milliseconds, context, std::move(work));
}

}  // namespace tambri
