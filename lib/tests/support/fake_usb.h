// A simulated USB bus for the camera layer's tests: still-image-class cameras that answer as PTP
// responders over bulk packets (short packets and zero-length packets as on the wire), queue
// events on their interrupt pipe, hold a memory card of folders and files to browse and read in
// parts, and can be made to stall, fail one command, vanish mid-transfer, be held by another
// program or refuse access. Each camera records what it was sent for the test to check. A
// responder (a simulated maker's body) may answer any command before the built-in answers do.
// Nothing here waits: a read with nothing to deliver times out at once, and a camera made to
// answer late counts the host's read time-outs as the time that passed. Every field the host sends
// is checked (container lengths and types, transaction ids in order, the transaction a cancel
// names); what does not hold counts as a protocol error.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/usb/qzusb_bus.h"

namespace qz::test {

inline constexpr uint8_t kFakeBulkIn = 0x81, kFakeBulkOut = 0x02, kFakeInterruptIn = 0x83;

struct FakeCameraSetup {
    std::string path = "1-4";
    uint8_t address = 7;
    uint16_t vendorId = 0x04A9;
    uint16_t productId = 0x32F4;
    uint16_t bulkPacketSize = 512;
    uint16_t interruptPacketSize = 64;
    std::string model = "Test Camera";
    std::string serial = "SN0001";
    bool canCapture = true;  // DeviceInfo lists InitiateCapture
    bool sessionLeftOpen = false;  // an earlier run's session is still open
    // What maker detection reads, and codes DeviceInfo lists beyond the standard ones.
    std::string manufacturer = "Test Maker";
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    std::vector<uint16_t> extraOperations;
    std::vector<uint16_t> extraEvents;
    std::vector<uint16_t> properties;  // DevicePropertiesSupported
};

// One command as a responder sees it, with the data the host sent after it (empty without a data
// phase out).
struct FakeCommand {
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::vector<uint32_t> params;
    std::vector<uint8_t> dataOut;
    uint32_t param(size_t index) const { return index < params.size() ? params[index] : 0; }
};

// A camera's answer to one command: the response, an optional data phase before it, and whole
// event containers to queue on the interrupt pipe.
struct FakeAnswer {
    uint16_t code = 0x2001;
    std::vector<uint32_t> params;
    std::optional<std::vector<uint8_t>> dataIn;
    std::vector<std::vector<uint8_t>> events;
};

// Answers a command, or passes (no value) to the camera's built-in standard and card answers.
// Called on the host's thread with the camera's lock held; it may call the camera back.
using FakeResponder = std::function<std::optional<FakeAnswer>(const FakeCommand&)>;

// An event container as the interrupt pipe delivers it.
std::vector<uint8_t> fakeEventContainer(uint16_t code, uint32_t transactionId, const std::vector<uint32_t>& params = {});

// The object bytes a fake camera holds under a handle: a pattern the test can recompute.
std::vector<uint8_t> fakeObjectBytes(uint32_t handle, size_t size);

// One file on a fake camera's card, as addFile takes it.
struct FakeCardFile {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t objectFormat = 0x3801;  // EXIF/JPEG
    std::string captureDate;  // a PTP date-time text such as "20260314T101530"; empty for none
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> thumbnail;  // empty: GetThumb answers NoThumbnailPresent
};

class FakeCamera {
public:
    explicit FakeCamera(FakeCameraSetup setup);
    const FakeCameraSetup& setup() const { return m_setup; }
    UsbDeviceDescriptor descriptor() const;

    // Arranging.
    void addObject(uint32_t handle, size_t size);
    void stallOn(uint16_t operation);  // the bulk-in pipe halts when this command next arrives
    void silenceOn(uint16_t operation);  // this command, when it next arrives, gets no answer
    void unplugAfterBytesIn(size_t bytes);  // vanishes once this many more bytes went to the host
    void unplug();
    void holdByAnotherProgram(bool held);
    void denyAccess(bool denied);
    void refuseDeviceInfo(bool refused);  // GetDeviceInfo answers GeneralError
    void failOn(uint16_t operation);  // this command, when it next arrives, answers GeneralError
    // This command, when it next arrives, is answered only `milliseconds` after it: host reads
    // with shorter time-outs time out, each using up its time-out.
    void answerLateOn(uint16_t operation, unsigned milliseconds);
    // Class requests (reset, cancel, device status) are answered `milliseconds` after they were
    // sent: a host waiting less gets a time-out, and the camera does not act on the request.
    void answerClassRequestsLate(unsigned milliseconds);
    // After the next device reset the camera is busy for this many device-status requests: until
    // then every command is answered DeviceBusy.
    void busyAfterReset(int statusRequests);
    // Every command after the knobs above goes first to the responder; none clears it.
    void setResponder(FakeResponder responder);
    // Queues an event container for the interrupt pipe.
    void queueEvent(std::vector<uint8_t> event);
    // The built-in answer to a command (standard operations and the card), with its effects on the
    // session and the objects, for a responder that alters or wraps it.
    FakeAnswer standardAnswer(const FakeCommand& command);
    // Holds the camera's lock (recursive) for a body that keeps its state under it.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

    // The memory card: storages in the order GetStorageIDs lists them (ids whose low 16 bits are 0
    // included, as a camera reports an empty slot), and folders and files under a parent handle
    // (0: the storage's root). Each returns the id or handle made; handles count up from 0x100,
    // shared with captured objects.
    uint32_t addStorage(uint32_t storageId);
    uint32_t addFolder(uint32_t storageId, uint32_t parentHandle, const std::string& name);
    uint32_t addFile(uint32_t storageId, uint32_t parentHandle, FakeCardFile file);
    // A file held in the camera's memory only: no listing shows it, the object operations reach it.
    uint32_t addBufferFile(FakeCardFile file);
    void removeFile(uint32_t handle);
    // The file under a handle, if the card or the memory holds one.
    std::optional<FakeCardFile> file(uint32_t handle) const;

    // Observing.
    std::vector<uint16_t> operations() const;  // command codes received, in order
    std::vector<uint32_t> transactionIds() const;
    std::vector<uint8_t> classRequests() const;  // bRequest of each class request, in order
    std::vector<std::chrono::steady_clock::time_point> classRequestTimes() const;  // when each came
    std::vector<uint8_t> clearedHalts() const;
    std::vector<uint8_t> propertyValue() const;  // the data of the last SetDevicePropValue
    size_t zeroLengthPacketsSent() const;
    size_t zeroLengthPacketsReceived() const;
    size_t packetsSent() const;
    size_t bulkInReads() const;  // host reads on the bulk-in pipe that were given data
    int protocolErrors() const;  // containers that did not match their framing
    bool sessionOpen() const;
    bool claimed() const;
    int openHandles() const;
    bool gone() const;

    // The device side of the USB calls.
    UsbStatus open();
    void close();
    UsbStatus claim();
    void release();
    UsbTransfer bulkOut(uint8_t endpoint, std::span<const uint8_t> data);
    UsbTransfer bulkIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs = 0);
    UsbTransfer interruptIn(uint8_t endpoint, std::span<uint8_t> buffer);
    UsbTransfer control(uint8_t requestType, uint8_t request, std::span<uint8_t> data, unsigned timeoutMs = 0);
    UsbStatus clearHalt(uint8_t endpoint);

private:
    struct InTransfer {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
    };
    struct Pending {
        FakeCommand command;
        bool dataRequired = false;  // SetDevicePropValue: the command is answered once its data came
    };
    void receive(const std::vector<uint8_t>& container);
    void answerPending();
    void respond(const FakeCommand& command);
    void queueContainer(uint16_t type, uint16_t code, uint32_t transactionId, const std::vector<uint8_t>& payload);
    void dropTransaction();
    std::optional<std::vector<uint8_t>> answerCard(const FakeCommand& command, uint16_t& answer) const;
    uint32_t addCardObject(uint32_t storageId, uint32_t parentHandle, bool folder, FakeCardFile file,
                           bool inBuffer = false);

    FakeCameraSetup m_setup;
    mutable std::recursive_mutex m_mutex;
    FakeResponder m_responder;
    std::map<uint32_t, std::vector<uint8_t>> m_objects;
    uint32_t m_nextHandle = 0x100;
    std::deque<InTransfer> m_in;
    std::vector<uint8_t> m_outTransfer;
    std::optional<Pending> m_pending;  // a command whose answer waits for its data or the host's read
    std::deque<std::vector<uint8_t>> m_events;
    std::optional<uint16_t> m_stallOn;
    std::optional<uint16_t> m_silenceOn;
    std::optional<uint32_t> m_silenced;  // the transaction silenced last, whose data is taken and dropped
    std::optional<uint16_t> m_failOn;
    std::optional<std::pair<uint16_t, unsigned>> m_lateOn;  // operation, milliseconds
    unsigned m_lateLeftMs = 0;  // of the answer now waiting to be read
    unsigned m_classRequestLateMs = 0;
    int m_busyAfterReset = 0, m_busyLeft = 0;
    uint32_t m_lastTransactionId = 0;  // of the last command received
    struct CardObject {
        uint32_t storageId;
        uint32_t parentHandle;  // 0 at the storage's root
        bool folder;
        FakeCardFile file;
        bool inBuffer = false;  // in the camera's memory, not on the card
    };
    std::vector<uint32_t> m_storages;
    std::map<uint32_t, CardObject> m_card;
    std::optional<size_t> m_unplugAfter;
    bool m_inHalted = false;
    bool m_gone = false;
    bool m_held = false;
    bool m_denied = false;
    bool m_refuseDeviceInfo = false;
    bool m_sessionOpen = false;
    bool m_claimed = false;
    int m_openHandles = 0;
    std::vector<uint16_t> m_operations;
    std::vector<uint32_t> m_transactionIds;
    std::vector<uint8_t> m_classRequests;
    std::vector<std::chrono::steady_clock::time_point> m_classRequestTimes;
    std::vector<uint8_t> m_clearedHalts;
    std::vector<uint8_t> m_propertyValue;
    size_t m_zlpSent = 0, m_zlpReceived = 0, m_packetsSent = 0, m_bulkInReads = 0;
    int m_protocolErrors = 0;
};

class FakeUsbBus final : public UsbBus {
public:
    std::shared_ptr<FakeCamera> plug(FakeCameraSetup setup = {});
    // A device without a still-image interface (a keyboard, a hub).
    void plugOther(UsbDeviceDescriptor device);
    void failListing(bool failing);
    // The cameras plugged so far, in order.
    std::vector<std::shared_ptr<FakeCamera>> cameras() const;
    // Listings made so far, and those made on the main thread.
    int listings() const;
    int listingsOnMainThread() const;

    std::optional<std::vector<UsbDeviceDescriptor>> listDevices() override;
    std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceDescriptor& device, UsbStatus& status) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeCamera>> m_cameras;
    std::vector<UsbDeviceDescriptor> m_others;
    bool m_failing = false;
    int m_listings = 0;
    int m_listingsOnMainThread = 0;
};

}  // namespace qz::test
