// A transport backend for tests: cameras appear and vanish on cue, their handlers record what they
// are given and answer requests as the test says, and a scan can be made to wait for the main
// thread the way the USB backend's device browsing does.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "transport/qztransport_handler.h"

namespace qz::test {

// What one test camera has seen and how it answers; shared between the test and its handler.
struct TestDevice {
    std::atomic<uint32_t> deviceId{0};  // set by start on the device thread
    std::atomic<bool> holdRequests{false};  // true: requests are taken but never completed
    std::atomic<Status> answer{Status::Ok};
    std::atomic<int64_t> waitingSince{0};
    std::atomic<int> submitted{0};
    std::atomic<bool> destroyed{false};
};

class TestBackend final : public TransportBackend {
public:
    void setPresent(uint64_t key, bool present);
    void refuseOpen(uint64_t key, bool refuse);
    // When set, every scan hands a task to the main thread and waits up to 10 s for it to run.
    void scanOnMainThread(bool enabled) { m_mainThreadScans = enabled; }
    // The device of the last handler opened for the key (a new one after each re-attach).
    std::shared_ptr<TestDevice> device(uint64_t key);
    int scans() const { return m_scans; }
    // Scans that have handed their task to the main thread and wait for it.
    int mainThreadWaits() const { return m_mainThreadWaits; }
    // Scans whose task ran on the main thread in time, and scans that gave up waiting for theirs.
    int mainThreadRuns() const { return m_mainThreadRuns; }
    int mainThreadGiveUps() const { return m_mainThreadGiveUps; }

    void scan(TransportBackendSink& sink) override;
    std::unique_ptr<TransportDeviceHandler> open(uint64_t key) override;

private:
    std::mutex m_mutex;
    std::set<uint64_t> m_present;
    std::set<uint64_t> m_refused;
    std::set<uint64_t> m_reported;  // touched only on the backend thread
    std::map<uint64_t, std::shared_ptr<TestDevice>> m_devices;
    std::atomic<bool> m_mainThreadScans{false};
    std::atomic<int> m_scans{0};
    std::atomic<int> m_mainThreadWaits{0};
    std::atomic<int> m_mainThreadRuns{0};
    std::atomic<int> m_mainThreadGiveUps{0};
};

}  // namespace qz::test
