// The simulated Canon body: one handler per Canon operation, answering from the body's state with
// records laid out by hand. Operation codes and record layouts are written out here rather than
// taken from the core, so that a wrong code or layout in the core shows as a refused command.
#include "support/canon_body.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "ptp/qzptp_operations.h"
#include "support/temp_dir.h"

namespace qz::test {

namespace {

// Plays a Canon camera by answering PTP commands from state held in memory. The constructor
// registers a handler for each operation; property changes, shots and waiting transfers append
// finished records to m_queue, which getEvent empties into one reply when the event mode is 1. A
// shot goes either to the card or to m_transfers, where the host reads it in chunks through
// bufferedObject until endTransfer drops it. The methods that tests call take stateLock, while the
// private queue helpers do not take it themselves.
constexpr uint16_t kDeviceInfoEx = 0x9108, kRequestProp = 0x9127;
constexpr uint32_t kPropDestination = 0xD11C, kPropImageFormat = 0xD120, kPropSerial = 0xD1AF;
constexpr uint32_t kRecordPropValue = 0xC189, kRecordAllowed = 0xC18A, kRecordState = 0xC18B,
                   kRecordObjectAdded = 0xC1A7;
constexpr uint16_t kFormatJpeg = 0x3801, kFormatHeif = 0xB10B;

// Reads a little-endian value without a bounds check, so callers must first make sure that four
// bytes remain.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

std::vector<uint8_t> testFile(const char* name, size_t fallbackSize) {
#ifdef QZ_TEST_DATA_DIR
    // A missing or empty sample file falls through to the generated bytes, so the tests run
    // without the data directory.
    const std::string text = readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / name);
    if (!text.empty())
        return std::vector<uint8_t>(text.begin(), text.end());
#else
    (void)name;
#endif
    return fakeObjectBytes(7, fallbackSize);
}

// The outputs of an image-format value the host sent; none when its layout does not hold.
std::optional<std::vector<CanonBodyOutput>> outputsFrom(const std::vector<uint8_t>& bytes, size_t at) {
    if (bytes.size() < at + 4)
        return std::nullopt;
    const uint32_t count = u32At(bytes, at);
    // The length must match exactly: from offset 8, one output makes 8 + 4 + 16 = 28 bytes and two
    // make 44.
    if (count > 2 || bytes.size() != at + 4 + 16 * size_t(count))
        return std::nullopt;
    std::vector<CanonBodyOutput> outputs;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t block = at + 4 + 16 * size_t(i);
        // Each block opens with its own length, which counts that field too.
        if (u32At(bytes, block) != 16)
            return std::nullopt;
        outputs.push_back({u32At(bytes, block + 4), u32At(bytes, block + 8), u32At(bytes, block + 12)});
    }
    return outputs;
}

}  // namespace

// The match patterns fit the vendor extension and model that the constructor sets; changing either
// side alone would stop the layer from applying.
std::string canonBodyProfileLayer() {
    return "name = \"canon-test-body\"\n"
           "extends = \"canon\"\n"
           "match = { vendorExtensionId = 0x0B, models = [\"Canon EOS Test*\"] }\n"
           "[[property]]\n"
           "code = 0xD11C\n"
           "name = \"CaptureDestination\"\n"
           "dataType = 0x0006\n"
           "writable = true\n"
           "values = [\n"
           "  { value = 0x10, label = \"Card\", storageMode = \"card\" },\n"
           "  { value = 0x20, label = \"Computer\", storageMode = \"host\" },\n"
           "  { value = 0x30, label = \"Both\", storageMode = \"both\" },\n"
           "]\n";
}

// The size field counts the 8-byte header as well, so a payload of 16 bytes gives a record that
// says 24.
std::vector<uint8_t> canonRecord(uint32_t code, const std::vector<uint8_t>& payload) {
    return WireBytes().u32(uint32_t(8 + payload.size())).u32(code).raw(payload);
}

// The count is passed apart from the outputs, so a test can write one that disagrees with the
// blocks that follow.
std::vector<uint8_t> canonImageFormatBytes(const std::vector<CanonBodyOutput>& outputs, uint32_t count) {
    WireBytes bytes;
    bytes.u32(count);
    for (const CanonBodyOutput& output : outputs)
        bytes.u32(16).u32(output.type).u32(output.size).u32(output.compression);
    return bytes;
}

CanonBody::CanonBody(uint16_t rawFormat, bool listRawFormat)
    : VendorBody([] {
          // The base class is constructed before any member, so its setup is made by a lambda
          // called on the spot.
          FakeCameraSetup setup;
          setup.manufacturer = "Canon Inc.";
          setup.model = "Canon EOS Test R";
          setup.serial = "";
          setup.vendorId = kCanonVendorId;
          setup.productId = 0x32F4;
          setup.vendorExtensionId = 0x0B;
          return setup;
      }()),
      m_rawFormat(rawFormat),
      m_listRawFormat(listRawFormat),
      m_raw(testFile("raw-canon.cr2", 6000)),
      m_jpeg(testFile("canon.jpg", 8000)),
      m_imageFormat({{6, 0, 4}, {1, 0, 3}}) {
    on(PtpOperation::GET_DEVICE_INFO, [this](const FakeCommand& c) {
        FakeAnswer reply = standard(c);
        if (!reply.dataIn)
            return reply;
        // The standard reply is parsed, changed and written again, so everything but the image
        // formats stays as the base class gave it. A reply that does not parse goes out as it was.
        PtpBuffer::Reader reader(*reply.dataIn);
        std::optional<PtpDeviceInfo> info = ptpParseDeviceInfo(reader);
        if (info) {
            info->imageFormats = {kFormatJpeg};
            if (m_listRawFormat)
                info->imageFormats.push_back(m_rawFormat);
            reply.dataIn = written([&](PtpBuffer::Writer& w) { writeDeviceInfo(*info, w); });
        }
        return reply;
    });
    on(PtpOperation::OPEN_SESSION, [this](const FakeCommand& c) {
        FakeAnswer reply = standard(c);
        // A new session starts without events; what still waits in memory is reported again.
        m_eventMode = 0;
        m_queue.clear();
        // Clearing the queue dropped the old transfer records, so they are made again from
        // m_transfers; they wait until the host turns events on.
        for (const auto& [handle, transfer] : m_transfers)
            queueTransfer(handle, transfer);
        return reply;
    });
    on(kDeviceInfoEx, [](const FakeCommand&) {
        return ok(WireBytes().u32(0x2C).u32(2).u32(0xC189).u32(0xC1A9).u32(1).u32(0xD11C).u32(0).bytes());
    });
    on(kCanonSetRemoteMode, [this](const FakeCommand& c) {
        setVendorMode(c.param(0));
        return ok();
    });
    on(kCanonSetEventMode, [this](const FakeCommand& c) {
        m_eventMode = c.param(0);
        if (m_eventMode == 1) {  // the body tells its settings when events start
            queueProperty(kPropDestination);
            queueProperty(kPropImageFormat);
            queueAllowedFormats();
        }
        return ok();
    });
    on(kRequestProp, [this](const FakeCommand& c) {
        // Queues the value whatever the event mode, and a property that queueProperty does not
        // know is still answered with ok but yields no record.
        queueProperty(c.param(0));
        return ok();
    });
    on(kCanonPCHDDCapacity, [](const FakeCommand& c) { return c.params.size() == 3 ? ok() : fail(kBodyGeneralError); });
    on(kCanonSetPropEx, [this](const FakeCommand& c) { return setPropertyEx(c); });
    on(kCanonGetEvent, [this](const FakeCommand&) { return getEvent(); });
    on(kCanonReleaseOn, [this](const FakeCommand& c) { return releaseOn(c); });
    on(kCanonReleaseOff, [](const FakeCommand& c) {
        return c.param(0) == 1 || c.param(0) == 2 ? ok() : fail(kBodyGeneralError);
    });
    on(kCanonBufferedObject, [this](const FakeCommand& c) {
        // The form with four or more parameters is checked here, phase included; shorter ones get
        // the base class's answer.
        FakeAnswer reply = c.params.size() >= 4 ? bufferedObject(c) : standard(c);
        if (m_objectEnd && reply.dataIn) {
            const size_t offset = c.param(1);
            // Cuts the data short at a fixed position in the object. With the end at 1000, a chunk
            // of 300 from 900 keeps 100 bytes, and one from 1000 on is empty, while the reply's
            // length parameter still gives the full chunk.
            reply.dataIn->resize(std::min(reply.dataIn->size(), offset < *m_objectEnd ? *m_objectEnd - offset : 0));
        }
        return reply;
    });
    // Completing and cancelling share one handler, so both release the object.
    on(kCanonTransferComplete, [this](const FakeCommand& c) { return endTransfer(c); });
    on(kCanonCancelTransfer, [this](const FakeCommand& c) { return endTransfer(c); });
}

// Affects later shots only, since each shot copies the bytes into its own file.
void CanonBody::setPictures(std::vector<uint8_t> raw, std::vector<uint8_t> jpeg) {
    const auto lock = stateLock();
    m_raw = std::move(raw);
    m_jpeg = std::move(jpeg);
}

void CanonBody::setImageFormat(std::vector<CanonBodyOutput> outputs) {
    const auto lock = stateLock();
    m_imageFormat = std::move(outputs);
    // Acts like a change made on the camera, which a host with events on hears about.
    if (m_eventMode == 1)
        queueProperty(kPropImageFormat);
}

std::vector<CanonBodyOutput> CanonBody::imageFormat() const {
    const auto lock = stateLock();
    return m_imageFormat;
}

// Takes effect in the record queued when the host next sets event mode 1; nothing is announced
// here.
void CanonBody::setAllowedFormats(std::vector<std::vector<CanonBodyOutput>> formats) {
    const auto lock = stateLock();
    m_allowed = std::move(formats);
}

// Queues no event, unlike setImageFormat, so the host learns of it only by asking for the property
// or starting events again.
void CanonBody::setDestination(uint32_t destination) {
    const auto lock = stateLock();
    m_destination = destination;
}

uint32_t CanonBody::destination() const {
    const auto lock = stateLock();
    return m_destination;
}

void CanonBody::setSerial(std::string serial) {
    const auto lock = stateLock();
    m_serial = std::move(serial);
}

uint32_t CanonBody::eventMode() const {
    const auto lock = stateLock();
    return m_eventMode;
}

// Queued even while events are off; the record then waits for mode 1, unless a new session clears
// it first.
void CanonBody::queueRecord(uint32_t code, const std::vector<uint8_t>& payload) {
    const auto lock = stateLock();
    m_queue.push_back(canonRecord(code, payload));
}

uint32_t CanonBody::addTransfer(FakeCardFile file) {
    const auto lock = stateLock();
    // Copies the format, size and bytes before the file is moved away on the next line.
    Transfer transfer{file.objectFormat, uint32_t(file.bytes.size()), file.bytes};
    const uint32_t handle = addBufferObject(std::move(file));
    // With events off nothing is queued here, and the next OPEN_SESSION makes the record from
    // m_transfers.
    if (m_eventMode == 1)
        queueTransfer(handle, transfer);
    m_transfers[handle] = std::move(transfer);
    return handle;
}

std::vector<uint32_t> CanonBody::pendingTransfers() const {
    const auto lock = stateLock();
    std::vector<uint32_t> handles;
    for (const auto& [handle, transfer] : m_transfers)
        handles.push_back(handle);
    return handles;
}

// Good for one half press: releaseOn takes the code out as it answers.
void CanonBody::refuseHalfPress(uint16_t code) {
    const auto lock = stateLock();
    m_refuseHalf = code;
}

// Also used once, but a refused half press leaves it for the next one that goes through.
void CanonBody::halfPressStatus(uint32_t status) {
    const auto lock = stateLock();
    m_halfStatus = status;
}

void CanonBody::refuseFullPress(uint16_t code) {
    const auto lock = stateLock();
    m_refuseFull = code;
}

void CanonBody::endlessEvents(bool endless) {
    const auto lock = stateLock();
    m_endless = endless;
}

void CanonBody::endObjectsAt(std::optional<size_t> bytes) {
    const auto lock = stateLock();
    m_objectEnd = bytes;
}

// The object-added code also decides the record's layout in shoot, not just its label.
void CanonBody::reportWith(uint32_t transferCode, uint32_t objectAddedCode) {
    const auto lock = stateLock();
    m_transferCode = transferCode;
    m_objectAddedCode = objectAddedCode;
}

int CanonBody::shots() const {
    const auto lock = stateLock();
    return m_shots;
}

// Holds one handle for each output, not for each shot, so a shot in raw and JPEG adds two.
std::vector<uint32_t> CanonBody::shotHandles() const {
    const auto lock = stateLock();
    return m_shotHandles;
}

void CanonBody::queueTransfer(uint32_t handle, const Transfer& transfer) {
    m_queue.push_back(canonRecord(m_transferCode,
                                  WireBytes().u32(handle).u16(transfer.format).u16(0).u32(0).u32(transfer.size)));
}

void CanonBody::queueProperty(uint32_t property) {
    WireBytes payload;
    payload.u32(property);
    if (property == kPropDestination) {
        payload.u32(m_destination);
    } else if (property == kPropImageFormat) {
        payload.raw(canonImageFormatBytes(m_imageFormat, uint32_t(m_imageFormat.size())));
    } else if (property == kPropSerial) {
        payload.raw(std::vector<uint8_t>(m_serial.begin(), m_serial.end())).u8(0);
    } else {
        // Leaves before the push, so an unknown property puts no half-made record in the queue.
        return;
    }
    m_queue.push_back(canonRecord(kRecordPropValue, payload));
}

void CanonBody::queueAllowedFormats() {
    if (m_allowed.empty())
        return;
    WireBytes payload;
    // The third field counts the format lists; each list then carries its own output count.
    payload.u32(kPropImageFormat).u32(0).u32(uint32_t(m_allowed.size()));
    for (const std::vector<CanonBodyOutput>& outputs : m_allowed)
        payload.raw(canonImageFormatBytes(outputs, uint32_t(outputs.size())));
    m_queue.push_back(canonRecord(kRecordAllowed, payload));
}

FakeAnswer CanonBody::getEvent() {
    WireBytes payload;
    if (m_eventMode == 1) {
        // Adds one record whenever the queue is empty, so a host that reads until nothing is left
        // never gets there.
        if (m_endless && m_queue.empty())
            m_queue.push_back(canonRecord(kRecordState, WireBytes().u32(1)));
        // Outside mode 1 the queue is left untouched and the reply holds the terminator alone.
        for (const std::vector<uint8_t>& record : m_queue)
            payload.raw(record);
        m_queue.clear();
    }
    // A record of size 8 with code 0 ends the list, also when there is nothing else to report.
    payload.u32(8).u32(0);
    return ok(payload.bytes());
}

FakeAnswer CanonBody::setPropertyEx(const FakeCommand& command) {
    const std::vector<uint8_t>& data = command.dataOut;
    // The data is size, property, value. The size must equal the bytes received, and the check for
    // 8 comes first because the two reads need them.
    if (data.size() < 8 || u32At(data, 0) != data.size())
        return fail(kBodyGeneralError);
    const uint32_t property = u32At(data, 4);
    if (property == kPropDestination) {
        if (data.size() != 12)
            return fail(kBodyInvalidPropValue);
        m_destination = u32At(data, 8);
    } else if (property == kPropImageFormat) {
        std::optional<std::vector<CanonBodyOutput>> outputs = outputsFrom(data, 8);
        // The host has to ask for at least one output, whereas setImageFormat accepts an empty
        // list.
        if (!outputs || outputs->empty())
            return fail(kBodyInvalidPropValue);
        m_imageFormat = std::move(*outputs);
    } else {
        return fail(kBodyPropNotSupported);
    }
    // The accepted value is echoed as an event, so the host sees its own change confirmed.
    if (m_eventMode == 1)
        queueProperty(property);
    return ok();
}

FakeAnswer CanonBody::releaseOn(const FakeCommand& command) {
    // Neither press works until the host has set remote mode 1.
    if (vendorMode() != 1 || command.params.size() != 2)
        return fail(kBodyGeneralError);
    if (command.param(0) == 1) {
        // The exchange clears the refusal while reading it, so a second half press succeeds.
        if (std::optional<uint16_t> code = std::exchange(m_refuseHalf, std::nullopt))
            return fail(*code);
        return ok(std::nullopt, {std::exchange(m_halfStatus, std::nullopt).value_or(0)});
    }
    if (command.param(0) != 2)
        return fail(kBodyGeneralError);
    // Checked before shoot, so a refused full press makes no file and does not raise the shot
    // count.
    if (std::optional<uint16_t> code = std::exchange(m_refuseFull, std::nullopt))
        return fail(*code);
    // The files exist and their records are queued before the command is answered.
    shoot();
    return ok(std::nullopt, {0});
}

void CanonBody::shoot() {
    ++m_shots;
    char stem[16];
    std::snprintf(stem, sizeof stem, "IMG_%04d", m_shots);
    // One file for each output, all sharing the stem: the starting format of types 6 and 1 makes
    // the first shot IMG_0001 with a raw and a .JPG extension.
    for (const CanonBodyOutput& output : m_imageFormat) {
        const bool raw = output.type == 6;
        FakeCardFile file;
        file.objectFormat = raw ? m_rawFormat : output.type == 8 ? kFormatHeif : kFormatJpeg;
        const char* extension = raw ? (m_rawFormat == 0xB108 ? ".CR3" : ".CR2") : output.type == 8 ? ".HIF" : ".JPG";
        file.name = std::string(stem) + extension;
        // A HEIF output carries the JPEG bytes too; only its format code and extension differ.
        file.bytes = raw ? m_raw : m_jpeg;
        file.captureDate = "20260314T101530";
        uint32_t handle = 0;
        if (m_destination == kCanonBodyHost) {
            handle = addTransfer(std::move(file));
        } else {
            // Format, size and name are copied out because the record needs them after the file
            // has been moved into addObject.
            const uint16_t format = file.objectFormat;
            const uint32_t size = uint32_t(file.bytes.size());
            const std::string name = file.name;
            handle = addObject(std::move(file));
            WireBytes record;
            record.u32(handle).u32(kBodyStorage).u16(format).u16(0).u32(0).u32(0).u32(size).u32(0).u32(0);
            // The fixed fields take 32 bytes; under this code four more follow, so the name starts
            // at 36 in the payload instead of 32.
            if (m_objectAddedCode == kRecordObjectAdded)
                record.u32(0);
            record.raw(std::vector<uint8_t>(name.begin(), name.end())).u8(0);
            // Queued whatever the event mode, unlike the record for a host transfer.
            m_queue.push_back(canonRecord(m_objectAddedCode, record));
        }
        m_shotHandles.push_back(handle);
    }
}

FakeAnswer CanonBody::bufferedObject(const FakeCommand& command) {
    const auto transfer = m_transfers.find(command.param(0));
    if (transfer == m_transfers.end())
        return fail(kBodyInvalidHandle);
    const uint32_t size = transfer->second.size, offset = command.param(1), length = command.param(2);
    // Comparing the length with what remains avoids adding offset and length, which could wrap in
    // 32 bits.
    if (offset >= size || length == 0 || length > size - offset)
        return fail(kBodyGeneralError);
    // The end is tested first, so an object read in one piece is phase 3, not 1. For 2500 bytes in
    // chunks of 1000, the offsets 0, 1000 and 2000 need phases 1, 2 and 3.
    const uint32_t phase = offset + length == size ? 3 : offset == 0 ? 1 : 2;
    if (command.param(3) != phase)
        return fail(kBodyGeneralError);
    const std::vector<uint8_t>& bytes = transfer->second.bytes;
    std::vector<uint8_t> chunk(bytes.begin() + offset, bytes.begin() + offset + length);
    return ok(std::move(chunk), {length});
}

FakeAnswer CanonBody::endTransfer(const FakeCommand& command) {
    const uint32_t handle = command.param(0);
    // Erasing doubles as the lookup, so a handle that is unknown or already ended is refused.
    if (m_transfers.erase(handle) == 0)
        return fail(kBodyInvalidHandle);
    removeObject(handle);  // the body's memory is freed either way
    return ok();
}

}  // namespace qz::test
