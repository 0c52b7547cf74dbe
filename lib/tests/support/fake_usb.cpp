// The simulated bus and its cameras. Packets are modelled by arithmetic over whole transfers: a
// transfer is its full packets, then a short packet, or a zero-length one when it fills its last.
#include "support/fake_usb.h"

#include <algorithm>
#include <cstring>

#include "core/qzcore_mainthread.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_operations.h"
#include "support/ptp_wire.h"

namespace qz::test {

namespace {

constexpr uint16_t kOk = 0x2001, kGeneralError = 0x2002, kSessionNotOpen = 0x2003, kNotSupported = 0x2005,
                   kInvalidStorageId = 0x2008, kInvalidHandle = 0x2009, kNoThumbnailPresent = 0x2010,
                   kStoreNotAvailable = 0x2013, kDeviceBusy = 0x2019, kSessionAlreadyOpen = 0x201E;
constexpr uint16_t kFormatAssociation = 0x3001, kFormatJfif = 0x3808, kGenericFolder = 0x0001;
// One value with two meanings by position: as the first parameter of GetObjectHandles it asks for
// all storages, as the third for the objects at the root.
constexpr uint32_t kAllStorages = 0xFFFFFFFF, kRootParent = 0xFFFFFFFF;
constexpr uint16_t kObjectAdded = 0x4002, kCaptureComplete = 0x400D;
// Not a multiple of the usual packet sizes: at 512 bytes the object is 7 full packets and 416
// bytes, before the container header is added.
constexpr size_t kCapturedObjectBytes = 4000;

// Little-endian, without a bounds check: callers make sure that four bytes are there. The top byte
// is widened first, so that 0x80 or more does not shift into the sign of an int.
uint32_t readU32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}
uint16_t readU16(const std::vector<uint8_t>& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

// Passes the driver's calls on to the camera and shares its ownership, so the camera outlives a
// handle still open. Timeouts matter for bulk reads and control requests; the other calls ignore
// them.
class FakeHandle final : public UsbDeviceHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakeCamera> camera) : m_camera(std::move(camera)) {}
    // Balances the count that FakeCamera::open raised. The claim is separate and ends through
    // releaseInterface.
    ~FakeHandle() override { m_camera->close(); }
    UsbStatus claimInterface(uint8_t) override { return m_camera->claim(); }
    void releaseInterface(uint8_t) override { m_camera->release(); }
    UsbTransfer bulkOut(uint8_t endpoint, std::span<const uint8_t> data, unsigned) override {
        return m_camera->bulkOut(endpoint, data);
    }
    UsbTransfer bulkIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) override {
        return m_camera->bulkIn(endpoint, buffer, timeoutMs);
    }
    UsbTransfer interruptIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned) override {
        return m_camera->interruptIn(endpoint, buffer);
    }
    UsbTransfer control(uint8_t requestType, uint8_t request, uint16_t, uint16_t, std::span<uint8_t> data,
                        unsigned timeoutMs) override {
        return m_camera->control(requestType, request, data, timeoutMs);
    }
    UsbStatus clearHalt(uint8_t endpoint) override { return m_camera->clearHalt(endpoint); }

private:
    std::shared_ptr<FakeCamera> m_camera;
};

}  // namespace

// The length field covers the 12-byte header and 4 bytes for each parameter: an ObjectAdded event
// with one handle is 16 bytes.
std::vector<uint8_t> fakeEventContainer(uint16_t code, uint32_t transactionId, const std::vector<uint32_t>& params) {
    WireBytes event;
    event.u32(uint32_t(12 + 4 * params.size())).u16(PtpContainerType::EVENT).u16(code).u32(transactionId);
    for (uint32_t param : params)
        event.u32(param);
    return event;
}

// The same handle and size give the same bytes, so a test can work out what it should receive. i *
// 31 alone repeats every 256 bytes; the handle tells objects apart and i >> 12 shifts each
// 4096-byte block. For handle 1, byte 0 is 1, byte 1 is 32 and byte 4096 is 2.
std::vector<uint8_t> fakeObjectBytes(uint32_t handle, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + handle + (i >> 12));
    return bytes;
}

// The session flag reads m_setup, because the parameter has been moved from by then. This needs
// m_setup declared before m_sessionOpen.
FakeCamera::FakeCamera(FakeCameraSetup setup) : m_setup(std::move(setup)), m_sessionOpen(m_setup.sessionLeftOpen) {}

// The packet sizes announced here are the ones that bulkIn, bulkOut and interruptIn calculate
// with, so the host's view and the camera's behaviour agree.
UsbDeviceDescriptor FakeCamera::descriptor() const {
    UsbInterfaceDescriptor still{0, 0, 6, 1, 1, {}};
    still.endpoints = {{kFakeBulkIn, USB_TRANSFER_BULK, m_setup.bulkPacketSize},
                       {kFakeBulkOut, USB_TRANSFER_BULK, m_setup.bulkPacketSize},
                       {kFakeInterruptIn, USB_TRANSFER_INTERRUPT, m_setup.interruptPacketSize}};
    return {m_setup.path, m_setup.address, m_setup.vendorId, m_setup.productId, {still}};
}

// These objects are kept apart from the card: GetObject finds them first, but handle lists and
// GetObjectInfo do not know them. Adding a handle again replaces its bytes.
void FakeCamera::addObject(uint32_t handle, size_t size) {
    std::lock_guard lock(m_mutex);
    m_objects[handle] = fakeObjectBytes(handle, size);
}

// Works once: the next command with this code gets a GeneralError response, and the one after it
// is answered as usual.
void FakeCamera::failOn(uint16_t operation) {
    std::lock_guard lock(m_mutex);
    m_failOn = operation;
}

// Works once, for the next command with this code. No time really passes: bulkIn takes the delay
// off the timeouts of the host's reads.
void FakeCamera::answerLateOn(uint16_t operation, unsigned milliseconds) {
    std::lock_guard lock(m_mutex);
    m_lateOn = std::pair(operation, milliseconds);
}

// Stays in force until set again. A class request whose timeout is shorter than this times out and
// has no effect.
void FakeCamera::answerClassRequestsLate(unsigned milliseconds) {
    std::lock_guard lock(m_mutex);
    m_classRequestLateMs = milliseconds;
}

// Takes effect at the next device reset, and for that reset alone. From then on commands are
// refused as busy until this many status requests have been made.
void FakeCamera::busyAfterReset(int statusRequests) {
    std::lock_guard lock(m_mutex);
    m_busyAfterReset = statusRequests;
}

// An id whose low 16 bits are 0, such as 0x00010000, stands for an empty slot: it is listed, but
// asking for its objects gives StoreNotAvailable.
uint32_t FakeCamera::addStorage(uint32_t storageId) {
    std::lock_guard lock(m_mutex);
    m_storages.push_back(storageId);
    return storageId;
}

// A parent handle of 0 puts the folder at the root of the storage.
uint32_t FakeCamera::addFolder(uint32_t storageId, uint32_t parentHandle, const std::string& name) {
    return addCardObject(storageId, parentHandle, true, FakeCardFile{.name = name, .objectFormat = kFormatAssociation});
}

uint32_t FakeCamera::addFile(uint32_t storageId, uint32_t parentHandle, FakeCardFile file) {
    return addCardObject(storageId, parentHandle, false, std::move(file));
}

// A file in the buffer belongs to no storage and is left out of handle lists, but can be read by
// its handle like a card file.
uint32_t FakeCamera::addBufferFile(FakeCardFile file) { return addCardObject(0, 0, false, std::move(file), true); }

uint32_t FakeCamera::addCardObject(uint32_t storageId, uint32_t parentHandle, bool folder, FakeCardFile file,
                                   bool inBuffer) {
    std::lock_guard lock(m_mutex);
    // Captures draw from the same counter, so their handles do not collide with those of card
    // objects.
    const uint32_t handle = m_nextHandle++;
    m_card[handle] = CardObject{storageId, parentHandle, folder, std::move(file), inBuffer};
    return handle;
}

void FakeCamera::removeFile(uint32_t handle) {
    std::lock_guard lock(m_mutex);
    m_card.erase(handle);
}

std::optional<FakeCardFile> FakeCamera::file(uint32_t handle) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_card.find(handle);
    if (found == m_card.end() || found->second.folder)
        return std::nullopt;
    return found->second.file;
}

void FakeCamera::setResponder(FakeResponder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void FakeCamera::queueEvent(std::vector<uint8_t> event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

// Works once. The command gets no answer, and bulk reads stall until the host clears the halt of
// the bulk-in endpoint.
void FakeCamera::stallOn(uint16_t operation) {
    std::lock_guard lock(m_mutex);
    m_stallOn = operation;
}

// Works once. The command is recorded but gets no response, so reads time out; the next command is
// handled normally.
void FakeCamera::silenceOn(uint16_t operation) {
    std::lock_guard lock(m_mutex);
    m_silenceOn = operation;
}

// Counts bytes from now on, over as many bulk reads as it takes.
void FakeCamera::unplugAfterBytesIn(size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_unplugAfter = bytes;
}

void FakeCamera::unplug() {
    std::lock_guard lock(m_mutex);
    m_gone = true;
}

void FakeCamera::holdByAnotherProgram(bool held) {
    std::lock_guard lock(m_mutex);
    m_held = held;
}

// Checked in open alone, so a handle that is already open goes on working.
void FakeCamera::denyAccess(bool denied) {
    std::lock_guard lock(m_mutex);
    m_denied = denied;
}

// Unlike failOn this lasts until it is switched off, and it leaves other operations alone.
void FakeCamera::refuseDeviceInfo(bool refused) {
    std::lock_guard lock(m_mutex);
    m_refuseDeviceInfo = refused;
}

// Getters return copies made under the lock, so a test can look while another thread drives the
// camera.
#define FAKE_GETTER(type, name, member)   \
    type FakeCamera::name() const {       \
        std::lock_guard lock(m_mutex);    \
        return member;                    \
    }
FAKE_GETTER(std::vector<uint16_t>, operations, m_operations)
FAKE_GETTER(std::vector<uint32_t>, transactionIds, m_transactionIds)
FAKE_GETTER(std::vector<uint8_t>, classRequests, m_classRequests)
FAKE_GETTER(std::vector<std::chrono::steady_clock::time_point>, classRequestTimes, m_classRequestTimes)
FAKE_GETTER(std::vector<uint8_t>, clearedHalts, m_clearedHalts)
FAKE_GETTER(std::vector<uint8_t>, propertyValue, m_propertyValue)
FAKE_GETTER(size_t, zeroLengthPacketsSent, m_zlpSent)
FAKE_GETTER(size_t, zeroLengthPacketsReceived, m_zlpReceived)
FAKE_GETTER(size_t, packetsSent, m_packetsSent)
FAKE_GETTER(size_t, bulkInReads, m_bulkInReads)
FAKE_GETTER(int, protocolErrors, m_protocolErrors)
FAKE_GETTER(bool, sessionOpen, m_sessionOpen)
FAKE_GETTER(bool, claimed, m_claimed)
FAKE_GETTER(int, openHandles, m_openHandles)
FAKE_GETTER(bool, gone, m_gone)
#undef FAKE_GETTER

UsbStatus FakeCamera::open() {
    std::lock_guard lock(m_mutex);
    // An unplugged camera reports NoDevice even when access is denied too. A failed open does not
    // raise the handle count, as no handle is made to lower it again.
    if (m_gone)
        return UsbStatus::NoDevice;
    if (m_denied)
        return UsbStatus::Access;
    ++m_openHandles;
    return UsbStatus::Ok;
}

void FakeCamera::close() {
    std::lock_guard lock(m_mutex);
    --m_openHandles;
}

UsbStatus FakeCamera::claim() {
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return UsbStatus::NoDevice;
    // One claim at a time: a second one is Busy until release, just as when another program holds
    // the interface.
    if (m_held || m_claimed)
        return UsbStatus::Busy;
    m_claimed = true;
    return UsbStatus::Ok;
}

void FakeCamera::release() {
    std::lock_guard lock(m_mutex);
    m_claimed = false;
}

// Gathers writes until a packet ends the transfer, then hands the whole container to receive. With
// 512-byte packets a 12-byte command is complete at once, while a 1024-byte container is held
// until an empty write follows. Bad containers show in protocolErrors, not in the status returned
// here.
UsbTransfer FakeCamera::bulkOut(uint8_t endpoint, std::span<const uint8_t> data) {
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return {UsbStatus::NoDevice, 0};
    if (endpoint != kFakeBulkOut || !m_claimed) {
        ++m_protocolErrors;
        return {UsbStatus::Error, 0};
    }
    if (data.empty()) {
        ++m_zlpReceived;
        if (m_outTransfer.empty())
            ++m_protocolErrors;  // a zero-length packet that ends nothing
    }
    m_outTransfer.insert(m_outTransfer.end(), data.begin(), data.end());
    // The transfer ends with a short packet; one that fills its last packet waits for a zero-length one.
    if (data.size() % m_setup.bulkPacketSize != 0 || data.empty()) {
        std::vector<uint8_t> container = std::move(m_outTransfer);
        m_outTransfer.clear();
        // An empty write with nothing gathered was counted as an error above and has no container
        // to receive.
        if (!container.empty())
            receive(container);
    }
    return {UsbStatus::Ok, data.size()};
}

// Takes one whole container. A command is checked, recorded and left pending, unless a fault set
// by the test decides its fate; a data container completes the pending command. Malformed or
// unexpected containers are counted and get no answer.
void FakeCamera::receive(const std::vector<uint8_t>& container) {
    if (container.size() < 12 || readU32(container, 0) != container.size()) {
        ++m_protocolErrors;
        return;
    }
    const uint16_t type = readU16(container, 4), code = readU16(container, 6);
    const uint32_t transactionId = readU32(container, 8);
    if (type == PtpContainerType::DATA) {
        // m_silenced is set after its command was added to m_operations, so back() has an element
        // here.
        if (m_silenced && *m_silenced == transactionId && code == m_operations.back())
            return;  // the data of a command that gets no answer
        // The data phase must repeat the code and transaction id of the command it belongs to.
        if (!m_pending || m_pending->command.code != code || m_pending->command.transactionId != transactionId) {
            ++m_protocolErrors;
            return;
        }
        FakeCommand command = std::move(m_pending->command);
        m_pending.reset();
        command.dataOut.assign(container.begin() + 12, container.end());
        respond(command);
        return;
    }
    // A command that must bring data blocks the next one until its data has come.
    if (type != PtpContainerType::COMMAND || (m_pending && m_pending->dataRequired)) {
        ++m_protocolErrors;
        return;
    }
    // The previous command brought no data after all. Answering it now puts its containers in the
    // queue ahead of this one's.
    answerPending();
    FakeCommand command{code, transactionId, {}, {}};
    for (size_t at = 12; at + 4 <= container.size(); at += 4)
        command.params.push_back(readU32(container, at));
    if (container.size() > 12 + 5 * 4 || (container.size() - 12) % 4 != 0)
        ++m_protocolErrors;  // at most five whole parameters
    // Outside a session (and for OpenSession) the id is 0; inside, each command takes the next one,
    // from 1 in every session, one a reset ended included. GetDeviceInfo may come with 0 from a
    // host that does not know of a session left open.
    const bool outside = !m_sessionOpen || code == PtpOperation::OPEN_SESSION;
    const bool inOrder = outside ? transactionId == 0 : transactionId == m_lastTransactionId + 1;
    const bool aside = !inOrder && code == PtpOperation::GET_DEVICE_INFO && transactionId == 0;
    if (!inOrder && !aside)
        ++m_protocolErrors;
    // OpenSession stores its 0 here, so the first command in the session is expected to carry 1.
    // An id out of order is stored as well, so that one slip is not counted again for the commands
    // that follow it. A GetDeviceInfo sent aside with 0 leaves the sequence as it was.
    if (!aside)
        m_lastTransactionId = transactionId;
    m_operations.push_back(code);
    m_transactionIds.push_back(transactionId);
    // Comes before the faults below, so a command refused as busy does not use up one that is set
    // for it. Only status requests lower the count; sending the command again does not.
    if (m_busyLeft > 0) {
        queueContainer(PtpContainerType::RESPONSE, kDeviceBusy, transactionId, {});
        return;
    }
    // Taken before the other faults, so a late answer can also be a failed one.
    if (m_lateOn && m_lateOn->first == code)
        m_lateLeftMs = std::exchange(m_lateOn, std::nullopt)->second;
    if (m_stallOn == code) {
        m_stallOn.reset();
        m_inHalted = true;
        return;
    }
    // Silence ends with the next command; data that still arrives for the silent one is then a
    // protocol error.
    m_silenced.reset();
    if (m_silenceOn == code) {
        m_silenceOn.reset();
        m_silenced = transactionId;
        return;
    }
    if (m_failOn == code) {
        m_failOn.reset();
        queueContainer(PtpContainerType::RESPONSE, kGeneralError, transactionId, {});
        return;
    }
    // Any command may bring a data phase: the answer waits for it, or for the host's first read.
    m_pending = Pending{std::move(command), code == PtpOperation::SET_DEVICE_PROP_VALUE};
}

// Called when the next command arrives, or when a read finds nothing queued: both show that the
// host has no data to send.
void FakeCamera::answerPending() {
    if (!m_pending)
        return;
    const FakeCommand command = std::move(m_pending->command);
    m_pending.reset();
    respond(command);
}

void FakeCamera::respond(const FakeCommand& command) {
    // The test's responder is asked first, and the standard answer is used when it returns none.
    // When it does answer, the state changes of the standard answer, such as opening the session,
    // do not happen by themselves. It runs with the camera's mutex held.
    std::optional<FakeAnswer> answer = m_responder ? m_responder(command) : std::nullopt;
    if (!answer)
        answer = standardAnswer(command);
    // Data goes before the response, each as a container of its own. An empty but present dataIn
    // still sends a 12-byte container, while an absent one sends none.
    if (answer->dataIn)
        queueContainer(PtpContainerType::DATA, command.code, command.transactionId, *answer->dataIn);
    WireBytes responseParams;
    for (uint32_t param : answer->params)
        responseParams.u32(param);
    queueContainer(PtpContainerType::RESPONSE, answer->code, command.transactionId, responseParams);
    for (std::vector<uint8_t>& event : answer->events)
        m_events.push_back(std::move(event));
}

FakeAnswer FakeCamera::standardAnswer(const FakeCommand& command) {
    // Reached through bulkOut or bulkIn, this thread already holds the mutex, so it has to be a
    // recursive one.
    std::lock_guard lock(m_mutex);
    uint16_t answer = kOk;
    std::optional<std::vector<uint8_t>> dataIn;
    std::vector<std::vector<uint8_t>> events;
    const uint32_t param = command.param(0);
    // Device info and OpenSession come before the session check because a host may send them
    // outside a session. The branches after the check can count on an open one.
    if (command.code == PtpOperation::GET_DEVICE_INFO) {
        PtpDeviceInfo info;
        info.standardVersion = 100;
        info.operations = {PtpOperation::GET_DEVICE_INFO,    PtpOperation::OPEN_SESSION,
                           PtpOperation::CLOSE_SESSION,      PtpOperation::GET_STORAGE_IDS,
                           PtpOperation::GET_OBJECT_HANDLES, PtpOperation::GET_OBJECT_INFO,
                           PtpOperation::GET_OBJECT,         PtpOperation::GET_THUMB,
                           PtpOperation::GET_PARTIAL_OBJECT, PtpOperation::SET_DEVICE_PROP_VALUE};
        if (m_setup.canCapture)
            info.operations.push_back(PtpOperation::INITIATE_CAPTURE);
        info.operations.insert(info.operations.end(), m_setup.extraOperations.begin(), m_setup.extraOperations.end());
        info.events = {kObjectAdded, kCaptureComplete};
        info.events.insert(info.events.end(), m_setup.extraEvents.begin(), m_setup.extraEvents.end());
        info.deviceProperties = m_setup.properties;
        info.vendorExtensionId = m_setup.vendorExtensionId;
        info.vendorExtensionVersion = m_setup.vendorExtensionVersion;
        info.manufacturer = String(std::string_view(m_setup.manufacturer));
        info.model = String(std::string_view(m_setup.model));
        info.serialNumber = String(std::string_view(m_setup.serial));
        dataIn = written([&](PtpBuffer::Writer& writer) { writeDeviceInfo(info, writer); });
        // The comma puts both steps under the if: the response turns into an error and the data
        // made above is dropped.
        if (m_refuseDeviceInfo)
            answer = kGeneralError, dataIn.reset();
    } else if (command.code == PtpOperation::OPEN_SESSION) {
        answer = m_sessionOpen ? kSessionAlreadyOpen : kOk;
        m_sessionOpen = true;
    } else if (!m_sessionOpen) {
        answer = kSessionNotOpen;
    } else if (command.code == PtpOperation::CLOSE_SESSION) {
        m_sessionOpen = false;
    } else if (command.code == PtpOperation::INITIATE_CAPTURE && m_setup.canCapture) {
        // The object is stored before its event is queued, so the handle in ObjectAdded can be
        // fetched at once. CaptureComplete follows it, and both carry the id of the capture
        // command.
        const uint32_t handle = m_nextHandle++;
        m_objects[handle] = fakeObjectBytes(handle, kCapturedObjectBytes);
        events.push_back(fakeEventContainer(kObjectAdded, command.transactionId, {handle}));
        events.push_back(fakeEventContainer(kCaptureComplete, command.transactionId));
    } else if (command.code == PtpOperation::GET_OBJECT && m_objects.contains(param)) {
        dataIn = m_objects.at(param);
    } else if (command.code == PtpOperation::SET_DEVICE_PROP_VALUE) {
        // Keeps the last value written, whichever property it was for.
        m_propertyValue = command.dataOut;
    } else {
        // The card sets answer through the reference when it refuses; otherwise it stays Ok.
        dataIn = answerCard(command, answer);
    }
    std::vector<uint32_t> responseParams;
    // Ok for this operation means that the card returned bytes, so dataIn holds a value here.
    if (command.code == PtpOperation::GET_PARTIAL_OBJECT && answer == kOk)
        responseParams.push_back(uint32_t(dataIn->size()));  // the bytes sent
    return FakeAnswer{answer, std::move(responseParams), std::move(dataIn), std::move(events)};
}

// The card operations (and GetObject of a card file); NotSupported for any other command.
std::optional<std::vector<uint8_t>> FakeCamera::answerCard(const FakeCommand& command, uint16_t& answer) const {
    const auto param = [&](size_t index) { return command.param(index); };
    // For the operations on one object the first parameter is its handle. For storage ids and
    // handle lists this lookup means nothing and is not used.
    const auto file = m_card.find(param(0));
    const bool isFile = file != m_card.end() && !file->second.folder;
    switch (command.code) {
    case PtpOperation::GET_STORAGE_IDS:
        return written([&](PtpBuffer::Writer& writer) { writer.writeArrayUint32(m_storages); });
    case PtpOperation::GET_OBJECT_HANDLES: {
        // The second parameter, a filter by format, is not looked at.
        const uint32_t storage = param(0), parent = param(2);
        if (storage != kAllStorages && std::find(m_storages.begin(), m_storages.end(), storage) == m_storages.end()) {
            answer = kInvalidStorageId;
            return std::nullopt;
        }
        // The id was found among the storages above, so this is a known slot without a card; an
        // unknown id has already been answered as InvalidStorageId.
        if (storage != kAllStorages && (storage & 0xFFFF) == 0) {
            answer = kStoreNotAvailable;  // an empty slot
            return std::nullopt;
        }
        if (parent != 0 && parent != kRootParent && (!m_card.contains(parent) || !m_card.at(parent).folder)) {
            answer = kInvalidHandle;
            return std::nullopt;
        }
        // With folder 5 at the root and file 6 in it, parent 0 lists both, the root value lists 5,
        // and parent 5 lists 6. The root value is turned into 0, as objects at the root are stored
        // with that parent.
        std::vector<uint32_t> handles;
        for (const auto& [handle, object] : m_card)
            if (!object.inBuffer && (storage == kAllStorages || object.storageId == storage) &&
                (parent == 0 || object.parentHandle == (parent == kRootParent ? 0 : parent)))
                handles.push_back(handle);
        return written([&](PtpBuffer::Writer& writer) { writer.writeArrayUint32(handles); });
    }
    case PtpOperation::GET_OBJECT_INFO: {
        // Folders have object info too, so this tests for the object itself and not isFile.
        if (file == m_card.end())
            break;
        const CardObject& object = file->second;
        PtpObjectInfo info;
        info.storageId = object.storageId;
        info.objectFormat = object.file.objectFormat;
        info.compressedSize = uint32_t(object.file.bytes.size());
        // Format and size are both 0 without a thumbnail, in step with GetThumb, which then
        // answers NoThumbnailPresent.
        info.thumbFormat = object.file.thumbnail.empty() ? 0 : kFormatJfif;
        info.thumbCompressedSize = uint32_t(object.file.thumbnail.size());
        info.imageWidth = object.file.width;
        info.imageHeight = object.file.height;
        info.parentObject = object.parentHandle;
        info.associationType = object.folder ? kGenericFolder : 0;
        info.filename = String(std::string_view(object.file.name));
        info.captureDate = String(std::string_view(object.file.captureDate));
        return written([&](PtpBuffer::Writer& writer) { ptpSerialiseObjectInfo(info, writer); });
    }
    case PtpOperation::GET_OBJECT:
        if (!isFile)
            break;
        return file->second.file.bytes;
    case PtpOperation::GET_THUMB:
        if (!isFile)
            break;
        if (file->second.file.thumbnail.empty()) {
            answer = kNoThumbnailPresent;
            return std::nullopt;
        }
        return file->second.file.thumbnail;
    case PtpOperation::GET_PARTIAL_OBJECT: {
        if (!isFile)
            break;
        const std::vector<uint8_t>& bytes = file->second.file.bytes;
        // The range is cut to the file. Of 100 bytes, offset 90 and count 50 give 10 bytes, and
        // offset 200 gives none, still with Ok. Limiting the offset first keeps the subtraction
        // below from wrapping.
        const size_t offset = std::min<size_t>(param(1), bytes.size());
        const size_t count = std::min<size_t>(param(2), bytes.size() - offset);
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + count));
    }
    default:
        answer = kNotSupported;
        return std::nullopt;
    }
    // The breaks above lead here: the handle is unknown, or is a folder where a file is needed.
    answer = kInvalidHandle;
    return std::nullopt;
}

// Each container is a transfer of its own, so one read does not run on from the data into the
// response.
void FakeCamera::queueContainer(uint16_t type, uint16_t code, uint32_t transactionId,
                                const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = WireBytes().u32(uint32_t(12 + payload.size())).u16(type).u16(code).u32(transactionId);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    m_in.push_back({std::move(bytes), 0});
}

// One host read: packets of the front transfer until the buffer is full or a short or
// zero-length packet ends it. A buffer that would end inside a packet overflows.
UsbTransfer FakeCamera::bulkIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) {
    std::lock_guard lock(m_mutex);
    const size_t packet = m_setup.bulkPacketSize;
    if (m_gone)
        return {UsbStatus::NoDevice, 0};
    if (endpoint != kFakeBulkIn || !m_claimed) {
        ++m_protocolErrors;
        return {UsbStatus::Error, 0};
    }
    if (m_inHalted)
        return {UsbStatus::Stall, 0};
    // An answer 5000 ms late, read with timeouts of 2000, times out twice, leaving 3000 and then
    // 1000; the third read is long enough and gets the data.
    if (m_lateLeftMs > 0) {
        if (timeoutMs < m_lateLeftMs) {
            m_lateLeftMs -= timeoutMs;
            return {UsbStatus::Timeout, 0};
        }
        m_lateLeftMs = 0;
    }
    // A read shows that the host sends no data for this command. One that needs data stays
    // pending, and the read times out.
    if (m_in.empty() && m_pending && !m_pending->dataRequired)
        answerPending();
    if (m_in.empty())
        return {UsbStatus::Timeout, 0};
    InTransfer& transfer = m_in.front();
    const size_t left = transfer.bytes.size() - transfer.offset;
    // The transfer filled its last packet and so did the read that took it; the zero-length packet
    // left over is this read's whole result.
    if (left == 0) {
        m_in.pop_front();
        ++m_zlpSent;
        return {UsbStatus::Ok, 0};
    }
    // With 512-byte packets and 1000 bytes left, a buffer of 600 would end inside the second
    // packet and fails, while 512 or 1000 are fine.
    if (buffer.size() < left && buffer.size() % packet != 0) {
        ++m_protocolErrors;
        return {UsbStatus::Error, 0};
    }
    size_t count = std::min(buffer.size(), left);
    // Whole packets before the limit still arrive: with 512-byte packets and a limit of 1300, a
    // read of 4096 gets 1024 bytes together with NoDevice. Smaller reads lower the limit until one
    // reaches it.
    if (m_unplugAfter && count >= *m_unplugAfter) {
        count = *m_unplugAfter / packet * packet;
        std::memcpy(buffer.data(), transfer.bytes.data() + transfer.offset, count);
        m_gone = true;
        return {UsbStatus::NoDevice, count};
    }
    if (m_unplugAfter)
        *m_unplugAfter -= count;
    std::memcpy(buffer.data(), transfer.bytes.data() + transfer.offset, count);
    transfer.offset += count;
    // Rounded up, so that a short last packet counts: 1000 bytes in 512-byte packets are 2.
    // Zero-length packets have their own counter.
    m_packetsSent += (count + packet - 1) / packet;
    ++m_bulkInReads;
    if (transfer.offset == transfer.bytes.size()) {
        // With 512-byte packets, a 1000-byte transfer ends with its short packet. One of 1024
        // bytes ends within a 4096-byte read, but after a 1024-byte read it stays queued, to give
        // an empty read next.
        if (transfer.bytes.size() % packet != 0) {
            m_in.pop_front();  // its short last packet ended it
        } else if (buffer.size() > count) {
            m_in.pop_front();  // the zero-length packet after it ended this read
            ++m_zlpSent;
        }  // else the buffer is full and the zero-length packet waits for the next read
    }
    return {UsbStatus::Ok, count};
}

UsbTransfer FakeCamera::interruptIn(uint8_t endpoint, std::span<uint8_t> buffer) {
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return {UsbStatus::NoDevice, 0};
    if (endpoint != kFakeInterruptIn || buffer.size() % m_setup.interruptPacketSize != 0) {
        ++m_protocolErrors;
        return {UsbStatus::Error, 0};
    }
    if (m_events.empty())
        return {UsbStatus::Timeout, 0};
    // An event longer than the read goes on in the next read, as a device's next packets do.
    std::vector<uint8_t>& event = m_events.front();
    // A 16-byte event read with an 8-byte buffer comes in two reads of 8.
    const size_t count = std::min(event.size(), buffer.size());
    std::memcpy(buffer.data(), event.data(), count);
    if (count == event.size())
        m_events.pop_front();
    else
        event.erase(event.begin(), event.begin() + static_cast<std::ptrdiff_t>(count));
    return {UsbStatus::Ok, count};
}

// Clears what belongs to the transaction under way. Queued events, the session and a halted
// endpoint stay as they are.
void FakeCamera::dropTransaction() {
    m_in.clear();
    m_outTransfer.clear();
    m_pending.reset();
    m_lateLeftMs = 0;
}

// The still-image class requests: a device reset ends the transaction and the session, a cancel
// ends the transaction, and the device status lists the halted bulk-in pipe.
UsbTransfer FakeCamera::control(uint8_t requestType, uint8_t request, std::span<uint8_t> data, unsigned timeoutMs) {
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return {UsbStatus::NoDevice, 0};
    // Recorded before the timeout check, so requests that time out are listed too.
    m_classRequests.push_back(request);
    m_classRequestTimes.push_back(std::chrono::steady_clock::now());
    if (timeoutMs < m_classRequestLateMs)
        return {UsbStatus::Timeout, 0};
    if (requestType == 0x21 && request == 0x66) {
        dropTransaction();
        m_sessionOpen = false;
        // The exchange clears the setting, so a second reset does not make the camera busy again.
        m_busyLeft = std::exchange(m_busyAfterReset, 0);
        return {UsbStatus::Ok, 0};
    }
    if (requestType == 0x21 && request == 0x64) {
        // CancelRequest: the cancellation code, then the id of the transaction it ends.
        if (data.size() != 6 || data[0] != 0x01 || data[1] != 0x40 ||
            (uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 24) !=
                m_lastTransactionId)
            ++m_protocolErrors;
        // The transaction goes even when the id was wrong. The session and the last id stay, so
        // the next command takes the following id.
        dropTransaction();
        return {UsbStatus::Ok, 0};
    }
    if (requestType == 0xA1 && request == 0x67) {
        // The request that lowers the count still reports busy: after busyAfterReset(2), two
        // status requests say busy and the third says Ok.
        const bool busy = m_busyLeft > 0;
        m_busyLeft -= busy;
        WireBytes status;
        // The first field is the length of the status: 2 bytes of length and 2 of code, and 4 more
        // for the halted endpoint when there is one.
        status.u16(m_inHalted ? 8 : 4).u16(busy ? kDeviceBusy : kOk);
        if (m_inHalted)
            status.u32(kFakeBulkIn);
        const size_t count = std::min(data.size(), status.bytes().size());
        std::memcpy(data.data(), status.bytes().data(), count);
        return {UsbStatus::Ok, count};
    }
    ++m_protocolErrors;
    return {UsbStatus::Stall, 0};
}

UsbStatus FakeCamera::clearHalt(uint8_t endpoint) {
    std::lock_guard lock(m_mutex);
    if (m_gone)
        return UsbStatus::NoDevice;
    // Any endpoint is recorded, but only bulk-in can be halted here. The command that stalled is
    // not answered afterwards; the host has to send it again.
    m_clearedHalts.push_back(endpoint);
    if (endpoint == kFakeBulkIn)
        m_inHalted = false;
    return UsbStatus::Ok;
}

// Unplugged cameras stay in the list; listDevices is what leaves them out.
std::vector<std::shared_ptr<FakeCamera>> FakeUsbBus::cameras() const {
    std::lock_guard lock(m_mutex);
    return m_cameras;
}

std::shared_ptr<FakeCamera> FakeUsbBus::plug(FakeCameraSetup setup) {
    auto camera = std::make_shared<FakeCamera>(std::move(setup));
    std::lock_guard lock(m_mutex);
    m_cameras.push_back(camera);
    return camera;
}

void FakeUsbBus::plugOther(UsbDeviceDescriptor device) {
    std::lock_guard lock(m_mutex);
    m_others.push_back(std::move(device));
}

void FakeUsbBus::failListing(bool failing) {
    std::lock_guard lock(m_mutex);
    m_failing = failing;
}

int FakeUsbBus::listings() const {
    std::lock_guard lock(m_mutex);
    return m_listings;
}

int FakeUsbBus::listingsOnMainThread() const {
    std::lock_guard lock(m_mutex);
    return m_listingsOnMainThread;
}

std::optional<std::vector<UsbDeviceDescriptor>> FakeUsbBus::listDevices() {
    std::lock_guard lock(m_mutex);
    // Counted before the failure check, so failed listings are included.
    ++m_listings;
    m_listingsOnMainThread += onMainThread();
    if (m_failing)
        return std::nullopt;
    std::vector<UsbDeviceDescriptor> devices = m_others;
    // gone() takes the camera's mutex while the bus's is held. Camera code does not take the bus's
    // mutex, so the two cannot deadlock.
    for (const auto& camera : m_cameras)
        if (!camera->gone())
            devices.push_back(camera->descriptor());
    return devices;
}

std::unique_ptr<UsbDeviceHandle> FakeUsbBus::open(const UsbDeviceDescriptor& device, UsbStatus& status) {
    std::lock_guard lock(m_mutex);
    // The result when no camera matches. A match that cannot be opened leaves its own status here,
    // and the search goes on, so a camera plugged later at the same path and address is still
    // found after one that is gone.
    status = UsbStatus::NoDevice;
    for (const auto& camera : m_cameras) {
        if (camera->setup().path != device.path || camera->setup().address != device.address)
            continue;
        status = camera->open();
        if (status == UsbStatus::Ok)
            return std::make_unique<FakeHandle>(camera);
    }
    return nullptr;
}

}  // namespace qz::test
