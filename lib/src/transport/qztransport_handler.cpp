// The device thread: ticks the handler, reports its completions, and sleeps in the mailbox for as
// long as the handler allows; any request wakes it at once.
#include "transport/qztransport_handler.h"

#include "camera/qzimage_codecs.h"
#include "core/qzcore_log.h"
#include "db/qzdb_context.h"

namespace qz {

uint32_t TransportBackend::submitRequest(std::span<const uint8_t>) { return 0; }

void transportRunDevice(uint32_t deviceId, std::unique_ptr<TransportDeviceHandler> handler) {
    QZ_ASSERT(handler->m_endpoint.has_value());
    RouterEndpoint& endpoint = *handler->m_endpoint;
    Mailbox& mailbox = endpoint.mailbox();
    handler->start(deviceId);
    for (;;) {
        const TransportDeviceHandler::TickResult result = handler->tick(std::chrono::steady_clock::now());
        for (const auto& done : result.completions) {
            if (done.status == Status::Failed && done.problem != FolderProblem::None)
                endpoint.partFailedForFolder(done.requestId, done.problem, done.folder.view(), done.freeBytes);
            else
                endpoint.partDone(done.requestId, done.status);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(result.nextWait);
        std::optional<RouterRequest> request = mailbox.takeUntil(deadline);
        bool closed;
        {
            std::lock_guard lock(mailbox.mutex);
            closed = mailbox.closed;
        }
        if (closed)
            break;
        if (request)
            handler->submit(*request);
    }
    dbCloseConnection();
    imageReleaseThread();
    handler.reset();
}

}  // namespace qz
