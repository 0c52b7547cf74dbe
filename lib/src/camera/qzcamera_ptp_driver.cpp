// The PTP camera driver: a thin adapter over qz::PtpDevice. Its only rules of its own are the
// conversions (format codes to file kinds, device events to driver events, ObjectInfo to card
// objects) and the refusal of card reads beyond the 32-bit offset of the PTP partial read.
#include "camera/qzcamera_ptp_driver.h"

#include "camera/qzimage_kind.h"
#include "core/qzcore_log.h"
#include "ptp/qzptp_datetime.h"

namespace qz {
namespace {

// PTP gives a folder this object format code; cardObject tests for it before it looks for a file
// kind.
constexpr uint16_t FORMAT_ASSOCIATION = 0x3001;
// As the parent in a PTP handle listing this means the top level of a storage, whereas 0 there
// means every object at any depth.
constexpr uint32_t ROOT_PARENT = 0xFFFFFFFF;

// Answers nothing for a code outside the list, so that each caller picks its own fallback:
// cameraFormatOfCode counts it as raw, cardObject goes by the file name.
std::optional<uint8_t> knownKindOfCode(uint16_t code) {
    switch (code) {
    case 0x3801:  // EXIF/JPEG
    case 0x3808:  // JFIF
        return uint8_t{1};
    case 0xB10B:  // the vendors' HEIF codes
    case 0xB110:
        return uint8_t{3};
    default:
        return std::nullopt;
    }
}

}  // namespace

// Takes the event by value because its handle list is moved out, not copied.
CameraDriverEvent cameraDriverEventOf(PtpDeviceEvent event) {
    CameraDriverEvent out;
    // Any kind other than Finished and ObjectAdded comes out as Progress.
    out.kind = event.kind == PtpDeviceEvent::Finished      ? CameraDriverEvent::Finished
               : event.kind == PtpDeviceEvent::ObjectAdded ? CameraDriverEvent::ObjectAdded
                                                           : CameraDriverEvent::Progress;
    const auto status = static_cast<uint8_t>(event.status);
    // The cast carries the number over unchanged, so both status enums must keep the same order
    // for 0 to 3; a 4 becomes Failed.
    out.status = status <= 3 ? static_cast<CameraDriverStatus>(status) : CameraDriverStatus::Failed;
    out.requestId = event.requestId;
    out.handles = std::move(event.handles);
    out.bytesDone = event.done;
    out.bytesTotal = event.total;
    out.handle = event.handle;
    out.filename = event.filename;
    out.width = event.width;
    out.height = event.height;
    // The event has two format codes: objectFormat fills format here, while its format field fills
    // groupFormat below.
    out.format = cameraFormatOfCode(event.objectFormat);
    out.capturedAt = event.capturedAt;
    out.inBuffer = event.source == PtpObjectSource::Buffer;
    out.fetchNow = event.fetchNow;
    out.groupId = event.groupId;
    out.groupCount = event.groupCount;
    out.groupIndex = event.groupIndex;
    out.groupPrimary = event.groupPrimary;
    out.groupFormat = cameraFormatOfCode(event.format);
    out.groupName = event.groupName;
    return out;
}

// 0x3801 gives 1, 0xB110 gives 3 and anything else 2, even the folder code 0x3001.
uint8_t cameraFormatOfCode(uint16_t code) { return knownKindOfCode(code).value_or(uint8_t{2}); }

// The device takes its reference from the member, since the parameter is already moved from; this
// needs m_executor declared before m_device, and an executor that is not null.
CameraPtpDriver::CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, Settle settle)
    : m_executor(std::move(executor)), m_device(std::make_unique<PtpDevice>(*m_executor)),
      m_settle(std::move(settle)) {}

CameraPtpDriver::~CameraPtpDriver() {
    m_settle = nullptr;
    m_device.reset();  // ends the vendor driver while the executor still exists
    m_executor.reset();
}

bool CameraPtpDriver::connect() {
    if (m_settle) {
        // Moved out and cleared before the call, so a connect() repeated after a failure goes
        // straight to the device.
        Settle settle = std::move(m_settle);
        m_settle = nullptr;
        settle(*m_executor);
    }
    if (!m_device->connect())
        return false;
    // Once per camera: the wake-up connection of a cold body above is not the camera's own.
    const PtpDeviceInfo& info = m_device->deviceInfo();
    logPrintf(QZ_LOG_INFO, "ptp: {} {} runs on the {} driver", info.manufacturer, info.model, m_device->driverName());
    return true;
}

CameraIdentity CameraPtpDriver::identity() const {
    const PtpDeviceInfo& info = m_device->deviceInfo();
    return CameraIdentity{info.manufacturer, info.model, m_device->serialNumber()};
}

bool CameraPtpDriver::release() {
    m_device->release();
    return true;
}

std::vector<CameraDriverEvent> CameraPtpDriver::tick(std::chrono::steady_clock::time_point now) {
    std::vector<CameraDriverEvent> events;
    for (PtpDeviceEvent& event : m_device->tick(now))
        events.push_back(cameraDriverEventOf(std::move(event)));
    return events;
}

std::optional<CameraDownloadedObject> CameraPtpDriver::downloadObject(uint64_t handle) {
    // PTP handles have 32 bits, so the upper half of the driver's 64-bit handle is dropped.
    std::optional<PtpDownloadedObject> object = m_device->downloadObject(static_cast<uint32_t>(handle));
    if (!object)
        return std::nullopt;
    return CameraDownloadedObject{object->filename, object->width, object->height, std::move(object->data),
                                  object->elapsed};
}

void CameraPtpDriver::objectKept(uint64_t handle) { m_device->objectKept(static_cast<uint32_t>(handle)); }

std::optional<std::vector<uint32_t>> CameraPtpDriver::cardChildren(uint32_t storage, uint32_t parent) {
    // Callers ask for the top level with parent 0, which PTP would read as the whole storage.
    return m_device->cardChildren(storage, parent == 0 ? ROOT_PARENT : parent);
}

std::optional<CameraCardObject> CameraPtpDriver::cardObject(uint32_t handle) {
    std::optional<PtpObjectInfo> info = m_device->cardObject(handle);
    if (!info)
        return std::nullopt;
    CameraCardObject object;
    object.handle = handle;
    object.storage = info->storageId;
    object.filename = info->filename;
    if (info->objectFormat == FORMAT_ASSOCIATION) {
        object.isFolder = true;
    } else if (std::optional<uint8_t> kind = knownKindOfCode(info->objectFormat)) {
        object.format = *kind;
    } else {
        // A code outside the list is not assumed to be raw here: the name decides, and a kind
        // above 3 is stored as 0.
        const auto byName = static_cast<uint8_t>(cameraFormatOfName(info->filename));
        object.format = byName <= 3 ? byName : 0;
    }
    object.byteSize = info->compressedSize;
    // A capture date that cannot be decoded becomes 0; the object is still listed.
    object.capturedAt = ptpDecodeDateTime(info->captureDate).value_or(0);
    object.width = info->imageWidth;
    object.height = info->imageHeight;
    return object;
}

std::optional<Bytes> CameraPtpDriver::cardRead(uint32_t handle, uint64_t offset, uint32_t length) {
    // Only the start is checked: 0xFFFFFFFF passes, 0x100000000 is refused. Without this the cast
    // below would turn the latter into 0 and the read would return the start of the file as if it
    // were the later part.
    if (offset > 0xFFFFFFFFull)
        return std::nullopt;  // beyond what the PTP partial read can address
    return m_device->cardRead(handle, static_cast<uint32_t>(offset), length);
}

}  // namespace qz
