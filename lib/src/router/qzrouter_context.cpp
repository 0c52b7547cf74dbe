// The router context: the endpoint registry, the outstanding routed requests and the id counter,
// all under one mutex. Immediate and routed requests draw ids from the one counter.
#include "router/qzrouter_context.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/qzcore_log.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz {

namespace {

// Hands each routed request to the endpoints its op selects and merges their answers into one
// completion event. routerSubmit records which addresses owe an answer; finishPart and the
// endpoint destructor strike them off, and whichever removes the last one takes the record out and
// posts the completion. routerCompleteImmediate and RouterPending draw an id but leave no record.
// A mailbox mutex may be taken while the context mutex is held, so never the other way round, and
// events are posted only after the context mutex is released.
struct Outstanding {
    std::set<RouterAddress> owing;
    Status status = Status::Ok;
    uint32_t device = 0;
    // Shared with every RouterRequest sent out for this id, so one store by routerCancel reaches
    // all its endpoints.
    std::shared_ptr<std::atomic<bool>> cancelled;
    // The folder a failed part names, if one does.
    FolderProblem problem = FolderProblem::None;
    String folder = {};
    uint64_t freeBytes = 0;
};

struct RouterContext {
    std::mutex mutex;
    // The pointers are not owned. An endpoint enters itself on construction and removes itself on
    // destruction.
    std::map<RouterAddress, RouterEndpoint*> registry;
    std::map<uint64_t, Outstanding> outstanding;
    // Starts at 1 because 0 is what the submitting functions return for a refusal.
    uint64_t nextId = 1;
    bool opened = false;
};

RouterContext ctx;

struct Completion {
    uint32_t device;
    uint64_t id;
    Status status;
};

void postCompletion(const Completion& done) {
    eventPost(buildEvent(EventKind::CompletedRequest, done.device, 0, done.id, done.status, TableId::None));
}

// Which endpoints take a request, by its op: backends, devices, or none (not routable).
std::optional<RouterAddress::Kind> routeKind(RequestOp op) {
    switch (op) {
    case RequestOp::ScanDevices:
    case RequestOp::VirtualCameraControl:
        return RouterAddress::Backend;
    case RequestOp::Capture:
    case RequestOp::SetCameraProperty:
    case RequestOp::InjectPhoto:
    case RequestOp::Autofocus:
    case RequestOp::ScanCard:
    case RequestOp::ImportCardObjects:
    case RequestOp::RequestCardThumbnails:
    case RequestOp::StopCardImport:
        return RouterAddress::Device;
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<RouterRequest> Mailbox::takeUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The predicate is checked again after each wake, so a spurious one does not end the wait
    // early. On a timeout popLocked finds the queue empty and gives nothing.
    wake.wait_until(lock, deadline, [this] { return closed.load() || !queue.empty(); });
    return popLocked();
}

// The caller must hold the mailbox mutex. Closing wins over queued work: requests still in the
// queue are no longer handed out.
std::optional<RouterRequest> Mailbox::popLocked() {
    if (closed.load() || queue.empty())
        return std::nullopt;
    RouterRequest request = std::move(queue.front());
    queue.pop_front();
    return request;
}

// Wakes under the lock: the owner may see the flag, end and destroy the mailbox at once.
void Mailbox::close() {
    std::lock_guard lock(mutex);
    closed = true;
    wake.notify_all();
}

RouterEndpoint::RouterEndpoint(RouterAddress address) : m_address(address) {
    std::lock_guard lock(ctx.mutex);
    // An address belongs to one endpoint at a time.
    QZ_ASSERT(ctx.registry.contains(m_address) == false);
    ctx.registry[m_address] = this;
}

RouterEndpoint::~RouterEndpoint() {
    // An exception leaving a destructor would end the program, so it is caught and logged here.
    try {
        std::vector<Completion> completions;
        {
            std::lock_guard lock(ctx.mutex);
            // The entry may be gone after routerClose, or belong to a newer endpoint at the same
            // address; only this endpoint's own entry is removed.
            if (auto it = ctx.registry.find(m_address); it != ctx.registry.end() && it->second == this)
                ctx.registry.erase(it);
            for (auto it = ctx.outstanding.begin(); it != ctx.outstanding.end();) {
                Outstanding& record = it->second;
                // A part never answered counts as Failed, unless another endpoint has already set
                // a status other than Ok.
                if (record.owing.erase(m_address) && record.status == Status::Ok)
                    record.status = Status::Failed;
                if (record.owing.empty()) {
                    completions.push_back({record.device, it->first, record.status});
                    it = ctx.outstanding.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The map is ordered by id, so completions go out in ascending id order.
        for (const Completion& done : completions)
            postCompletion(done);
        std::lock_guard lock(m_mailbox.mutex);
        m_mailbox.queue.clear();
    } catch (...) {
        debugPrint("router: ~RouterEndpoint suppressed an exception\n");
    }
}

void RouterEndpoint::post(RouterRequest request) {
    {
        std::lock_guard lock(m_mailbox.mutex);
        // A request dropped here is still owed by this address; unless it is answered otherwise,
        // the destructor settles it.
        if (m_mailbox.closed)
            return;
        m_mailbox.queue.push_back(std::move(request));
    }
    m_mailbox.wake.notify_one();
}

void RouterEndpoint::partDone(uint64_t id, Status status) { finishPart(id, status, FolderProblem::None, {}, 0); }

void RouterEndpoint::partFailedForFolder(uint64_t id, FolderProblem problem, std::string_view folder,
                                         uint64_t freeBytes) {
    finishPart(id, Status::Failed, problem, folder, freeBytes);
}

void RouterEndpoint::finishPart(uint64_t id, Status status, FolderProblem problem, std::string_view folder,
                                uint64_t freeBytes) {
    Completion done{};
    Outstanding record;
    {
        std::lock_guard lock(ctx.mutex);
        auto it = ctx.outstanding.find(id);
        // An unknown id, or a second answer from the same endpoint, ends here, so no part is
        // counted twice.
        if (it == ctx.outstanding.end() || !it->second.owing.erase(m_address))
            return;
        Outstanding& owed = it->second;
        // The first status other than Ok stays: answers of Ok, Failed and Cancelled, in that
        // order, complete as Failed.
        if (owed.status == Status::Ok)
            owed.status = status;
        // Likewise only the first folder problem is kept, with the folder and free bytes that
        // belong to it.
        if (owed.problem == FolderProblem::None && problem != FolderProblem::None) {
            owed.problem = problem;
            owed.folder = String(folder);
            owed.freeBytes = freeBytes;
        }
        if (!owed.owing.empty())
            return;
        done = {owed.device, id, owed.status};
        // Moved out before the erase, because the folder text is needed after the lock is
        // released.
        record = std::move(owed);
        ctx.outstanding.erase(it);
    }
    // The folder detail goes out only when the merged status is Failed. If a Cancelled part came
    // first, a later folder failure still ends as a plain Cancelled completion.
    if (done.status == Status::Failed && record.problem != FolderProblem::None)
        eventPost(buildFailedCompletionEvent(done.device, id, record.problem, record.folder.view(), record.freeBytes));
    else
        postCompletion(done);
}

bool routerOpen() {
    std::lock_guard lock(ctx.mutex);
    QZ_ASSERT(ctx.opened == false);
    ctx.nextId = 1;
    ctx.opened = true;
    return true;
}

void routerClose() {
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened)
        return;
    // Outstanding requests are dropped without a completion event; answers that arrive later find
    // no record and are ignored.
    ctx.registry.clear();
    ctx.outstanding.clear();
    ctx.nextId = 1;
    ctx.opened = false;
}

uint32_t routerPeekOp(const Bytes& message) {
    const Request* request = requestFromMessage(message);
    // The 0x100 bit keeps an op numbered 0 apart from the 0 returned for an unreadable message.
    return request ? 0x100u | static_cast<uint32_t>(request->op_type()) : 0;
}

uint64_t routerSubmit(const Bytes& message) {
    const Request* request = requestFromMessage(message);
    if (!request)
        return 0;
    const uint32_t device = request->device();
    uint64_t id = 0;
    bool taken = false;
    {
        // Held through the whole delivery. An endpoint cannot unregister while its pointer is in
        // use, and a quick answer waits in finishPart until the record is stored; without the lock
        // it would find none and be lost.
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return 0;
        const auto kind = routeKind(request->op_type());
        if (!kind)
            return 0;
        id = ctx.nextId++;
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        Outstanding record{{}, Status::Ok, device, cancelled};
        for (auto& [address, endpoint] : ctx.registry) {
            // Device 0 addresses every device endpoint, any other number just the one with that
            // id. Backend requests go to all backends whatever the device.
            if (address.kind != *kind || (*kind == RouterAddress::Device && device != 0 && address.id != device))
                continue;
            record.owing.insert(address);
            endpoint->post(RouterRequest{id, message, cancelled});
        }
        taken = !record.owing.empty();
        if (taken)
            ctx.outstanding.emplace(id, std::move(record));
    }
    // With no endpoint to take it, the request still has a valid id and completes as Failed. That
    // event is posted before the caller receives the id.
    if (!taken)
        postCompletion({device, id, Status::Failed});
    return id;
}

uint64_t routerCompleteImmediate(uint32_t device, Status status) {
    uint64_t id;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return 0;
        id = ctx.nextId++;
    }
    postCompletion({device, id, status});
    return id;
}

// A pending request that is let go unfinished completes as Cancelled; after a finish this does
// nothing.
RouterPending::~RouterPending() { finish(Status::Cancelled); }

// The atomic exchange lets one caller through, so racing finishes post a single completion.
bool RouterPending::take() { return !m_finished.exchange(true); }

void RouterPending::finish(Status status) {
    if (take())
        postCompletion({m_device, m_id, status});
}

void RouterPending::failForFolder(FolderProblem problem, std::string_view folder, uint64_t freeBytes) {
    if (take())
        eventPost(buildFailedCompletionEvent(m_device, m_id, problem, folder, freeBytes));
}

std::shared_ptr<RouterPending> routerTakePending(uint32_t device) {
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened)
        return nullptr;
    // The id is not entered in the outstanding map, so routerCancel has no effect on it.
    return std::make_shared<RouterPending>(device, ctx.nextId++);
}

void routerCancel(uint64_t id) {
    std::lock_guard lock(ctx.mutex);
    // Only raises the flag. The record stays until its endpoints answer, and an id already
    // completed is ignored.
    if (auto it = ctx.outstanding.find(id); it != ctx.outstanding.end())
        *it->second.cancelled = true;
}

}  // namespace qz
