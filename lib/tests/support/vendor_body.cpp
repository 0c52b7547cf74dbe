// The vendor-body base: the order in which a command is answered (busy, garbage, handler,
// property store, built-in), the cut applied to whatever data phase came out, and the payloads of
// the standard property operations, written by hand.
#include "support/vendor_body.h"

#include <algorithm>

#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_value.h"

namespace qz::test {

namespace {

// The byte width of an integer data type; 0 for any other type.
size_t valueWidth(uint16_t dataType) {
    switch (dataType) {
        case PtpDataType::INT8:
        case PtpDataType::UINT8: return 1;
        case PtpDataType::INT16:
        case PtpDataType::UINT16: return 2;
        case PtpDataType::INT32:
        case PtpDataType::UINT32: return 4;
        case PtpDataType::INT64:
        case PtpDataType::UINT64: return 8;
        default: return 0;
    }
}

bool isSigned(uint16_t dataType) {
    return dataType == PtpDataType::INT8 || dataType == PtpDataType::INT16 || dataType == PtpDataType::INT32 ||
           dataType == PtpDataType::INT64;
}

// Keeps the order the setup gave its codes and lists none twice, for instance when a handler is
// registered for an operation the setup already names.
void appendMissing(std::vector<uint16_t>& codes, uint16_t code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end())
        codes.push_back(code);
}

}  // namespace

// An enumeration wins over a range when both are set. Steps count from the minimum, not from zero:
// with minimum 10, maximum 50 and step 20, the value 30 passes, while 20 fails because (20 - 10) %
// 20 is 10. A step of zero or below lifts the step rule, which also keeps the modulo from dividing
// by zero.
bool BodyProperty::accepts(int64_t value) const {
    if (!allowed.empty())
        return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
    if (range)
        return value >= range->minimum && value <= range->maximum &&
               (range->step <= 0 || (value - range->minimum) % range->step == 0);
    return true;
}

// Narrowing keeps the low bits of the two's complement form, so -2 as an INT16 goes out as 0xFFFE.
// A value too large for its type loses its upper bits without an error, so the caller must keep it
// in range.
WireBytes& writeBodyValue(WireBytes& bytes, uint16_t dataType, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    switch (valueWidth(dataType)) {
        case 1: return bytes.u8(static_cast<uint8_t>(bits));
        case 2: return bytes.u16(static_cast<uint16_t>(bits));
        case 4: return bytes.u32(static_cast<uint32_t>(bits));
        case 8: return bytes.u64(bits);
        default: return bytes;
    }
}

std::optional<int64_t> readBodyValue(uint16_t dataType, const std::vector<uint8_t>& bytes) {
    const size_t width = valueWidth(dataType);
    // Bytes beyond the width are ignored; a type without an integer width gives no value, however
    // many bytes came.
    if (width == 0 || bytes.size() < width)
        return std::nullopt;
    uint64_t bits = 0;
    for (size_t i = 0; i < width; ++i)
        bits |= uint64_t(bytes[i]) << (8 * i);
    // The bytes FE FF read as an INT16 give 0xFFFE; bit 15 is set, so the bits from 16 up are
    // filled and the result is -2. An 8-byte value already fills the word and must skip this,
    // since shifting by 64 is undefined.
    if (isSigned(dataType) && width < 8 && (bits >> (8 * width - 1)) & 1)
        bits |= ~uint64_t(0) << (8 * width);  // sign-extend
    return static_cast<int64_t>(bits);
}

// A data type that is neither a text nor one of the integer types yields an empty payload, because
// writeBodyValue adds nothing for it.
std::vector<uint8_t> bodyPropValue(const BodyProperty& property) {
    WireBytes bytes;
    if (property.dataType == PtpDataType::STR)
        return bytes.str(property.text);
    return writeBodyValue(bytes, property.dataType, property.current);
}

std::vector<uint8_t> bodyPropDesc(const BodyProperty& property) {
    WireBytes bytes;
    bytes.u16(property.code).u16(property.dataType).u8(property.writable ? 1 : 0);
    // The enumeration and range hold integers, so a text leaves both out and ends with form flag
    // 0.
    if (property.dataType == PtpDataType::STR) {
        bytes.str(u"").str(property.text).u8(0);
        return bytes;
    }
    writeBodyValue(bytes, property.dataType, property.factoryDefault);
    writeBodyValue(bytes, property.dataType, property.current);
    // The form flag tells the reader what follows: 2 for a 16-bit count and that many values, 1
    // for minimum, maximum and step. Three UINT16 choices therefore take 1 + 2 + 6 = 9 bytes, and
    // a UINT16 range takes 1 + 6 = 7.
    if (!property.allowed.empty()) {
        bytes.u8(2).u16(static_cast<uint16_t>(property.allowed.size()));
        for (int64_t value : property.allowed)
            writeBodyValue(bytes, property.dataType, value);
    } else if (property.range) {
        bytes.u8(1);
        writeBodyValue(bytes, property.dataType, property.range->minimum);
        writeBodyValue(bytes, property.dataType, property.range->maximum);
        writeBodyValue(bytes, property.dataType, property.range->step);
    } else {
        bytes.u8(0);
    }
    return bytes;
}

std::u16string bodyText(std::string_view text) {
    std::u16string units;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, and the mask strips its length
        // bits. For C3 A9, extra is 1, the lead leaves 3, and 3 << 6 | 0x29 makes U+00E9. A
        // continuation byte with no lead passes through as a unit of its own.
        const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t c = extra ? byte & (0x3F >> extra) : byte;
        // The bound on i + k stops a sequence cut off at the end of the text from reading past it;
        // the bits gathered so far become the character.
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += 1 + extra;
        // A character beyond 16 bits needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += char16_t(c);
        }
    }
    return units;
}

// Before plug only the constructing thread touches the body.
std::unique_lock<std::recursive_mutex> VendorBody::stateLock() const {
    return m_camera ? m_camera->lock() : std::unique_lock<std::recursive_mutex>();
}

VendorBody::VendorBody(FakeCameraSetup setup) : m_setup(std::move(setup)) {}

VendorBody::~VendorBody() {
    // The responder captures this, and the camera is shared, so it may outlive the body; clearing
    // the responder keeps it from calling into a destroyed object.
    if (m_camera)
        m_camera->setResponder(nullptr);
}

std::shared_ptr<FakeCamera> VendorBody::plug(FakeUsbBus& bus) {
    // The operation and property lists are gathered once, into a copy. A handler added after this
    // still answers its code, but the lists handed to the bus no longer change.
    FakeCameraSetup setup = m_setup;
    for (const auto& [code, handler] : m_handlers)
        appendMissing(setup.extraOperations, code);
    for (const auto& [code, property] : m_properties)
        appendMissing(setup.properties, code);
    if (!m_properties.empty() && m_standardProperties)
        for (uint16_t code : {PtpOperation::GET_DEVICE_PROP_DESC, PtpOperation::GET_DEVICE_PROP_VALUE})
            appendMissing(setup.extraOperations, code);
    m_camera = bus.plug(std::move(setup));
    // The responder returns a filled optional for every command, so the camera's built-in answers
    // are reached through standard() and not by the responder declining.
    m_camera->setResponder([this](const FakeCommand& command) { return std::optional(answer(command)); });
    return m_camera;
}

void VendorBody::on(uint16_t operation, Handler handler) {
    const auto lock = stateLock();
    m_handlers[operation] = std::move(handler);
}

void VendorBody::addProperty(BodyProperty property) {
    const auto lock = stateLock();
    m_properties[property.code] = std::move(property);
}

// Hands out a copy, so the caller can read it after the lock is released while the camera goes on
// answering.
std::optional<BodyProperty> VendorBody::property(uint16_t code) const {
    const auto lock = stateLock();
    const auto found = m_properties.find(code);
    return found == m_properties.end() ? std::nullopt : std::optional(found->second);
}

// Bypasses the writable flag and the accepts check that a SetDevicePropValue from the host must
// pass, so a test can move even a read-only property. It queues no event, and a code the store
// does not hold is ignored.
void VendorBody::setCurrent(uint16_t code, int64_t value) {
    const auto lock = stateLock();
    if (const auto found = m_properties.find(code); found != m_properties.end())
        found->second.current = value;
}

int64_t VendorBody::current(uint16_t code) const {
    const auto lock = stateLock();
    const auto found = m_properties.find(code);
    return found == m_properties.end() ? 0 : found->second.current;
}

void VendorBody::answerStandardProperties(bool answer) {
    const auto lock = stateLock();
    m_standardProperties = answer;
}

// The body must be plugged first, since the storage and the file live in the camera. The list of
// storages made keeps a second file for the same id from adding that storage again.
uint32_t VendorBody::addObject(FakeCardFile file, uint32_t parentHandle, uint32_t storageId) {
    const auto lock = stateLock();
    if (std::find(m_storagesMade.begin(), m_storagesMade.end(), storageId) == m_storagesMade.end()) {
        m_storagesMade.push_back(storageId);
        m_camera->addStorage(storageId);
    }
    return m_camera->addFile(storageId, parentHandle, std::move(file));
}

uint32_t VendorBody::addBufferObject(FakeCardFile file) { return m_camera->addBufferFile(std::move(file)); }

void VendorBody::queueEvent(uint16_t code, const std::vector<uint32_t>& params, uint32_t transactionId) {
    m_camera->queueEvent(fakeEventContainer(code, transactionId, params));
}

void VendorBody::setVendorMode(uint32_t mode) {
    const auto lock = stateLock();
    m_vendorMode = mode;
}

uint32_t VendorBody::vendorMode() const {
    const auto lock = stateLock();
    return m_vendorMode;
}

int VendorBody::sessionsOpened() const {
    const auto lock = stateLock();
    return m_sessionsOpened;
}

// Setting the knob again for the same code replaces both the bytes and the remaining count; the
// two do not add up.
void VendorBody::answerWith(uint16_t code, std::vector<uint8_t> payload, int times) {
    const auto lock = stateLock();
    m_garbage[code] = Knob{times, std::move(payload), 0};
}

void VendorBody::cutDataPhase(uint16_t code, size_t bytes, int times) {
    const auto lock = stateLock();
    m_cuts[code] = Knob{times, {}, bytes};
}

void VendorBody::answerBusy(uint16_t code, int times) {
    const auto lock = stateLock();
    m_busy[code] = Knob{times, {}, 0};
}

std::vector<FakeCommand> VendorBody::commands() const {
    const auto lock = stateLock();
    return m_commands;
}

std::vector<FakeCommand> VendorBody::commandsOf(uint16_t code) const {
    const auto lock = stateLock();
    std::vector<FakeCommand> found;
    std::copy_if(m_commands.begin(), m_commands.end(), std::back_inserter(found),
                 [&](const FakeCommand& command) { return command.code == code; });
    return found;
}

FakeAnswer VendorBody::ok(std::optional<std::vector<uint8_t>> dataIn, std::vector<uint32_t> params) {
    return FakeAnswer{kBodyOk, std::move(params), std::move(dataIn), {}};
}

// Spends one use and reports whether there was one. With times 2, the first call leaves 1, the
// second erases the entry and the third returns false. The copy into taken has to come before the
// erase, which destroys the entry.
bool VendorBody::takeKnob(std::map<uint16_t, Knob>& knobs, uint16_t code, Knob* taken) {
    const auto found = knobs.find(code);
    if (found == knobs.end() || found->second.times <= 0)
        return false;
    if (taken)
        *taken = found->second;
    if (--found->second.times == 0)
        knobs.erase(found);
    return true;
}

// Called by the camera under its lock.
void VendorBody::answerBusyFor(uint16_t code, std::chrono::steady_clock::duration span) {
    const auto lock = stateLock();
    m_busyUntil[code] = std::chrono::steady_clock::now() + span;
}

void VendorBody::watch(std::function<void(const FakeCommand&)> watcher) {
    const auto lock = stateLock();
    m_watcher = std::move(watcher);
}

// Takes no lock of its own, because the camera already holds it when it calls the responder. The
// recording comes first, so commands() also shows the commands that end in DeviceBusy or a garbage
// payload.
FakeAnswer VendorBody::answer(const FakeCommand& command) {
    m_commands.push_back(command);
    if (m_watcher)
        m_watcher(command);
    // A timed refusal returns before the counted knobs and the session handling: it uses up no
    // count, and an OpenSession refused here leaves the vendor mode and the session count as they
    // were.
    if (const auto busy = m_busyUntil.find(command.code);
        busy != m_busyUntil.end() && std::chrono::steady_clock::now() < busy->second)
        return fail(kBodyDeviceBusy);
    if (command.code == PtpOperation::OPEN_SESSION) {
        m_vendorMode = 0;  // a new session ends whatever mode the last one set
        ++m_sessionsOpened;
    }
    if (takeKnob(m_busy, command.code))
        return fail(kBodyDeviceBusy);
    Knob knob;
    // This returns before the cut below, so these bytes go out whole and a pending cut for the
    // same code keeps its count.
    if (takeKnob(m_garbage, command.code, &knob))
        return ok(std::move(knob.payload));
    FakeAnswer reply;
    if (const auto handler = m_handlers.find(command.code); handler != m_handlers.end())
        reply = handler->second(command);
    else if (auto property = answerProperty(command))
        reply = std::move(*property);
    else
        reply = standard(command);
    // A reply without a data phase does not use up a cut, but one already short enough does. Cut
    // to 10 bytes, a 100-byte reply shrinks to 10, while a 6-byte reply stays as it is and still
    // spends one use.
    if (reply.dataIn && takeKnob(m_cuts, command.code, &knob) && reply.dataIn->size() > knob.bytes)
        reply.dataIn->resize(knob.bytes);
    return reply;
}

// GetDevicePropDesc, GetDevicePropValue and SetDevicePropValue over the store; no value for any
// other command or when the store is not answering.
std::optional<FakeAnswer> VendorBody::answerProperty(const FakeCommand& command) {
    const bool propertyOperation = command.code == PtpOperation::GET_DEVICE_PROP_DESC ||
                                   command.code == PtpOperation::GET_DEVICE_PROP_VALUE ||
                                   command.code == PtpOperation::SET_DEVICE_PROP_VALUE;
    // An empty store steps aside, so the camera's built-in answers apply to the property
    // operations too.
    if (!m_standardProperties || !propertyOperation || m_properties.empty())
        return std::nullopt;
    const auto found = m_properties.find(static_cast<uint16_t>(command.param(0)));
    // Once the store holds any property it speaks for all codes; an unknown one is refused here
    // and does not fall through to the built-in answer.
    if (found == m_properties.end())
        return fail(kBodyPropNotSupported);
    BodyProperty& property = found->second;
    if (command.code == PtpOperation::GET_DEVICE_PROP_DESC)
        return ok(bodyPropDesc(property));
    if (command.code == PtpOperation::GET_DEVICE_PROP_VALUE)
        return ok(bodyPropValue(property));
    if (!property.writable)
        return fail(kBodyAccessDenied);
    if (property.dataType == PtpDataType::STR)
        return fail(kBodyInvalidPropValue);  // texts are read-only here
    // Too few bytes and a data type with no integer width both give no value, and are refused like
    // a value outside the form. The store changes after the last check, so a refused set leaves
    // the current value alone.
    const std::optional<int64_t> value = readBodyValue(property.dataType, command.dataOut);
    if (!value || !property.accepts(*value))
        return fail(kBodyInvalidPropValue);
    property.current = *value;
    return ok();
}

}  // namespace qz::test
