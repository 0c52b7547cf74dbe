// The main-thread work queue: one mutex guards the queue, and a pump on the main thread runs one
// item per call, outside the lock, so the work itself may queue more.
#include "core/qzcore_mainthread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace qz {

namespace {

struct MainThreadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
};

MainThreadQueue& queue() {
    static MainThreadQueue q;
    return q;
}

}  // namespace

bool onMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void pumpMainThread(uint32_t milliseconds) {
    if (!onMainThread())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MainThreadQueue& q = queue();
    std::function<void()> item;
    {
        std::unique_lock lock(q.mutex);
        if (!q.wake.wait_until(lock, deadline, [&] { return !q.work.empty(); }))
            return;
        item = std::move(q.work.front());
        q.work.pop_front();
    }
    item();
}

void runOnMainThread(std::function<void()> work) {
    MainThreadQueue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(work));
    }
    q.wake.notify_all();
}

}  // namespace qz

