// The one worker thread of self-update: hashing and signature checks run on it, one job at a time
// in order, so that the main thread never waits on a large file. Started by its owner's constructor
// and joined by its destructor; a job still queued then is dropped, and a running one sees
// `stopping` and may end early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tambri {

class UpdateWorker {
public:
    using Job = std::function<void(const std::atomic<bool>& stopping)>;

    UpdateWorker();
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Queues a job; it hands its result back to the main thread itself (a queued call).
    void post(Job job);

private:
    void loop();

    std::mutex m_jobsLock;  // guards m_jobs
    std::condition_variable m_jobsChanged;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace tambri
