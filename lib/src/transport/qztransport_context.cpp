// The transport context, the backend threads and their device maps. Only a backend thread touches
// its own device map; device ids come from one atomic counter shared by every backend.
#include "transport/qztransport_context.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/qzcore_log.h"
#include "core/qzcore_mainthread.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "ptp/qzptp_context.h"
#include "ptp/qzptp_device.h"
#include "transport/qztransport_icc.h"
#include "transport/qztransport_virtual.h"

namespace qz {

namespace {

// Runs one thread per camera backend and, below it, one thread per attached camera. transportOpen
// picks at most one backend and starts runBackend for it; that loop alternates between taking a
// request and scanning, and the scan calls back into a BackendSink, which opens handlers and
// starts their device threads. Shutdown goes the other way: transportClose closes the backend
// mailboxes, each loop ends, its sink joins the device threads, and only then is the backend
// thread joined. ctx has no lock of its own, so opening, closing and substituting must not
// overlap.
constexpr auto SCAN_INTERVAL = std::chrono::seconds(1);
constexpr int64_t WAITING_REPORTED_AFTER_US = 3'000'000;

// The thread holds a raw pointer to the endpoint, so the record must be joined before it is
// destroyed. The endpoint is on the heap, so moving the record into the vector leaves that pointer
// valid.
struct BackendThread {
    std::unique_ptr<RouterEndpoint> endpoint;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> exited;
};

struct TransportContext {
    std::vector<TransportBackend*> backends;
    std::vector<BackendThread> threads;
    std::atomic<uint32_t> nextDeviceId{1};
    bool opened = false;
    std::unique_ptr<TransportBackend> built;  // a backend the transport made itself
    TransportBackend* substitute = nullptr;   // set by transportUseBackend; outlives open and close
};

TransportContext ctx;

void postDeviceEvent(EventKind kind, uint32_t deviceId) {
    eventPost(buildEvent(kind, deviceId, 0, 0, Status::Ok, TableId::None));
}

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool mailboxClosed(Mailbox& mailbox) {
    std::lock_guard lock(mailbox.mutex);
    return mailbox.closed;
}

// One backend thread's view of its devices; lives on that thread.
class BackendSink final : public TransportBackendSink {
public:
    explicit BackendSink(TransportBackend& backend) : m_backend(backend) {}
    ~BackendSink() override { stopAll(); }

    uint32_t deviceAttached(uint64_t key) override {
        // A key reported again keeps its id and its running handler.
        if (auto it = m_devices.find(key); it != m_devices.end())
            return it->second.deviceId;
        std::unique_ptr<TransportDeviceHandler> handler = m_backend.open(key);
        // Nothing is recorded and no id is used up, so a later call with this key tries to open it
        // again.
        if (!handler)
            return 0;
        const uint32_t deviceId = ctx.nextDeviceId.fetch_add(1);
        handler->m_endpoint.reset();
        handler->m_endpoint.emplace(RouterAddress{RouterAddress::Device, deviceId});
        DeviceThread& device = m_devices[key];
        // Both raw pointers are taken before the handler moves to the device thread. They stay
        // good until that thread leaves its loop, which needs the mailbox closed, so they must not
        // be used after stop().
        device.endpoint = &*handler->m_endpoint;
        device.deviceId = deviceId;
        device.handler = handler.get();
        device.thread = std::thread(transportRunDevice, deviceId, std::move(handler));
        return deviceId;
    }

    void deviceDetached(uint64_t key) override {
        auto it = m_devices.find(key);
        if (it == m_devices.end())
            return;
        // Copied out because the entry is erased before the event is posted. The join comes before
        // the erase, since destroying a joinable std::thread terminates the process.
        const uint32_t deviceId = it->second.deviceId;
        stop(it->second);
        m_devices.erase(it);
        postDeviceEvent(EventKind::Detach, deviceId);
    }

    // One Waiting event per wait of 3 s or more, and one WaitingEnded when it ends or is replaced.
    void reportWaits() {
        for (auto& [key, device] : m_devices) {
            const int64_t since = device.handler->waitingSince();
            // waitingReported holds the start time of the reported wait, not a flag, so a new wait
            // begun between two passes is told from the old one. A wait starting at 10,000,000 is
            // reported by the first pass at or after 13,000,000.
            if (device.waitingReported != 0 && since != device.waitingReported) {
                device.waitingReported = 0;
                postDeviceEvent(EventKind::WaitingEnded, device.deviceId);
            }
            if (device.waitingReported == 0 && since != 0 && steadyMicros() - since >= WAITING_REPORTED_AFTER_US) {
                device.waitingReported = since;
                postDeviceEvent(EventKind::Waiting, device.deviceId);
            }
        }
    }

    // Ends every device without Detach events; runs as the backend thread stops.
    void stopAll() {
        for (auto& [key, device] : m_devices)
            stop(device);
        m_devices.clear();
    }

private:
    struct DeviceThread {
        RouterEndpoint* endpoint = nullptr;  // inside the handler
        std::thread thread;
        uint32_t deviceId = 0;
        TransportDeviceHandler* handler = nullptr;  // owned by the device thread
        int64_t waitingReported = 0;
    };

    static void stop(DeviceThread& device) {
        // The device loop ends only on a closed mailbox, so joining first would block forever. A
        // tick in progress still finishes before the join returns.
        device.endpoint->mailbox().close();
        device.thread.join();
    }

    TransportBackend& m_backend;
    std::map<uint64_t, DeviceThread> m_devices;
};

void runBackend(RouterEndpoint* endpoint, TransportBackend* backend, std::shared_ptr<std::atomic<bool>> exited) {
    try {
        // Declared inside the try so that its destructor joins the device threads on a normal end
        // and on an exception alike, before exited is set.
        BackendSink sink(*backend);
        Mailbox& mailbox = endpoint->mailbox();
        for (;;) {
            std::optional<RouterRequest> request = mailbox.takeUntil(std::chrono::steady_clock::now() + SCAN_INTERVAL);
            // A request taken as the mailbox closes is not offered to the backend.
            if (mailboxClosed(mailbox))
                break;
            uint32_t handled = 0;
            if (request)
                handled = backend->submitRequest(request->message.span());
            // Scans after each request too, and before the answer goes out, so a ScanDevices
            // request is answered once its scan has finished.
            backend->scan(sink);
            sink.reportWaits();
            if (request) {
                Status status;
                // Bit 0x100 tells a handled request whose status is 0 from an unhandled one: 0x103
                // gives status value 3, while plain 0 falls through to the check below.
                if (handled & 0x100)
                    status = static_cast<Status>(handled & 0xFF);
                else
                    status = routerPeekOp(request->message) == (0x100u | static_cast<uint32_t>(RequestOp::ScanDevices))
                                 ? Status::Ok
                                 : Status::Unsupported;
                endpoint->partDone(request->id, status);
            }
        }
    } catch (const std::exception& error) {
        logPrintf(QZ_LOG_ERROR, "transport: backend thread ended by an exception: {}", error.what());
    }
    exited->store(true, std::memory_order_release);
}

}  // namespace

bool transportOpen(uint32_t flags, TransportBackend* explicitBackend) {
    QZ_ASSERT(ctx.opened == false);
    ctx.opened = true;
    ctx.nextDeviceId = 1;
    if (!explicitBackend)
        explicitBackend = ctx.substitute;
    if (explicitBackend) {
        // An explicit backend wins over the substitute, and either wins over the flags. With flags
        // 3 the no-backends bit is tested first, so no virtual camera is made.
        ctx.backends.push_back(explicitBackend);
    } else if (flags & TRANSPORT_NO_BACKENDS) {
        logPrint(QZ_LOG_INFO, String("transport: no camera backends - this session receives photos but does not tether"));
    } else if (flags & TRANSPORT_VIRTUAL_CAMERAS) {
        ctx.built = virtualCameraBackend(1);
        ctx.backends.push_back(ctx.built.get());
    } else {
        ctx.built = std::make_unique<IccBackend>();
        ctx.backends.push_back(ctx.built.get());
    }
    for (size_t i = 0; i < ctx.backends.size(); ++i) {
        BackendThread record;
        record.endpoint = std::make_unique<RouterEndpoint>(RouterAddress{RouterAddress::Backend, static_cast<uint32_t>(i)});
        record.exited = std::make_shared<std::atomic<bool>>(false);
        record.thread = std::thread(runBackend, record.endpoint.get(), ctx.backends[i], record.exited);
        ctx.threads.push_back(std::move(record));
    }
    return true;
}

void transportUseBackend(TransportBackend* backend) { ctx.substitute = backend; }

void transportClose() {
    if (!ctx.opened)
        return;
    // All mailboxes are closed before the first join, so the backends wind down side by side.
    for (BackendThread& record : ctx.threads)
        record.endpoint->mailbox().close();
    for (BackendThread& record : ctx.threads) {
        // A plain join here would deadlock with a backend that is waiting for work queued to the
        // main thread; once exited is set, the join is short.
        if (onMainThread())
            while (!record.exited->load(std::memory_order_acquire))
                pumpMainThread(10);
        record.thread.join();
    }
    while (!ctx.threads.empty())
        ctx.threads.pop_back();
    ctx.backends.clear();
    ctx.opened = false;
    // Released last, because the backend threads used it through a raw pointer until they were
    // joined.
    ctx.built.reset();
}

void transportSettleColdBody(PtpExecutor& executor) {
    const auto started = std::chrono::steady_clock::now();
    // Remembered so that a PTP component which was already open is left open.
    const bool openedHere = !ptpIsOpen();
    if (openedHere)
        ptpOpen(false);
    PtpDevice device(executor);
    const bool connected = device.connect();
    if (openedHere)
        ptpClose();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The time covers opening and closing the component as well as connecting; 1,234,567,890 ns is
    // logged as 1234ms.
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    logPrintf(QZ_LOG_INFO, "transport: settled a cold Canon body in {}ms (connect {})", nanoseconds / 1'000'000,
              connected ? "ok" : "failed");
}

}  // namespace qz
