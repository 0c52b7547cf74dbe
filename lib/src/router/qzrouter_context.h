// The request router: hands out request ids and turns every request into exactly one completion
// event. Routed requests are copied into the mailbox of every endpoint they are meant for and
// complete when the last endpoint has reported its part; the first non-zero part status wins.
// Lock order: the router mutex may be held while a mailbox mutex is taken, never the reverse, and
// completion events are posted after the router mutex is released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/qzcore_string.h"
#include "qz_generated.h"

namespace qz {

struct RouterAddress {
    enum Kind : uint8_t { Backend = 0, Device = 1 };
    uint8_t kind = Backend;
    uint32_t id = 0;  // the backend's index or the device id
    auto operator<=>(const RouterAddress&) const = default;
};

// One routed request as an endpoint receives it. The cancel flag is shared by every part.
struct RouterRequest {
    uint64_t id = 0;
    Bytes message;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<RouterRequest> queue;
    std::atomic<bool> closed{false};

    // Waits until a request arrives, the mailbox closes or the deadline passes; then popLocked.
    std::optional<RouterRequest> takeUntil(std::chrono::steady_clock::time_point deadline);
    // With the mutex held: nothing when closed or empty, else the front request.
    std::optional<RouterRequest> popLocked();
    // Sets the closed flag under the mutex and wakes every waiter.
    void close();
};

// A registered endpoint with its mailbox; registers on construction, unregisters on destruction,
// settling every part it still owes as at least Failed.
class RouterEndpoint {
public:
    explicit RouterEndpoint(RouterAddress address);
    ~RouterEndpoint();
    RouterEndpoint(const RouterEndpoint&) = delete;
    RouterEndpoint& operator=(const RouterEndpoint&) = delete;

    const RouterAddress& address() const { return m_address; }
    Mailbox& mailbox() { return m_mailbox; }

    // Drops the request when the mailbox is closed.
    void post(RouterRequest request);
    // This endpoint's part of request `id` is finished.
    void partDone(uint64_t id, Status status);
    // This endpoint's part failed because a folder could not take the work; the request's Failed
    // completion names the folder (the first part's to say one).
    void partFailedForFolder(uint64_t id, FolderProblem problem, std::string_view folder, uint64_t freeBytes);

private:
    void finishPart(uint64_t id, Status status, FolderProblem problem, std::string_view folder, uint64_t freeBytes);

    RouterAddress m_address;
    Mailbox m_mailbox;
};

bool routerOpen();
void routerClose();

// 0 when the message is not a valid request; else 0x100 | its op_type (0x100 without an op).
uint32_t routerPeekOp(const Bytes& message);

// Routes a request to its endpoints. 0 when refused (invalid, closed router, not routable); a
// request no endpoint takes gets an id and an immediate Failed completion.
uint64_t routerSubmit(const Bytes& message);

// Takes the next id and posts its completion at once; 0 and nothing posted when closed.
uint64_t routerCompleteImmediate(uint32_t device, Status status);

// A request the core carries out later, on a worker of its own: its id is taken at once and its one
// completion is posted when the work ends, or as Cancelled when the work is dropped unfinished
// (the last holder lets it go, as when the core closes with the job still queued).
class RouterPending {
public:
    RouterPending(uint32_t device, uint64_t id) : m_device(device), m_id(id) {}
    ~RouterPending();
    RouterPending(const RouterPending&) = delete;
    RouterPending& operator=(const RouterPending&) = delete;

    uint64_t id() const { return m_id; }
    // Posts the completion; later calls do nothing.
    void finish(Status status);
    // Posts a Failed completion naming the folder that kept the work from being done.
    void failForFolder(FolderProblem problem, std::string_view folder, uint64_t freeBytes);

private:
    bool take();

    uint32_t m_device;
    uint64_t m_id;
    std::atomic<bool> m_finished{false};
};

// Takes the next id for a request carried out later; null when closed.
std::shared_ptr<RouterPending> routerTakePending(uint32_t device);

// Sets the shared cancel flag of an outstanding routed request; nothing else.
void routerCancel(uint64_t id);

}  // namespace qz
