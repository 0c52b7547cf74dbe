/*
 * Turns Qt's event loop by hand so that a test can wait for callbacks, queued calls and timers on
 * its own thread. turnQueued and turnPastTimers each arrange an event that sets a flag and leave
 * the waiting to turnUntil. ensureApplication has to come first, as events are delivered only with
 * an application object.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "support/wait_until.h"

namespace tambri::test {

void ensureApplication() {
    if (QCoreApplication::instance())  // the view tests' own
        return;
    // Static because QCoreApplication keeps using argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tambri_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + qz::test::waitGuard(limit);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool turnQueued() {
    QObject context;
    bool ran = false;
    QMetaObject::invokeMethod(&context, [&] { ran = true; }, Qt::QueuedConnection);
    return turnUntil([&] { return ran; });
}

bool turnPastTimers(std::chrono::milliseconds span) {
    QObject context;  // its end takes the timer with it when the wait gives up
    bool fired = false;
    QTimer::singleShot(span, Qt::PreciseTimer, &context, [&] { fired = true; });
    // The limit grows with the span, so a long timer cannot outlast its own wait.
    return turnUntil([&] { return fired; }, span + std::chrono::seconds(60));
}

}  // namespace tambri::test
