// The virtual camera backend: up to 64 cameras without hardware, numbered by slot, each an
// in-memory object store that holds only what the host injects. Slots come and go at the scan
// after a control request; the fault counters are shared by the backend and every store.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/qzcore_string.h"
#include "transport/qztransport_handler.h"

namespace qz {

inline constexpr uint64_t VIRTUAL_CAMERA_KEY_BASE = 0x71B70001;
inline constexpr uint32_t VIRTUAL_CAMERA_SLOTS = 64;
// The largest file a virtual camera takes in; larger files are refused rather than read.
inline constexpr uint64_t VIRTUAL_MAX_INJECTED_BYTES = uint64_t(1) << 30;

struct VirtualFaults {
    std::atomic<uint32_t> failOpens{0};
    std::atomic<uint32_t> failReads{0};
    std::atomic<uint32_t> openDelayMs{0};
    std::atomic<uint32_t> readDelayMs{0};
};

// The longest a fault delay sleeps, so that a host's huge value cannot hold a thread (and with it
// closing the core) for days.
inline constexpr uint32_t VIRTUAL_MAX_FAULT_DELAY_MS = 60'000;

// Takes one from the counter; false when it was 0.
bool faultsTake(std::atomic<uint32_t>& counter);
// Sleeps the counter's number of milliseconds, at most VIRTUAL_MAX_FAULT_DELAY_MS, on the calling
// thread.
void faultsDelay(const std::atomic<uint32_t>& counter);

// One virtual camera's objects. Injections and reads run on the camera's device thread; the mutex
// guards the store should another thread reach it. An object can be read once.
class VirtualExecutor {
public:
    struct Announced {
        uint64_t handle;
        String name;
    };

    explicit VirtualExecutor(std::shared_ptr<VirtualFaults> faults);

    // Reads a regular file of at most VIRTUAL_MAX_INJECTED_BYTES; false (logged) when it cannot.
    // An empty name takes the last component of the path.
    bool injectFile(const String& path, const String& name);
    // False for an empty name or no bytes. Only the name's last path component is kept, and a
    // name without one ("", ".", "..") is refused, so no name reaches above the photo folder.
    bool injectBytes(const String& name, const Bytes& bytes);
    // The objects injected since the last call, oldest first.
    std::vector<Announced> takeAnnounced();
    // A copy of the object; nothing when the handle is unknown or a read fault is due. The object
    // stays until forgotten, as a body keeps a frame until the computer has it on disk.
    std::optional<Bytes> readObject(uint64_t handle);
    void forgetObject(uint64_t handle);

private:
    std::shared_ptr<VirtualFaults> m_faults;
    std::mutex m_storeMutex;  // guards the three fields below
    std::vector<Announced> m_announced;
    std::map<uint64_t, Bytes> m_objects;
    uint64_t m_nextHandle = 1;
};

class VirtualBackend final : public TransportBackend {
public:
    // Slots 0 to min(count, 64) - 1 present, none attached, no faults.
    explicit VirtualBackend(uint32_t count);

    void scan(TransportBackendSink& sink) override;
    std::unique_ptr<TransportDeviceHandler> open(uint64_t key) override;
    // Handles VirtualCameraControl (add, remove, faults); 0 for any other request.
    uint32_t submitRequest(std::span<const uint8_t> message) override;

private:
    uint32_t addCameras(uint32_t wanted, bool withoutNode);
    uint32_t removeCameras(uint32_t deviceId);

    std::set<uint32_t> m_present;
    std::set<uint32_t> m_attached;
    std::set<uint32_t> m_withoutNode;
    std::map<uint32_t, uint32_t> m_deviceIds;  // slot to device id
    std::shared_ptr<VirtualFaults> m_faults;
};

// The backend the transport builds for transport flag bit 1; logs how many cameras it starts with.
std::unique_ptr<VirtualBackend> virtualCameraBackend(uint32_t count);

}  // namespace qz
