// The test backend and its device handler.
#include "support/test_backend.h"

#include <thread>

#include "core/qzcore_mainthread.h"

namespace qz::test {

namespace {

class TestHandler final : public TransportDeviceHandler {
public:
    explicit TestHandler(std::shared_ptr<TestDevice> device) : m_device(std::move(device)) {}
    // The test shares ownership of the device, so it can still read this flag after the handler is
    // gone.
    ~TestHandler() override { m_device->destroyed = true; }

    void start(uint32_t deviceId) override { m_device->deviceId = deviceId; }
    // Held requests are counted but their ids are not kept, so clearing holdRequests later
    // completes only requests submitted from then on.
    void submit(const RouterRequest& request) override {
        ++m_device->submitted;
        if (!m_device->holdRequests)
            m_ready.push_back(request.id);
    }
    TickResult tick(std::chrono::steady_clock::time_point) override {
        TickResult result{{}, std::chrono::nanoseconds(std::chrono::milliseconds(50)).count()};
        // The answer is read at the tick, not at submit, so changing it in between also changes
        // requests already queued.
        for (uint64_t id : m_ready)
            result.completions.push_back({id, m_device->answer.load()});
        m_ready.clear();
        return result;
    }
    int64_t waitingSince() const override { return m_device->waitingSince; }

private:
    std::shared_ptr<TestDevice> m_device;
    std::vector<uint64_t> m_ready;
};

}  // namespace

// Only the set changes here; the sink hears of it at the next scan.
void TestBackend::setPresent(uint64_t key, bool present) {
    std::lock_guard lock(m_mutex);
    if (present)
        m_present.insert(key);
    else
        m_present.erase(key);
}

void TestBackend::refuseOpen(uint64_t key, bool refuse) {
    std::lock_guard lock(m_mutex);
    if (refuse)
        m_refused.insert(key);
    else
        m_refused.erase(key);
}

std::shared_ptr<TestDevice> TestBackend::device(uint64_t key) {
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(key);
    return it == m_devices.end() ? nullptr : it->second;
}

void TestBackend::scan(TransportBackendSink& sink) {
    if (m_mainThreadScans) {
        // The task shares ownership of the flag because it may run after this scan has given up at
        // 10 s, when a plain local would be gone.
        auto done = std::make_shared<std::atomic<bool>>(false);
        runOnMainThread([done] { *done = true; });
        ++m_mainThreadWaits;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!*done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++(*done ? m_mainThreadRuns : m_mainThreadGiveUps);
    }
    // The set is copied so that the sink is called without m_mutex held; open() takes the same
    // non-recursive mutex and would deadlock if reached from inside a sink call.
    std::set<uint64_t> present;
    {
        std::lock_guard lock(m_mutex);
        present = m_present;
    }
    // Each present key is offered again at every scan. One answered with 0 is not added to
    // m_reported, so it alone causes no detach later.
    for (uint64_t key : present)
        if (sink.deviceAttached(key) != 0)
            m_reported.insert(key);
    // With 1 and 2 reported and only 2 present, 1 is detached and erased while 2 stays. Erase
    // returns the next iterator, so the loop advances only for kept keys.
    for (auto it = m_reported.begin(); it != m_reported.end();) {
        if (present.contains(*it)) {
            ++it;
            continue;
        }
        sink.deviceDetached(*it);
        it = m_reported.erase(it);
    }
    ++m_scans;
}

std::unique_ptr<TransportDeviceHandler> TestBackend::open(uint64_t key) {
    std::lock_guard lock(m_mutex);
    if (m_refused.contains(key))
        return nullptr;
    // Every successful open replaces the map entry, so a test must ask device() again after a
    // re-attach; a pointer it already holds keeps showing the old handler's state.
    auto device = std::make_shared<TestDevice>();
    m_devices[key] = device;
    return std::make_unique<TestHandler>(device);
}

}  // namespace qz::test
