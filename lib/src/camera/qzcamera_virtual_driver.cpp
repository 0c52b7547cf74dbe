// The virtual camera driver. Every event it makes is a lone file (group fields of a file alone);
// the name recorded at announcement is handed back with the download that brings the bytes.
#include "camera/qzcamera_virtual_driver.h"

#include "camera/qzcamera_naming.h"
#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "qz_generated.h"

namespace qz {

// A request is answered in two steps: submitRequest hands the photo to the executor and queues a
// finished event, then tick drains the executor's announcements and that queue into one list. The
// announced handle is the key for downloadObject, which may be repeated, and for objectKept, which
// ends the retries. m_lock guards the queue and the names, and is not held during calls into the
// executor.
constexpr size_t SERIAL_TAG_BYTES = 12;

// Matched in lower case, so "A.JPG" gives 1 and "b.HIF" gives 3; an unknown extension falls
// through to 2.
uint8_t cameraVirtualFormatOfName(const String& name) {
    const std::string lowered = cameraExtensionLowered(name).str();
    const auto endsWith = [&lowered](std::string_view suffix) { return lowered.ends_with(suffix); };
    if (endsWith(".jpg") || endsWith(".jpeg"))
        return 1;
    if (endsWith(".heif") || endsWith(".heic") || endsWith(".hif"))
        return 3;
    return 2;
}

String cameraVirtualSerial(uint32_t slot, const String& tag) {
    // Widened before adding, so the highest slot, 4294967295, gives 4294967296 instead of wrapping
    // to 0.
    const uint64_t number = uint64_t(slot) + 1;
    if (tag.empty())
        return qz::format("VIRTUAL-{:07}", number);
    const std::string_view text = tag.view();
    // The min keeps the start from underflowing: a 15-byte tag is cut from byte 3, a 5-byte tag is
    // taken whole from 0.
    return qz::format("VIRTUAL-{:07}-{}", number, text.substr(text.size() - std::min(text.size(), SERIAL_TAG_BYTES)));
}

CameraVirtualDriver::CameraVirtualDriver(std::unique_ptr<VirtualExecutor> executor, uint32_t slot, String tag)
    : m_executor(std::move(executor)), m_slot(slot), m_tag(std::move(tag)) {}

CameraVirtualDriver::~CameraVirtualDriver() = default;

CameraIdentity CameraVirtualDriver::identity() const {
    return {String("Tambri"), String("Virtual Camera"), cameraVirtualSerial(m_slot, m_tag)};
}

// Takes m_lock itself, and the mutex is not recursive, so a caller must not hold it.
void CameraVirtualDriver::queueStatus(uint64_t requestId, CameraDriverStatus status) {
    CameraDriverEvent event;
    event.kind = CameraDriverEvent::Finished;
    event.requestId = requestId;
    event.status = status;
    std::lock_guard lock(m_lock);
    m_queued.push_back(std::move(event));
}

// False means the request was not taken and no event will follow; true means one finished event is
// queued, even when the injection failed.
bool CameraVirtualDriver::submitRequest(uint64_t requestId, std::span<const uint8_t> message) {
    if (message.empty())
        return false;
    const Request* request = flatbuffers::GetRoot<Request>(message.data());
    if (request->op_type() != RequestOp::InjectPhoto)
        return false;
    const InjectPhoto* inject = request->op_as_InjectPhoto();
    if (!inject) {
        queueStatus(requestId, CameraDriverStatus::Failed);
        return true;
    }
    const bool hasPath = inject->path() && inject->path()->size() > 0;
    const bool hasBytes = inject->bytes() && inject->bytes()->size() > 0;
    // Equal flags mean both sources or neither, so past this check hasPath alone picks the call.
    if (hasPath == hasBytes) {
        logPrintf(QZ_LOG_WARNING, "virtual camera: InjectPhoto needs exactly one of path or bytes (got {})",
                  hasPath ? "both" : "neither");
        queueStatus(requestId, CameraDriverStatus::Failed);
        return true;
    }
    const String name = inject->name() ? String(inject->name()->string_view()) : String();
    const bool injected = hasPath ? m_executor->injectFile(String(inject->path()->string_view()), name)
                                  : m_executor->injectBytes(name, Bytes(inject->bytes()->data(), inject->bytes()->size()));
    queueStatus(requestId, injected ? CameraDriverStatus::Ok : CameraDriverStatus::Failed);
    return true;
}

std::vector<CameraDriverEvent> CameraVirtualDriver::tick(std::chrono::steady_clock::time_point /*now*/) {
    std::vector<CameraDriverEvent> events;
    for (VirtualExecutor::Announced& object : m_executor->takeAnnounced()) {
        CameraDriverEvent event;
        event.kind = CameraDriverEvent::ObjectAdded;
        event.handle = object.handle;
        event.filename = object.name;
        event.format = cameraVirtualFormatOfName(object.name);
        event.groupFormat = event.format;
        event.inBuffer = true;
        event.fetchNow = true;
        events.push_back(std::move(event));
        std::lock_guard lock(m_lock);
        // The name is moved out last, after the event has copied it and its format was read from
        // it. It is stored before tick returns, so a download prompted by the event finds it.
        m_names.emplace(object.handle, std::move(object.name));
    }
    // The loop's lock ended with each pass, so locking again here cannot deadlock. Additions come
    // before finished events in the list.
    std::lock_guard lock(m_lock);
    for (CameraDriverEvent& finished : m_queued)
        events.push_back(std::move(finished));
    m_queued.clear();
    return events;
}

std::optional<CameraDownloadedObject> CameraVirtualDriver::downloadObject(uint64_t handle) {
    std::optional<Bytes> bytes = m_executor->readObject(handle);
    // A failed read leaves the recorded name in place for the next try.
    if (!bytes)
        return std::nullopt;
    // The name stays until the file is kept: a read or a keep that failed is tried again, and the
    // file kept then must still carry its name (and so its extension).
    String name;
    std::lock_guard lock(m_lock);
    if (auto it = m_names.find(handle); it != m_names.end())
        name = it->second;
    // A handle with no recorded name still yields its bytes, under an empty name.
    return CameraDownloadedObject{std::move(name), 0, 0, std::move(*bytes), 0};
}

// To be called only once the file is kept, since a later download would no longer find its name.
void CameraVirtualDriver::objectKept(uint64_t handle) {
    m_executor->forgetObject(handle);
    std::lock_guard lock(m_lock);
    m_names.erase(handle);
}

}  // namespace qz
