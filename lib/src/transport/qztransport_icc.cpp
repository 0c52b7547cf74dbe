// The USB camera backend and its executor. Keys are handed out per camera UUID and never reused
// while the backend lives; `present` holds the keys of the last good listing, so a camera whose
// open failed is not tried again until it has left the list and come back.
#include "transport/qztransport_icc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_ptp_driver.h"
#include "core/qzcore_log.h"
#include "ptp/qzptp_maker.h"
#include "transport/qztransport_context.h"
#include "transport/usb/qzusb_container.h"

namespace qz {

namespace {

constexpr unsigned OPEN_SESSION_TIMEOUT_MS = 15000;
constexpr unsigned CLOSE_SESSION_TIMEOUT_MS = 3000;
constexpr unsigned COMMAND_TIMEOUT_MS = 20000;

// QZICC_DEBUG set to anything, even empty, turns the traces on; read once.
bool tracing() {
    static const bool on = std::getenv("QZICC_DEBUG") != nullptr;
    return on;
}

template <typename... Args>
void trace(fmt::format_string<Args...> pattern, Args&&... args) {
    if (tracing())
        debugPrint(qz::format(pattern, std::forward<Args>(args)...).c_str());
}

// A blob of at least 12 bytes read as a container: header fields, then as many parameters as
// whole 4-byte words follow, at most five. The length field is taken as it is.
std::optional<PtpContainer> readBlob(const std::vector<uint8_t>& blob) {
    if (blob.size() < PtpBuffer::HEADER_BYTES)
        return std::nullopt;
    PtpBuffer::Reader reader(blob);
    PtpContainer container;
    container.length = reader.readUint32();
    container.type = reader.readUint16();
    container.code = reader.readUint16();
    container.transactionId = reader.readUint32();
    container.paramCount = std::min<uint64_t>(reader.remaining() / 4, PTP_MAX_PARAMS);
    for (uint64_t i = 0; i < container.paramCount; ++i)
        container.params[i] = reader.readUint32();
    return container;
}

// A Nikon body that cannot take pictures is switched off and only charging.
bool isSwitchedOffNikon(const UsbCameraListing& camera) {
    return camera.vendorId == USB_VENDOR_NIKON && !camera.takesPicture;
}

// A Nikon body is a camera here only when it can take pictures; every other PTP camera is.
bool isListed(const UsbCameraListing& camera) {
    return camera.acceptsPtpCommands && !isSwitchedOffNikon(camera) && !camera.uuid.empty();
}

void dumpCameras(const std::vector<UsbCameraListing>& cameras) {
    trace("icc: browser enumerated={}, {} device(s):\n", 1, cameras.size());
    for (const UsbCameraListing& camera : cameras)
        trace("icc:   name='{}' camera={} ptp={} uuid={}\n", camera.name.empty() ? "(nil)" : camera.name, 1,
              camera.acceptsPtpCommands ? 1 : 0, camera.uuid.empty() ? "(nil)" : camera.uuid);
}

}  // namespace

std::optional<PtpResponse> iccReadAnswer(uint16_t operation, const std::vector<uint8_t>& first,
                                         const std::vector<uint8_t>& second, PtpBuffer& receive) {
    const auto isResponse = [](const std::optional<PtpContainer>& blob) {
        return blob && blob->type == PtpContainerType::RESPONSE;
    };
    const std::optional<PtpContainer> firstRead = readBlob(first), secondRead = readBlob(second);
    if (!isResponse(firstRead) && !isResponse(secondRead)) {
        trace("icc: op 0x{:04X} - no response container (a={} b={})\n", operation, first.size(), second.size());
        return std::nullopt;
    }
    const bool firstIsResponse = isResponse(firstRead);
    const PtpContainer& response = firstIsResponse ? *firstRead : *secondRead;
    const std::vector<uint8_t>& data = firstIsResponse ? second : first;
    const std::optional<PtpContainer>& dataRead = firstIsResponse ? secondRead : firstRead;
    PtpResponse result{response.code, response.params, response.paramCount, nullptr};
    size_t dataBytes = 0;
    if (!data.empty()) {
        // A data container of the length it says loses its header; anything else is kept whole.
        const bool whole = dataRead && dataRead->type == PtpContainerType::DATA && dataRead->length == data.size();
        const auto payload = std::span(data).subspan(whole ? PtpBuffer::HEADER_BYTES : 0);
        receive.reset();
        if (!payload.empty()) {
            std::memcpy(receive.lock(payload.size(), PtpBuffer::LockSpan::Payload).data(), payload.data(), payload.size());
            receive.unlock(payload.size());
        }
        result.data = &receive;
        dataBytes = payload.size();
    }
    trace("icc: op 0x{:04X} -> rc 0x{:04X}, data {} bytes\n", operation, result.code, dataBytes);
    return result;
}

std::optional<PtpContainer> iccParseEvent(const std::vector<uint8_t>& event) { return readBlob(event); }

IccExecutor::IccExecutor(std::unique_ptr<UsbCamera> camera) : m_camera(std::move(camera)) {
    const UsbStatus status = m_camera->openSession(OPEN_SESSION_TIMEOUT_MS);
    if (status != UsbStatus::Ok)
        trace("icc: didOpenSession error: {}\n", usbStatusName(status));
    trace("icc: openSession -> {}\n", m_camera->sessionOpen() ? "open" : "FAILED/timeout");
}

IccExecutor::~IccExecutor() { m_camera->closeSession(CLOSE_SESSION_TIMEOUT_MS); }

std::optional<PtpResponse> IccExecutor::execute(uint32_t transactionId, const PtpTransaction& transaction) {
    const std::vector<uint8_t> command = usbCommandContainer(
        transaction.code, m_camera->wireTransactionId(transactionId),
        std::span(transaction.params.data(), std::min<size_t>(transaction.paramCount, PTP_MAX_PARAMS)));
    std::optional<std::span<const uint8_t>> outData;
    if (transaction.dataOut)
        outData = transaction.dataOut->payload();
    const UsbAnswer answer = m_camera->sendCommand(command, outData, COMMAND_TIMEOUT_MS);
    if (answer.status == UsbStatus::Timeout) {
        trace("icc: sendCommand timed out\n");
        return std::nullopt;
    }
    if (answer.status != UsbStatus::Ok) {
        trace("icc: sendCommand error: {}\n", usbStatusName(answer.status));
        return std::nullopt;
    }
    return iccReadAnswer(transaction.code, answer.response, answer.data, m_receive);
}

std::optional<PtpContainer> IccExecutor::pollEvent(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto event = m_camera->takeEventUntil(static_cast<unsigned>(std::max<int64_t>(left.count(), 0)));
    return event ? iccParseEvent(*event) : std::nullopt;
}

const PtpExecutorTraits& IccExecutor::traits() const {
    static const PtpExecutorTraits traits{.transportManagesSession = true};
    return traits;
}

IccBackend::IccBackend() : m_useLibusb(true) {}

IccBackend::IccBackend(std::unique_ptr<UsbBus> bus) : m_bus(std::move(bus)), m_useLibusb(false) {}

IccBackend::~IccBackend() = default;

void IccBackend::ensureBrowser() {
    if (!m_browser)
        m_browser = std::make_unique<UsbBrowser>(m_useLibusb ? usbOpenLibusb() : std::move(m_bus));
}

std::optional<std::vector<IccBackend::Device>> IccBackend::enumerate() {
    ensureBrowser();
    std::optional<std::vector<UsbCameraListing>> cameras = m_browser->cameras();
    if (!cameras)
        return std::nullopt;
    if (!m_dumped) {
        m_dumped = true;
        dumpCameras(*cameras);
    }
    m_cameras.clear();
    std::vector<Device> devices;
    std::set<std::string> switchedOff;
    for (UsbCameraListing& camera : *cameras) {
        if (camera.acceptsPtpCommands && isSwitchedOffNikon(camera)) {
            // Said once while it stays on the bus, as the device layer says it for any transport.
            if (!m_switchedOff.contains(camera.uuid))
                ptpLogSwitchedOff(camera.name);
            switchedOff.insert(camera.uuid);
        }
        if (!isListed(camera))
            continue;
        auto [known, added] = m_keyByUuid.try_emplace(camera.uuid, m_nextKey);
        if (added)
            m_uuidByKey[m_nextKey++] = camera.uuid;
        devices.push_back({known->second, String(camera.uuid), String(camera.name)});
        m_cameras.push_back(std::move(camera));
    }
    m_switchedOff = std::move(switchedOff);
    return devices;
}

void IccBackend::scan(TransportBackendSink& sink) {
    const std::optional<std::vector<Device>> devices = enumerate();
    if (!devices)
        return;  // a listing that failed says nothing about which cameras are there
    std::set<uint64_t> listed;
    for (const Device& device : *devices)
        listed.insert(device.key);
    for (uint64_t key : listed)
        if (!m_present.contains(key))
            sink.deviceAttached(key);
    for (uint64_t key : m_present)
        if (!listed.contains(key))
            sink.deviceDetached(key);
    m_present = std::move(listed);
}

std::unique_ptr<IccExecutor> IccBackend::openExecutor(uint64_t key) {
    auto uuid = m_uuidByKey.find(key);
    if (uuid == m_uuidByKey.end())
        return nullptr;
    auto camera = std::find_if(m_cameras.begin(), m_cameras.end(),
                               [&](const UsbCameraListing& listed) { return listed.uuid == uuid->second; });
    if (camera == m_cameras.end())
        return nullptr;
    if (camera->vendorId == USB_VENDOR_CANON) {
        // A cold Canon body answers its first session slowly and oddly: wake it with a throwaway
        // session and connection before opening the session we keep.
        if (std::unique_ptr<UsbCamera> waking = m_browser->openCamera(*camera)) {
            IccExecutor wake(std::move(waking));
            if (wake.isOpen())
                transportSettleColdBody(wake);
        }
    }
    std::unique_ptr<UsbCamera> usbCamera = m_browser->openCamera(*camera);
    if (!usbCamera)
        return nullptr;
    auto executor = std::make_unique<IccExecutor>(std::move(usbCamera));
    return executor->isOpen() ? std::move(executor) : nullptr;
}

std::unique_ptr<TransportDeviceHandler> IccBackend::open(uint64_t key) {
    std::unique_ptr<IccExecutor> executor = openExecutor(key);
    if (!executor)
        return nullptr;
    // A cold body was woken inside openExecutor already, so the driver needs no settling.
    return std::make_unique<CameraEngine>(std::make_unique<CameraPtpDriver>(std::move(executor), nullptr));
}

}  // namespace qz
