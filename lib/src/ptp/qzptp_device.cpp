// The PTP device: connecting (session, DeviceInfo, profile, driver, handshake), forwarding camera
// requests to the driver with a DEBUG line each, and the event queue the driver fills and the
// tick drains. The device tests nothing about its driver on the request paths: they run connected.
#include "ptp/qzptp_device.h"

#include <utility>

#include "core/qzcore_log.h"
#include "ptp/qzptp_context.h"
#include "ptp/qzptp_datetime.h"
#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_maker.h"

namespace qz {

// Carries one camera from connection to release, standing between a caller's requests and a
// maker-specific driver. Connecting fixes the order: session, DeviceInfo, profile, driver,
// handshake; the request methods then dereference m_driver unchecked, so they need a completed
// connect and no release since. Most of them first call reconnectAfterReset, which compares the
// executor's reset count with m_resetsSeen. Results travel the other way: finish, reportProgress
// and objectAdded append to m_events, and drainEvents hands that queue over.
PtpDownloadedObject ptpDownloadedObject(const PtpObjectInfo& info, Bytes data) {
    PtpDownloadedObject object;
    // The elapsed time stays 0 here; downloadObject fills it in once the driver has returned.
    object.filename = info.filename;
    object.format = info.objectFormat;
    object.width = info.imageWidth;
    object.height = info.imageHeight;
    object.data = std::move(data);
    return object;
}

const char* statusName(PtpDeviceStatus status) {
    switch (status) {
        case PtpDeviceStatus::OK: return "OK";
        case PtpDeviceStatus::FAILED: return "FAILED";
        case PtpDeviceStatus::UNSUPPORTED: return "UNSUPPORTED";
        case PtpDeviceStatus::CANCELLED: return "CANCELLED";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new status is left out above.
    return "?";
}

String targetText(const CameraPropertyTarget& target) {
    if (target.value)
        return *target.value;
    if (target.raw)
        return format("{}", *target.raw);
    return String("(nothing)");
}

PtpDevice::PtpDevice(PtpExecutor& executor) : PtpDevice(executor, ptpMakeDriver) {}

PtpDevice::PtpDevice(PtpExecutor& executor, PtpDriverMaker makeDriver)
    : m_executor(executor), m_makeDriver(std::move(makeDriver)), m_session(executor) {}

// The body runs before the members are destroyed, so the driver can still use the session and the
// event queue while it disconnects. After release() the pointer is null and the driver is not
// disconnected twice.
PtpDevice::~PtpDevice() {
    if (m_driver)
        m_driver->disconnect();
}

bool PtpDevice::connect() {
    m_session.openSession();
    std::optional<PtpDeviceInfo> info = m_session.getDeviceInfo();
    const bool infoRead = info.has_value();
    // Unread DeviceInfo becomes an empty record and connecting carries on, so the profile, driver
    // and handshake all work from defaults although the result is false.
    m_deviceInfo = infoRead ? std::move(*info) : PtpDeviceInfo{};
    m_profile = ptpComputeProfile(m_deviceInfo);
    selectDriver();
    // Tested only on information that was really read. This return skips the handshake but leaves
    // the driver selected.
    if (infoRead && ptpLooksSwitchedOff(m_deviceInfo)) {
        ptpLogSwitchedOff(m_deviceInfo.model.view());
        return false;
    }
    // Taken before the handshake, so a reset during it is still noticed: with 2 stored and the
    // count then rising to 3, the next request sees a difference and repeats the handshake. Resets
    // made while opening the session need no repeat, as no handshake had run yet.
    m_resetsSeen = m_executor.resetsMade();
    runHandshake(false);
    return infoRead;
}

void PtpDevice::selectDriver() {
    // The maker is stored before the driver is built, because driverName() reads it and the maker
    // function already receives this device.
    m_maker = ptpDetectMaker(m_deviceInfo);
    m_driver = m_makeDriver(m_maker, *this);
}

void PtpDevice::runHandshake(bool again) {
    // The line names the driver and the body beside the bare failure: with several cameras on the
    // bus, and a handshake that runs again after each reset, the bare text cannot say whose it was.
    if (!(again ? m_driver->reconnect() : m_driver->connect()))
        logPrintf(QZ_LOG_WARNING, "ptp: vendor connect handshake failed ({} driver, {} {})", driverName(),
                  m_deviceInfo.manufacturer, m_deviceInfo.model);
}

void PtpDevice::reconnectAfterReset() {
    const uint64_t resets = m_executor.resetsMade();
    // The null test serves shutterCount, which may be called without a driver. Any difference
    // counts as one: two resets between calls cause a single repeat.
    if (resets == m_resetsSeen || !m_driver)
        return;
    // Updated before the handshake, so a failed repeat is not tried again until the count changes
    // once more.
    m_resetsSeen = resets;
    logPrint(QZ_LOG_INFO, String("ptp: the camera was reset and its session opened again - repeating the vendor "
                                 "connect handshake"));
    runHandshake(true);
}

// The driver goes first, while the session its handshake ran in is still open. Queued events and
// the DeviceInfo record are left as they are.
void PtpDevice::release() {
    if (m_driver) {
        m_driver->disconnect();
        m_driver.reset();
    }
    m_session.closeSession();
}

void PtpDevice::capture(uint64_t requestId) {
    logPrintf(QZ_LOG_DEBUG, "ptp: capture {} requested", requestId);
    reconnectAfterReset();
    m_driver->capture(requestId);
}

void PtpDevice::autofocus(uint64_t requestId) {
    logPrintf(QZ_LOG_DEBUG, "ptp: autofocus {} requested", requestId);
    reconnectAfterReset();
    m_driver->autofocus(requestId);
}

void PtpDevice::cancel(uint64_t requestId) {
    logPrintf(QZ_LOG_DEBUG, "ptp: cancel {} requested", requestId);
    reconnectAfterReset();
    m_driver->cancel(requestId);
}

void PtpDevice::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    logPrintf(QZ_LOG_DEBUG, "ptp: set {} = {} ({})", cameraPropertyId(property), targetText(target), requestId);
    reconnectAfterReset();
    m_driver->setProperty(requestId, property, target);
}

std::vector<CameraPropertyInfo> PtpDevice::readProperties() {
    reconnectAfterReset();
    return m_driver->readProperties();
}

std::vector<PtpDeviceEvent> PtpDevice::tick(std::chrono::steady_clock::time_point now) {
    reconnectAfterReset();
    return m_driver->tick(now);
}

// An empty vendor serial counts as none. Being const, this makes no reset check and also works
// after release(), from the stored DeviceInfo.
String PtpDevice::serialNumber() const {
    if (m_driver)
        if (String serial = m_driver->vendorSerialNumber(); !serial.empty())
            return serial;
    return m_deviceInfo.serialNumber;
}

std::optional<uint64_t> PtpDevice::shutterCount() {
    reconnectAfterReset();
    return m_driver ? m_driver->shutterCount() : std::nullopt;
}

void PtpDevice::finish(uint64_t requestId, PtpDeviceStatus status, std::vector<uint32_t> handles) {
    // The handle count is logged here because the vector is moved into the event below.
    logPrintf(QZ_LOG_DEBUG, "ptp: request {} finished {}{}", requestId, statusName(status),
              handles.empty() ? String() : format(" with {} object(s)", handles.size()));
    PtpDeviceEvent event;
    event.kind = PtpDeviceEvent::Finished;
    event.requestId = requestId;
    event.status = status;
    event.handles = std::move(handles);
    m_events.push_back(std::move(event));
}

void PtpDevice::reportProgress(uint64_t requestId, uint64_t done, uint64_t total) {
    PtpDeviceEvent event;
    event.kind = PtpDeviceEvent::Progress;
    event.requestId = requestId;
    event.done = done;
    event.total = total;
    m_events.push_back(std::move(event));
}

void PtpDevice::objectAdded(uint32_t handle, const PtpObjectInfo& info, PtpObjectSource source, bool fetchNow,
                            const PtpObjectGroup& group) {
    PtpDeviceEvent event;
    event.kind = PtpDeviceEvent::ObjectAdded;
    // A missing or malformed capture date becomes 0, which receivers take as no date given.
    event.capturedAt = ptpDecodeDateTime(info.captureDate).value_or(0);
    event.objectFormat = info.objectFormat;
    event.format = group.format != 0 ? group.format : info.objectFormat;
    // Width and height fall back separately to the profile's sensor size: a reported 0 x 4000 on a
    // 6000 x 4000 sensor becomes 6000 x 4000.
    event.width = info.imageWidth != 0 ? info.imageWidth : m_profile.sensorWidth;
    event.height = info.imageHeight != 0 ? info.imageHeight : m_profile.sensorHeight;
    event.groupId = group.id;
    event.filename = info.filename;
    event.handle = handle;
    event.source = source;
    event.fetchNow = fetchNow;
    event.groupCount = group.count;
    event.groupIndex = group.index;
    event.groupPrimary = group.primary;
    event.groupName = group.name;

    // The primary flag defaults to true, so it is logged only for real groups. The index counts
    // from 0: index 0 with count 2 reads "1 of 2".
    const bool grouped = group.count >= 2;
    logPrintf(QZ_LOG_DEBUG, "ptp: announcing {} ({} bytes, {}, {}{}{}){}",
              info.filename.empty() ? String("(unnamed)") : info.filename, info.compressedSize,
              m_profile.formatName(info.objectFormat), source == PtpObjectSource::Buffer ? "buffer" : "card",
              grouped ? format(", {} of {}", group.index + 1, group.count) : String(),
              grouped && group.primary ? ", primary" : "", fetchNow ? " - to fetch now" : "");
    m_events.push_back(std::move(event));
}

void PtpDevice::objectKept(uint32_t handle) {
    reconnectAfterReset();
    m_driver->objectKept(handle);
}

// Passed on without a reset check, as are the two queries below; a pending handshake repeat waits
// for the next call that checks.
void PtpDevice::objectHeld(uint32_t handle) { m_driver->objectHeld(handle); }

bool PtpDevice::offersAgainAfterRead(uint32_t handle) const { return m_driver->offersAgainAfterRead(handle); }

bool PtpDevice::keepsUnkeptForNextConnection() const { return m_driver->keepsUnkeptForNextConnection(); }

// Swaps in an empty queue, so each event is handed out once, in the order it was queued.
std::vector<PtpDeviceEvent> PtpDevice::drainEvents() { return std::exchange(m_events, {}); }

std::optional<PtpDownloadedObject> PtpDevice::downloadObject(uint32_t handle) {
    reconnectAfterReset();
    // Started after the reset check, so a repeated handshake does not count towards the download
    // time.
    const auto started = std::chrono::steady_clock::now();
    std::optional<PtpDownloadedObject> object = m_driver->downloadObject(handle);
    if (!object) {
        logPrintf(QZ_LOG_WARNING, "ptp: object {} did not download", handle);
        return std::nullopt;
    }
    object->elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    const double seconds = static_cast<double>(object->elapsed) / 1e9;
    const double bytes = static_cast<double>(object->data.size());
    // A megabyte is 1024 * 1024 bytes here: 52428800 bytes in 2 s log as 25.0 MB/s. A zero
    // duration prints 0.0 instead of dividing by zero.
    logPrintf(QZ_LOG_DEBUG, "ptp: downloaded {} ({} bytes in {:.2f}s, {:.1f} MB/s)", loggable(object->filename),
              object->data.size(), seconds, seconds > 0 ? bytes / (seconds * 1024 * 1024) : 0.0);
    return object;
}

}  // namespace qz
