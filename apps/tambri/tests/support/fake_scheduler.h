// A scheduler driven by hand: a clock that moves only when told, posted work and timers that run
// only when the test runs them.
#pragma once

#include <functional>
#include <vector>

#include "model/scheduler.h"

namespace tambri::test {

class FakeScheduler : public Scheduler {
public:
    Clock::time_point now() override { return m_now; }
    void post(QObject*, std::function<void()> work) override { m_posted.push_back(std::move(work)); }
    void after(std::chrono::duration<double> delay, QObject*, std::function<void()> work) override {
        m_timers.push_back({m_now + std::chrono::duration_cast<Clock::duration>(delay), std::move(work)});
    }

    void advance(std::chrono::duration<double> by) { m_now += std::chrono::duration_cast<Clock::duration>(by); }
    size_t postedCount() const { return m_posted.size(); }
    size_t timerCount() const { return m_timers.size(); }
    // The delay of the only timer from now, in seconds; -1 without exactly one.
    double onlyTimerIn() const {
        return m_timers.size() == 1 ? std::chrono::duration<double>(m_timers[0].due - m_now).count() : -1;
    }
    // Runs the work posted so far.
    void runPosted() {
        std::vector<std::function<void()>> work;
        work.swap(m_posted);
        for (auto& w : work)
            w();
    }
    // Moves the clock to the earliest timer and runs it; false when none is set.
    bool runNextTimer() {
        if (m_timers.empty())
            return false;
        auto earliest = m_timers.begin();
        for (auto t = m_timers.begin(); t != m_timers.end(); ++t)
            if (t->due < earliest->due)
                earliest = t;
        const Timer timer = std::move(*earliest);
        m_timers.erase(earliest);
        if (timer.due > m_now)
            m_now = timer.due;
        timer.work();
        return true;
    }

private:
    struct Timer {
        Clock::time_point due;
        std::function<void()> work;
    };
    Clock::time_point m_now = Clock::time_point() + std::chrono::hours(1);
    std::vector<std::function<void()>> m_posted;
    std::vector<Timer> m_timers;
};

}  // namespace tambri::test
