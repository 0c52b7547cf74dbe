// The virtual camera backend and its object stores. The slot sets change only on the backend
// thread; a removed slot stays attached until the next scan detaches it, and a refused open leaves
// its slot present so that the next scan offers it again.
#include "transport/qztransport_virtual.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_virtual_driver.h"
#include "core/qzcore_log.h"
#include "qz_generated.h"

namespace qz {
namespace {

// Stands in for hardware with bookkeeping over slot numbers. Control requests change the wanted
// state in m_present, and scan brings m_attached and m_deviceIds into line with it by telling the
// sink which keys came and went. Opening a key builds an engine over a driver that owns a fresh
// object store. Injected bytes get a handle there, wait in the announced list, and stay readable
// until forgotten. The backend and its stores share one set of fault counters, so a fault request
// reaches cameras that are already open, without a scan.
constexpr uint32_t HANDLED_OK = 0x100 | static_cast<uint32_t>(Status::Ok);
// The 0x100 bit, set in the value above as well, keeps a handled result different from the plain 0
// with which submitRequest says that a message is not its own.
constexpr uint32_t HANDLED_FAILED = 0x100 | static_cast<uint32_t>(Status::Failed);
constexpr uint8_t ACTION_ADD = 0;
constexpr uint8_t ACTION_REMOVE = 1;
constexpr uint8_t ACTION_FAULTS = 2;

// The part after the last "/" or "\"; the whole text when it has neither.
std::string_view lastComponent(std::string_view path) {
    // "a/b\c.jpg" gives "c.jpg", and "photos/" gives an empty name, which injectBytes refuses.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The whole of a regular file no larger than the bound; nothing for anything else. Opened without
// blocking so that a named pipe cannot hold up the device thread.
std::optional<Bytes> readRegularFile(const String& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat info {};
    // Type and size come from the open descriptor, so they describe the very file being read even
    // if the path is replaced meanwhile. The checks run before the buffer is allocated, and the
    // size must be positive before it is cast to unsigned.
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                 static_cast<uint64_t>(info.st_size) <= VIRTUAL_MAX_INJECTED_BYTES;
    if (whole) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            // A read may return less than asked, so the loop goes on from `done`. A file that
            // shrank after fstat ends the loop early and is refused; bytes appended since then are
            // not read.
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        whole = done == bytes.size();
    }
    ::close(fd);
    if (!whole)
        return std::nullopt;
    return Bytes(std::move(bytes));
}

}  // namespace

// A failed exchange reloads `seen`, so the loop retries with the current value and stops if
// another thread took the last one. The counter therefore cannot wrap below 0: starting at 2, two
// calls return true and the third false.
bool faultsTake(std::atomic<uint32_t>& counter) {
    uint32_t seen = counter.load();
    while (seen != 0)
        if (counter.compare_exchange_weak(seen, seen - 1))
            return true;
    return false;
}

// Unlike faultsTake this uses nothing up: the delay applies to later calls too until a request
// changes it. A value of 90000 sleeps 60000 ms.
void faultsDelay(const std::atomic<uint32_t>& counter) {
    if (const uint32_t milliseconds = std::min(counter.load(), VIRTUAL_MAX_FAULT_DELAY_MS); milliseconds != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

VirtualExecutor::VirtualExecutor(std::shared_ptr<VirtualFaults> faults) : m_faults(std::move(faults)) {}

bool VirtualExecutor::injectFile(const String& path, const String& name) {
    // The file is read before injectBytes takes the store mutex, so slow disk access does not hold
    // up other users of the store.
    std::optional<Bytes> bytes = readRegularFile(path);
    if (!bytes) {
        logPrintf(QZ_LOG_WARNING, "virtual camera: cannot read \"{}\" to inject", path);
        return false;
    }
    return injectBytes(name.empty() ? String(lastComponent(path.view())) : name, *bytes);
}

bool VirtualExecutor::injectBytes(const String& name, const Bytes& bytes) {
    // "../x.jpg" is kept as "x.jpg", while "a/.." leaves ".." and is refused.
    const std::string_view kept = lastComponent(name.view());
    if (kept.empty() || kept == "." || kept == ".." || bytes.empty())
        return false;
    std::lock_guard lock(m_storeMutex);
    // Handles count up and are not reused after forgetObject. Object and announcement are added
    // under one lock, so takeAnnounced cannot return a handle whose object is not yet stored.
    const uint64_t handle = m_nextHandle++;
    m_objects.emplace(handle, bytes);
    m_announced.push_back({handle, String(kept)});
    return true;
}

std::vector<VirtualExecutor::Announced> VirtualExecutor::takeAnnounced() {
    std::lock_guard lock(m_storeMutex);
    // Swapping in an empty list hands out each announcement once; the objects themselves stay in
    // m_objects.
    return std::exchange(m_announced, {});
}

std::optional<Bytes> VirtualExecutor::readObject(uint64_t handle) {
    // Delay and fault come before the lock, so a slowed read does not block injections. A due
    // fault is used up even for an unknown handle, and it leaves the object in place for a later
    // read.
    faultsDelay(m_faults->readDelayMs);
    if (faultsTake(m_faults->failReads))
        return std::nullopt;
    std::lock_guard lock(m_storeMutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return std::nullopt;
    // The copy is made while the lock is held, since forgetObject could otherwise erase the entry
    // under it.
    return Bytes(it->second.span());
}

void VirtualExecutor::forgetObject(uint64_t handle) {
    std::lock_guard lock(m_storeMutex);
    m_objects.erase(handle);
}

VirtualBackend::VirtualBackend(uint32_t count) : m_faults(std::make_shared<VirtualFaults>()) {
    for (uint32_t slot = 0; slot < std::min(count, VIRTUAL_CAMERA_SLOTS); ++slot)
        m_present.insert(slot);
}

void VirtualBackend::scan(TransportBackendSink& sink) {
    std::vector<uint32_t> arriving;
    for (uint32_t slot : m_present)
        if (!m_attached.count(slot))
            arriving.push_back(slot);
    for (uint32_t slot : arriving) {
        const uint32_t deviceId = sink.deviceAttached(VIRTUAL_CAMERA_KEY_BASE + slot);
        if (deviceId == 0)
            continue;
        // Recorded only once the sink has given a non-zero id, so m_attached and m_deviceIds hold
        // the same slots and a detach is reported only for a slot the sink accepted.
        m_attached.insert(slot);
        m_deviceIds.emplace(slot, deviceId);
    }
    // Gathered first because the loop below erases from m_attached, which would invalidate an
    // iterator walking it. A slot removed and added again between two scans is in both sets, so
    // neither list names it.
    std::vector<uint32_t> leaving;
    for (uint32_t slot : m_attached)
        if (!m_present.count(slot))
            leaving.push_back(slot);
    for (uint32_t slot : leaving) {
        sink.deviceDetached(VIRTUAL_CAMERA_KEY_BASE + slot);
        m_attached.erase(slot);
        m_deviceIds.erase(slot);
    }
}

std::unique_ptr<TransportDeviceHandler> VirtualBackend::open(uint64_t key) {
    if (key < VIRTUAL_CAMERA_KEY_BASE || key - VIRTUAL_CAMERA_KEY_BASE >= VIRTUAL_CAMERA_SLOTS)
        return nullptr;
    const auto slot = static_cast<uint32_t>(key - VIRTUAL_CAMERA_KEY_BASE);
    // The delay comes first, so an open that is about to be refused is slow as well.
    faultsDelay(m_faults->openDelayMs);
    if (faultsTake(m_faults->failOpens)) {
        logPrintf(QZ_LOG_INFO, "virtual camera: slot {} refused to open", slot);
        return nullptr;
    }
    const String tag = m_withoutNode.count(slot) ? String() : cameraNodeUuid();
    // Each open starts with an empty store whose handles begin at 1; nothing injected during an
    // earlier open of the slot carries over.
    auto executor = std::make_unique<VirtualExecutor>(m_faults);
    return std::make_unique<CameraEngine>(std::make_unique<CameraVirtualDriver>(std::move(executor), slot, tag));
}

uint32_t VirtualBackend::submitRequest(std::span<const uint8_t> message) {
    if (message.empty())
        return 0;
    const Request* request = flatbuffers::GetRoot<Request>(message.data());
    if (request->op_type() != RequestOp::VirtualCameraControl)
        return 0;
    const VirtualCameraControl* control = request->op_as_VirtualCameraControl();
    if (!control)
        return HANDLED_FAILED;
    switch (control->action()) {
    case ACTION_FAULTS:
        // All four values are replaced together, so a request with zeros ends the faults set
        // before.
        m_faults->failOpens = control->fail_opens();
        m_faults->openDelayMs = control->open_delay_ms();
        m_faults->failReads = control->fail_reads();
        m_faults->readDelayMs = control->read_delay_ms();
        return HANDLED_OK;
    case ACTION_REMOVE:
        return removeCameras(request->device());
    case ACTION_ADD:
        return addCameras(control->count(), control->without_node());
    default:
        return HANDLED_FAILED;
    }
}

uint32_t VirtualBackend::addCameras(uint32_t wanted, bool withoutNode) {
    // A slot removed but not yet detached may be taken back only on the same terms.
    std::vector<uint32_t> free;
    // If slot 3 was attached with a node and then removed, a request without a node must pass it
    // over until a scan detaches it, while a request with a node may take it back at once.
    for (uint32_t slot = 0; slot < VIRTUAL_CAMERA_SLOTS; ++slot)
        if (!m_present.count(slot) && !(m_attached.count(slot) && (m_withoutNode.count(slot) != 0) != withoutNode))
            free.push_back(slot);
    // Checked before any slot is taken, so a request is met whole or not at all: asking for 3 with
    // 2 free adds none.
    if (free.size() < wanted) {
        logPrintf(QZ_LOG_WARNING, "virtual camera: asked for {} more, room for {}", wanted, free.size());
        return HANDLED_FAILED;
    }
    for (uint32_t i = 0; i < wanted; ++i) {
        m_present.insert(free[i]);
        // removeCameras leaves the slot's mark in m_withoutNode because the test above still needs
        // it, so adding the slot with a node has to erase the old mark.
        if (withoutNode)
            m_withoutNode.insert(free[i]);
        else
            m_withoutNode.erase(free[i]);
    }
    return HANDLED_OK;
}

uint32_t VirtualBackend::removeCameras(uint32_t deviceId) {
    // 0 can stand for all cameras because scan never records it as a device id.
    if (deviceId == 0) {
        m_present.clear();
        return HANDLED_OK;
    }
    // Only attached slots have an id to match. The id entry stays until scan reports the detach,
    // so repeating the request before then still succeeds.
    for (const auto& [slot, id] : m_deviceIds)
        if (id == deviceId) {
            m_present.erase(slot);
            return HANDLED_OK;
        }
    return HANDLED_FAILED;
}

std::unique_ptr<VirtualBackend> virtualCameraBackend(uint32_t count) {
    logPrintf(QZ_LOG_INFO, "virtual camera: {} attached - they hold no frames until one is injected", count);
    return std::make_unique<VirtualBackend>(count);
}

}  // namespace qz
