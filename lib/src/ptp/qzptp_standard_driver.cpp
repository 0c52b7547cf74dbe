// The standard driver. Every request ends in one finish; a property whose description cannot be
// read is left out of the reading and unsupported for setting. A tick drains a bounded number of
// camera events, so a camera that floods events cannot hold the device thread.
#include "ptp/qzptp_standard_driver.h"

#include <variant>

#include "core/qzcore_log.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

constexpr uint16_t EVENT_OBJECT_ADDED = 0x4002;
// Events beyond this wait in the executor for the next tick.
constexpr int MAX_EVENTS_PER_TICK = 64;

// Returns a pointer into the static table, so it stays valid for the whole run. Null means the
// driver has no binding, which setProperty reports as unsupported.
const PtpSimpleBinding* bindingFor(CameraProperty property) {
    for (const PtpSimpleBinding& binding : SIMPLE_BINDINGS)
        if (binding.property == property)
            return &binding;
    return nullptr;
}

// The value as a signed 64-bit number (an unsigned one reinterpreted); no value for non-integers.
std::optional<int64_t> integerOf(const PtpValue& value) {
    if (const auto* signedValue = std::get_if<int64_t>(&value.value))
        return *signedValue;
    // The bits are kept, so an unsigned value above the signed maximum comes out negative:
    // 0xFFFFFFFFFFFFFFFF becomes -1. Table lookups and distances see that same number.
    if (const auto* unsignedValue = std::get_if<uint64_t>(&value.value))
        return static_cast<int64_t>(*unsignedValue);
    return std::nullopt;
}

// |a - b| with the difference taken as a wrapping signed 64-bit number; never overflows.
uint64_t distance(int64_t a, int64_t b) {
    // Subtracting as unsigned avoids the undefined behaviour of signed overflow. For 100 and 400
    // the difference wraps to 2^64 - 300, reads as -300 when signed, and 0 - difference turns it
    // into 300.
    const uint64_t difference = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
    return static_cast<int64_t>(difference) < 0 ? 0 - difference : difference;
}

// The enumerated value the target names: by wire id when it has one, else the nearest number for
// a numeric binding; null when none fits.
const PtpValue* chooseValue(const PtpSimpleBinding& binding, const PtpPropEnumeration& enumeration,
                            const CameraPropertyTarget& target) {
    // A wire id has to match exactly and takes precedence: if it matches nothing, the raw number
    // is not tried. Ids are built by the same function that fills the choices in readProperties,
    // so an id from there finds its value again.
    if (target.value) {
        for (const PtpValue& value : enumeration.values)
            if (ptpStandardValueId(binding.devicePropertyCode, value) == *target.value)
                return &value;
        return nullptr;
    }
    // Values of a non-numeric binding are codes without a meaningful distance, so the nearest one
    // would be an arbitrary mode.
    if (!target.raw || !binding.numeric)
        return nullptr;
    const PtpValue* nearest = nullptr;
    uint64_t nearestDistance = 0;
    for (const PtpValue& value : enumeration.values) {
        std::optional<int64_t> number = integerOf(value);
        if (!number)
            continue;
        const uint64_t d = distance(*number, *target.raw);
        // The strict comparison keeps the earlier value on a tie: with 100, 200 and 400 offered, a
        // target of 300 picks 200. There is no limit on the distance, so a target of 10000 picks
        // 400.
        if (!nearest || d < nearestDistance) {
            nearest = &value;
            nearestDistance = d;
        }
    }
    return nearest;
}

}  // namespace

// The third field marks a binding as numeric, which gives its choices raw numbers and allows
// nearest-value setting. The table order is also the order of the reading. Keep the array size
// equal to the number of rows: a larger size would add zeroed bindings that readProperties would
// then query.
const std::array<PtpSimpleBinding, 9> SIMPLE_BINDINGS = {{
    {CameraProperty::Aperture, 0x5007, 1},              // FNumber
    {CameraProperty::ShutterSpeed, 0x500D, 1},          // ExposureTime
    {CameraProperty::Iso, 0x500F, 1},                   // ExposureIndex
    {CameraProperty::ExposureCompensation, 0x5010, 1},  // ExposureBiasCompensation
    {CameraProperty::WhiteBalance, 0x5005, 0},          // WhiteBalance
    {CameraProperty::FocusMode, 0x500A, 0},             // FocusMode
    {CameraProperty::DriveMode, 0x5013, 0},             // StillCaptureMode
    {CameraProperty::MeteringMode, 0x500B, 0},          // ExposureMeteringMode
    {CameraProperty::ProgramMode, 0x500E, 0},           // ExposureProgramMode
}};

// Rows are keyed by property code and value together, since the same number means different
// things: 1 is "manual" for 0x5005 but "single" for 0x5013. The ids are what setProperty compares
// with, so changing one breaks callers that pass the old text.
const std::array<PtpStandardWireId, 24> STANDARD_WIRE_IDS = {{
    {0x5005, 1, "manual"},
    {0x5005, 2, "auto"},
    {0x5005, 3, "auto-onepush"},
    {0x5005, 4, "daylight"},
    {0x5005, 5, "fluorescent"},
    {0x5005, 6, "tungsten"},
    {0x5005, 7, "flash"},
    {0x500A, 1, "manual"},
    {0x500A, 2, "auto"},
    {0x500A, 3, "auto-macro"},
    {0x500B, 1, "average"},
    {0x500B, 2, "center-weighted"},
    {0x500B, 3, "multi-spot"},
    {0x500B, 4, "center-spot"},
    {0x500E, 1, "manual"},
    {0x500E, 2, "auto"},
    {0x500E, 3, "aperture-priority"},
    {0x500E, 4, "shutter-priority"},
    {0x500E, 5, "program-creative"},
    {0x500E, 6, "program-action"},
    {0x500E, 7, "portrait"},
    {0x5013, 1, "single"},
    {0x5013, 2, "continuous"},
    {0x5013, 3, "timelapse"},
}};

// Text stands as its own id, a known integer takes its table id, and an unknown integer is written
// in decimal. So 3 on 0x500E gives "aperture-priority", while 560 on 0x5007 gives "560". A value
// of any other kind gives an empty id.
String ptpStandardValueId(uint16_t devicePropertyCode, const PtpValue& value) {
    if (const auto* text = std::get_if<String>(&value.value))
        return *text;
    std::optional<int64_t> number = integerOf(value);
    if (!number)
        return String();
    for (const PtpStandardWireId& wireId : STANDARD_WIRE_IDS)
        if (wireId.devicePropertyCode == devicePropertyCode && wireId.value == *number)
            return String(wireId.id);
    return format("{}", *number);
}

void PtpStandardDriver::capture(uint64_t requestId) {
    // In PTP, zero for the storage and for the object format leaves both choices to the camera. An
    // OK says that the capture was accepted; the picture itself is announced later by an event
    // that tick handles.
    const uint32_t outcome = ptpInitiateCapture(m_device.session(), 0, 0);
    m_device.finish(requestId, outcome == PTP_OUTCOME_OK ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
}

void PtpStandardDriver::autofocus(uint64_t requestId) { m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }

void PtpStandardDriver::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    const PtpSimpleBinding* binding = bindingFor(property);
    std::optional<PtpDevicePropDesc> desc;
    // The description is read anew for each request, so the choice is made among the values the
    // camera offers now. An unbound property and an unreadable description both leave desc empty
    // and share one exit; past it, binding cannot be null.
    if (binding)
        desc = ptpGetDevicePropDesc(m_device.session(), binding->devicePropertyCode);
    if (!desc) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    const auto* enumeration = std::get_if<PtpPropEnumeration>(&desc->form);
    // Only an enumeration can be chosen from, so a property with a range or no form ends as
    // FAILED. The chosen pointer points into desc, which must therefore live until the value has
    // been sent.
    const PtpValue* chosen = enumeration ? chooseValue(*binding, *enumeration, target) : nullptr;
    if (!chosen) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    const uint32_t outcome = ptpSetDevicePropValue(m_device.session(), binding->devicePropertyCode, *chosen);
    m_device.finish(requestId, outcome == PTP_OUTCOME_OK ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
}

String PtpStandardDriver::choiceLabel(const PtpSimpleBinding& binding, const PtpValue& value, const String& id) const {
    // The shared label for the id comes first, then the camera profile's label for this exact
    // value, then the id itself. A profile entry that matches but has no label ends the search
    // with the id.
    if (String label = cameraPropertyValueLabel(binding.property, id); !label.empty())
        return label;
    if (const PtpProfileProperty* known = m_device.profile().property(binding.devicePropertyCode))
        for (const PtpProfilePropertyValue& entry : known->values)
            if (entry.value == value)
                return entry.label.empty() ? id : entry.label;
    return id;
}

std::vector<CameraPropertyInfo> PtpStandardDriver::readProperties() {
    std::vector<CameraPropertyInfo> properties;
    for (const PtpSimpleBinding& binding : SIMPLE_BINDINGS) {
        // One transaction per binding, made one after another on the device's session, so a full
        // reading costs up to nine round trips.
        std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(m_device.session(), binding.devicePropertyCode);
        if (!desc)
            continue;
        CameraPropertyInfo info;
        info.property = binding.property;
        info.writable = desc->getSet == 1;
        info.numeric = binding.numeric != 0;
        info.current = ptpStandardValueId(binding.devicePropertyCode, desc->current);
        // Without an enumeration the property is still reported with its current value, but its
        // choices stay empty.
        if (const auto* enumeration = std::get_if<PtpPropEnumeration>(&desc->form)) {
            for (const PtpValue& value : enumeration->values) {
                CameraPropertyValue choice;
                choice.id = ptpStandardValueId(binding.devicePropertyCode, value);
                choice.label = choiceLabel(binding, value, choice.id);
                // Raw numbers are given for numeric bindings alone, matching chooseValue, which
                // accepts a raw target only for those.
                if (info.numeric)
                    choice.raw = integerOf(value);
                info.choices.push_back(std::move(choice));
            }
        }
        properties.push_back(std::move(info));
    }
    return properties;
}

std::vector<PtpDeviceEvent> PtpStandardDriver::tick(std::chrono::steady_clock::time_point now) {
    PtpSession& session = m_device.session();
    // The limit counts polled events, including those ignored below, so a flood of irrelevant
    // events ends the loop as well.
    for (int drained = 0; drained < MAX_EVENTS_PER_TICK; ++drained) {
        std::optional<PtpContainer> event = session.pollEvent(now);
        if (!event)
            break;
        // The object handle is the first event parameter, so an event without parameters is
        // skipped before params[0] is read.
        if (event->code != EVENT_OBJECT_ADDED || event->paramCount < 1)
            continue;
        const uint32_t handle = event->params[0];
        if (std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle))
            m_device.objectAdded(handle, *info, PtpObjectSource::Card, true, PtpObjectGroup{});
        else
            logPrintf(QZ_LOG_WARNING,
                      "ptp/standard: object 0x{:08x} was announced but its info could not be read - skipping it",
                      handle);
    }
    // Drained after the loop, so that events raised by the objectAdded calls above can leave with
    // this same tick.
    return m_device.drainEvents();
}

std::optional<PtpDownloadedObject> PtpStandardDriver::downloadObject(uint32_t handle) {
    PtpSession& session = m_device.session();
    // The info is fetched before the data because it holds the expected size and the details for
    // the result. Without it the transfer is not started.
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle);
    if (!info)
        return std::nullopt;
    // The clock starts after the info request, so elapsed leaves that round trip out. A steady
    // clock keeps the duration right if the system time is changed meanwhile.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::vector<uint8_t>> bytes =
        ptpCollectData([&](const PtpDataCallback& onData) { return ptpGetObject(session, handle, onData); });
    // An empty object counts as a failed download, even when the info announces a size of zero.
    if (!bytes || bytes->empty())
        return std::nullopt;
    // An object cut short would otherwise pass for the whole file; 0xFFFFFFFF means "4 GiB or more".
    if (info->compressedSize != 0xFFFFFFFF && bytes->size() < info->compressedSize) {
        logPrintf(QZ_LOG_WARNING, "ptp/standard: object 0x{:08X} came short ({} of {} bytes)", handle, bytes->size(),
                  info->compressedSize);
        return std::nullopt;
    }
    // The bytes are moved out here, so the size check and its log message have to come before this
    // line.
    PtpDownloadedObject object = ptpDownloadedObject(*info, Bytes(std::move(*bytes)));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    object.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return object;
}

}  // namespace qz
