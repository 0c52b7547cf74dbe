// The self-update worker thread: a queue of jobs run in order.
#include "update/update_worker.h"

namespace tambri {

// The thread is the last member declared, so the lock, the queue and the stop flag exist before
// loop() touches them.
UpdateWorker::UpdateWorker() : m_thread([this] { loop(); }) {}

UpdateWorker::~UpdateWorker() {
    {
        std::lock_guard lock(m_jobsLock);
        // Set under the lock, so the flag cannot change between loop()'s test and its sleep.
        m_stopping = true;
        m_jobs.clear();
    }
    m_jobsChanged.notify_all();
    m_thread.join();
}

void UpdateWorker::post(Job job) {
    {
        std::lock_guard lock(m_jobsLock);
        m_jobs.push_back(std::move(job));
    }
    m_jobsChanged.notify_all();
}

void UpdateWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_jobsLock);
            m_jobsChanged.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs unlocked, so post() never waits for a job.
        job(m_stopping);
    }
}

}  // namespace tambri
