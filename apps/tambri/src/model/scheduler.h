// Where the models' delayed and main-thread work goes, and the clock they read: Qt's event loop and
// the monotonic clock in the application, a hand-driven stand-in in the tests, so that the
// throttle and the expiries run with the exact timings they are written with.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace tambri {

class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Scheduler() = default;
    virtual Clock::time_point now() = 0;
    // Runs work on the main thread soon; callable from any thread. Dropped when context goes first.
    virtual void post(QObject* context, std::function<void()> work) = 0;
    // Runs work on the main thread after the delay. Dropped when context goes first.
    virtual void after(std::chrono::duration<double> delay, QObject* context, std::function<void()> work) = 0;
};

// The application's: queued calls and single-shot timers on the context's thread.
class QtScheduler : public Scheduler {
public:
    Clock::time_point now() override { return Clock::now(); }
    void post(QObject* context, std::function<void()> work) override;
    void after(std::chrono::duration<double> delay, QObject* context, std::function<void()> work) override;
};

}  // namespace tambri
