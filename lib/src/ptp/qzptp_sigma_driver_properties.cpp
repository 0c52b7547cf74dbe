// The Sigma driver's thirteen properties: built from the cached data groups, focus group and
// permission, with the choices the body's CanSetInfo allows, and written back as verified
// data-group, focus-group or permission writes. A value the freshly read list does not offer is
// refused without a write; the colour-temperature list never exceeds 200 choices.
#include <algorithm>
#include <charconv>
#include <span>
#include <string>

#include "camera/qzimage_kind.h"
#include "core/qzcore_log.h"
#include "ptp/qzptp_sigma_apex.h"
#include "ptp/qzptp_sigma_driver.h"

namespace qz {

namespace {

// The two numbers differ because the camera counts settings differently in its offers and in its
// data groups: canSetValue matches a CanSetInfo entry, while code is what a data-group field holds
// and is written with. Spot metering is offered as 3 but read and written as 4. The id is what
// callers send back in a target; where it is numeric it equals the code in decimal.
struct Choice {
    const char* id;
    const char* label;
    int64_t canSetValue;
    uint16_t code;
};

// Codes must stay within 0 to 15, because buildProperties keeps just the low four bits of the
// field before looking the mode up.
constexpr Choice PROGRAM_MODE_CHOICES[] = {
    {"auto", "Program", 1, 1},
    {"aperture-priority", "Aperture priority", 2, 2},
    {"shutter-priority", "Shutter priority", 3, 3},
    {"manual", "Manual", 4, 4},
};
// Continuous has to remain the second row: driveInfo takes it by index when the body names no
// speeds. The interval timer is offered as 5 and written as 7.
constexpr Choice DRIVE_MODE_CHOICES[] = {
    {"single", "Single", 1, 1},           {"continuous", "Continuous", 2, 2},      {"3", "Self-timer (2s)", 3, 3},
    {"4", "Self-timer (10s)", 4, 4},      {"timelapse", "Interval timer", 5, 7},
};
// These speeds are shown as drive modes but live in group 4, field 7, not in the drive field.
// Their ids must differ from those in the drive table, since writeProperty searches this table
// first.
constexpr Choice CONTINUOUS_CHOICES[] = {
    {"continuous-high", "Continuous (High)", 1, 1},
    {"continuous-medium", "Continuous (Medium)", 2, 2},
    {"continuous-low", "Continuous (Low)", 3, 3},
};
constexpr Choice METERING_MODE_CHOICES[] = {
    {"multi-spot", "Evaluative", 1, 1},
    {"center-weighted", "Center-weighted", 2, 2},
    {"center-spot", "Spot", 3, 4},
};
// Offer number and code diverge from the second row on: an offered 2 is the light-source auto
// mode, written as 15, while code 2 is daylight, offered as 3.
constexpr Choice WHITE_BALANCE_CHOICES[] = {
    {"auto", "Auto", 1, 1},
    {"15", "Auto (light source priority)", 2, 15},
    {"daylight", "Daylight", 3, 2},
    {"3", "Shade", 4, 3},
    {"4", "Overcast", 5, 4},
    {"tungsten", "Incandescent", 6, 5},
    {"fluorescent", "Fluorescent", 7, 6},
    {"flash", "Flash", 8, 7},
    {"14", "Color temperature", 9, 14},
    {"8", "Custom 1", 10, 8},
    {"10", "Custom 2", 11, 10},
    {"12", "Custom 3", 12, 12},
};
constexpr Choice STORAGE_MODE_CHOICES[] = {{"host", "Host (computer)", 2, 2}};
// The code is sent as one byte in the focus group, so it has to fit in 8 bits.
constexpr Choice FOCUS_MODE_CHOICES[] = {
    {"manual", "Manual", 1, 1},
    {"auto", "Auto", 2, 2},
    {"3", "AF-S", 3, 3},
    {"4", "AF-C", 4, 4},
};
constexpr Choice CONTROL_MODE_CHOICES[] = {{"computer", "Computer", 0, 0}, {"camera", "Camera", 1, 1}};

// CanSetInfo tags.
constexpr uint16_t TAG_DRIVE = 1, TAG_CONTINUOUS = 2, TAG_FORMATS = 11, TAG_SIZES = 20, TAG_PROGRAM = 200,
                   TAG_ISO_AUTO = 209, TAG_APERTURE = 210, TAG_SHUTTER = 212, TAG_ISO = 215, TAG_COMPENSATION = 217,
                   TAG_METERING = 250, TAG_WHITE_BALANCE = 301, TAG_KELVIN = 302, TAG_FOCUS = 600;

// Data-group numbers of the image formats and JPEG sizes.
constexpr uint16_t FORMAT_RAW = 16, FORMAT_RAW_JPEG = 18, FORMAT_JPEG = 2;
// These are not the CanSetInfo size numbers: there 1, 2, 3 mean large, medium, small, so a 3 is
// small in the offer but medium in the data group.
constexpr uint16_t SIZE_LARGE = 1, SIZE_MEDIUM = 3, SIZE_SMALL = 4;

bool holds(const std::vector<int64_t>& list, int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Numeric properties use this text as the choice id, and parseDecimal turns it back into the
// number to write; both must keep to the same plain decimal form.
String decimal(int64_t value) { return String(std::to_string(value)); }

// The shared label for the property wins and the table's own label is the fallback. The raw value
// stays empty, which keeps such a choice out of the nearest-value search in resolveNumber.
CameraPropertyValue choiceValue(CameraProperty property, const Choice& choice) {
    String label = cameraPropertyValueLabel(property, choice.id);
    return {String(choice.id), label.empty() ? String(choice.label) : label, std::nullopt};
}

// Matches by id alone, so a target carrying just a raw number gives null. The tables are constants
// with static storage, which keeps the returned pointer valid after the call.
const Choice* findChoice(std::span<const Choice> table, const CameraPropertyTarget& target) {
    if (!target.value)
        return nullptr;
    for (const Choice& choice : table)
        if (*target.value == choice.id)
            return &choice;
    return nullptr;
}

// Each stop becomes a choice whose id is its APEX code and whose raw value is the real quantity,
// so a caller can pick either way. An empty range makes the property read-only but still lets the
// current value show. The current code need not be among the choices.
CameraPropertyInfo apexInfo(CameraProperty property, PtpSigmaApexKind kind, std::optional<uint64_t> field,
                            const std::vector<int64_t>& range) {
    CameraPropertyInfo info{.property = property, .numeric = true};
    for (const PtpSigmaApexStop& stop : ptpSigmaApexRange(kind, range))
        info.choices.push_back({decimal(stop.code), String(stop.label), stop.value});
    info.writable = !info.choices.empty();
    if (field)
        info.current = decimal(ptpSigmaApexCode(kind, uint16_t(*field)));
    return info;
}

// Choices follow the order of the body's list, not of the table, and an offered number without a
// row is skipped. For metering with {1, 3} allowed and a current code of 4, the choices are
// Evaluative and Spot and the current id is "center-spot".
CameraPropertyInfo enumeratedInfo(CameraProperty property, std::span<const Choice> table,
                                  std::optional<uint64_t> current, const std::vector<int64_t>& allowed) {
    CameraPropertyInfo info{.property = property, .writable = !allowed.empty()};
    for (int64_t value : allowed)
        for (const Choice& choice : table)
            if (choice.canSetValue == value)
                info.choices.push_back(choiceValue(property, choice));
    if (current) {
        // A code with no row is still reported, as its decimal text: a metering code of 9 gives
        // "9".
        info.current = decimal(int64_t(*current));
        for (const Choice& choice : table)
            if (choice.code == *current)
                info.current = String(choice.id);
    }
    return info;
}

// Builds the product of formats and sizes. With sizes {1, 3}, a format that has a preview yields
// two choices, Large then Small.
void qualityInfo(CameraPropertyInfo& info, const std::vector<int64_t>& formats, const std::vector<int64_t>& sizes) {
    std::vector<CameraImageSize> offered;
    for (auto [value, size] : {std::pair{1, CameraImageSize::Large}, std::pair{2, CameraImageSize::Medium},
                               std::pair{3, CameraImageSize::Small}})
        if (holds(sizes, value))
            offered.push_back(size);
    for (auto [value, format] : {std::pair{2, CameraImageFormat::Raw}, std::pair{18, CameraImageFormat::RawJpeg},
                                 std::pair{16, CameraImageFormat::Jpeg}}) {
        if (!holds(formats, value))
            continue;
        // A format without a preview has no size to choose, and without any offered size the
        // format must still be selectable, so both cases give one choice with size None.
        if (!cameraImageFormatHasPreview(format) || offered.empty()) {
            info.choices.push_back(cameraImageQualityValue(format, CameraImageSize::None, CameraImageChroma::None));
            continue;
        }
        for (CameraImageSize size : offered)
            info.choices.push_back(cameraImageQualityValue(format, size, CameraImageChroma::None));
    }
}

// Puts the continuous speeds in the place of the plain continuous mode. Modes {1, 2, 5} with
// speeds {1, 3} give Single, Continuous (High), Continuous (Low), Interval timer; with no known
// speed the plain Continuous entry stands instead.
void driveInfo(CameraPropertyInfo& info, const std::vector<int64_t>& modes, const std::vector<int64_t>& speeds) {
    const auto appendContinuous = [&] {
        bool any = false;
        for (const Choice& choice : CONTINUOUS_CHOICES)
            if (holds(speeds, choice.canSetValue)) {
                info.choices.push_back(choiceValue(CameraProperty::DriveMode, choice));
                any = true;
            }
        // The test for mode 2 matters for the call after the loop, where the body did not list
        // continuous: without it, an empty speed list would add a mode that was not offered.
        if (!any && holds(modes, 2))
            info.choices.push_back(choiceValue(CameraProperty::DriveMode, DRIVE_MODE_CHOICES[1]));
    };
    for (int64_t mode : modes) {
        if (mode == 2) {
            appendContinuous();
            continue;
        }
        for (const Choice& choice : DRIVE_MODE_CHOICES)
            if (choice.canSetValue == mode)
                info.choices.push_back(choiceValue(CameraProperty::DriveMode, choice));
    }
    // Speeds listed without mode 2 are still offered, at the end. An empty mode list adds nothing,
    // in step with buildProperties marking the drive mode read-only then.
    if (!modes.empty() && !holds(modes, 2))
        appendContinuous();
}

// Kelvin choices from {min, max, step}: the smallest multiple of the step that keeps 200 choices
// at most, so (max - min) / step <= 199.
void kelvinInfo(CameraPropertyInfo& info, const std::vector<int64_t>& range) {
    // A short or inconsistent range leaves no choices, which makes the property read-only.
    // Requiring a step of at least 1 also rules out a division by zero and a loop that does not
    // advance.
    if (range.size() < 3 || range[0] < 1 || range[1] < range[0] || range[2] < 1)
        return;
    const int64_t minimum = range[0], maximum = range[1], given = range[2];
    // For {2500, 10000, 10}, 7500 / 2000 is 3, so the step becomes 10 * 4 = 40. That gives 188
    // choices, the last being 9980; the maximum is listed just when a whole number of steps
    // reaches it.
    const int64_t step = given * ((maximum - minimum) / (given * 200) + 1);
    for (int64_t kelvin = minimum; kelvin <= maximum; kelvin += step)
        info.choices.push_back({decimal(kelvin), String(std::to_string(kelvin) + "K"), kelvin});
}

// The whole text has to be a number: trailing characters, an empty text, a leading plus sign or a
// value beyond 64 bits give none. A minus sign is accepted.
std::optional<int64_t> parseDecimal(const String& text) {
    const std::string_view view = text.view();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || view.empty())
        return std::nullopt;
    return value;
}

}  // namespace

// The refresh must come first, because buildProperties works from the cached members and asks the
// camera for nothing itself.
std::vector<CameraPropertyInfo> PtpSigmaDriver::readProperties() {
    if (!m_controlOpen)
        return {};
    refreshSettings();
    return buildProperties();
}

std::vector<CameraPropertyInfo> PtpSigmaDriver::buildProperties() const {
    // A tag the body did not send gives an empty list, which the builders below treat as nothing
    // offered.
    const auto allowed = [&](uint16_t tag) {
        const auto found = m_canSet.find(tag);
        return found == m_canSet.end() ? std::vector<int64_t>{} : ptpSigmaIfdIntegers(found->second);
    };
    std::vector<CameraPropertyInfo> list;
    // The arguments of field are the data group and the index in it, and they must agree with what
    // writeProperty writes: aperture is index 1 of group 1 in both.
    list.push_back(apexInfo(CameraProperty::Aperture, PtpSigmaApexKind::Aperture, field(1, 1), allowed(TAG_APERTURE)));
    list.push_back(
        apexInfo(CameraProperty::ShutterSpeed, PtpSigmaApexKind::ShutterSpeed, field(1, 0), allowed(TAG_SHUTTER)));

    CameraPropertyInfo iso = apexInfo(CameraProperty::Iso, PtpSigmaApexKind::Iso, field(1, 4), allowed(TAG_ISO));
    // Auto is offered when the third value of the auto range is not zero. It goes first and
    // carries no raw value, so a request for the nearest number cannot land on it. It also makes
    // ISO writable when no fixed speeds are listed.
    if (const std::vector<int64_t> autoIso = allowed(TAG_ISO_AUTO); autoIso.size() >= 3 && autoIso[2] != 0) {
        iso.choices.insert(iso.choices.begin(), {String("auto"), String("Auto"), std::nullopt});
        iso.writable = true;
    }
    // While the auto flag is set, it takes precedence over the number that field 4 still holds.
    if (field(1, 3) == 1u)
        iso.current = String("auto");
    list.push_back(std::move(iso));
    list.push_back(apexInfo(CameraProperty::ExposureCompensation, PtpSigmaApexKind::Compensation, field(1, 5),
                            allowed(TAG_COMPENSATION)));

    CameraPropertyInfo quality{.property = CameraProperty::ImageQuality, .writable = !allowed(TAG_FORMATS).empty()};
    qualityInfo(quality, allowed(TAG_FORMATS), allowed(TAG_SIZES));
    if (const std::optional<uint64_t> format = field(2, 15)) {
        std::optional<CameraImageFormat> current;
        if (*format == FORMAT_RAW)
            current = CameraImageFormat::Raw;
        else if (*format == FORMAT_RAW_JPEG)
            current = CameraImageFormat::RawJpeg;
        else if (*format == FORMAT_JPEG)
            current = CameraImageFormat::Jpeg;
        // An unknown format leaves the current value empty. For a known one the size counts only
        // if the format has a preview, so that the id is formed in the same way as the ids in
        // qualityInfo.
        if (current) {
            CameraImageSize size = CameraImageSize::None;
            if (const std::optional<uint64_t> jpegSize = field(2, 14); jpegSize && cameraImageFormatHasPreview(*current))
                size = *jpegSize == 1 || *jpegSize == 255 ? CameraImageSize::Large
                       : *jpegSize == 3                   ? CameraImageSize::Medium
                       : *jpegSize == 4                   ? CameraImageSize::Small
                                                          : CameraImageSize::None;
            quality.current = cameraImageQualityId(*current, size, CameraImageChroma::None);
        }
    }
    list.push_back(std::move(quality));

    list.push_back(enumeratedInfo(CameraProperty::WhiteBalance, WHITE_BALANCE_CHOICES, field(2, 13),
                                  allowed(TAG_WHITE_BALANCE)));

    CameraPropertyInfo kelvin{.property = CameraProperty::ColorTemperature, .numeric = true};
    kelvinInfo(kelvin, allowed(TAG_KELVIN));
    kelvin.writable = !kelvin.choices.empty();
    // A stored 0 is treated as no colour temperature, so the current value stays empty.
    if (const std::optional<uint64_t> current = field(5, 1); current && *current != 0)
        kelvin.current = decimal(int64_t(*current));
    list.push_back(std::move(kelvin));

    std::optional<uint64_t> focus;
    if (const auto found = m_focus.find(1); found != m_focus.end()) {
        const std::vector<int64_t> integers = ptpSigmaIfdIntegers(found->second);
        if (!integers.empty())
            focus = uint64_t(integers.front());
    }
    list.push_back(enumeratedInfo(CameraProperty::FocusMode, FOCUS_MODE_CHOICES, focus, allowed(TAG_FOCUS)));

    // The allowed list is passed empty because driveInfo fills the choices; enumeratedInfo would
    // thus mark the property read-only, and the flag is set again on the next line.
    CameraPropertyInfo drive = enumeratedInfo(CameraProperty::DriveMode, DRIVE_MODE_CHOICES, field(2, 0), {});
    drive.writable = !allowed(TAG_DRIVE).empty();
    driveInfo(drive, allowed(TAG_DRIVE), allowed(TAG_CONTINUOUS));
    // The speed refines the current value only while the drive mode is continuous. A speed with no
    // row leaves the plain "continuous" id in place.
    if (const std::optional<uint64_t> speed = field(4, 7); field(2, 0) == 2u && speed)
        for (const Choice& choice : CONTINUOUS_CHOICES)
            if (choice.code == *speed)
                drive.current = String(choice.id);
    list.push_back(std::move(drive));

    list.push_back(
        enumeratedInfo(CameraProperty::MeteringMode, METERING_MODE_CHOICES, field(2, 3), allowed(TAG_METERING)));
    std::optional<uint64_t> program = field(2, 2);
    // The mode sits in the low four bits, so a field of 0x12 is looked up as 2, aperture priority.
    if (program)
        *program &= 0x0F;
    list.push_back(enumeratedInfo(CameraProperty::ProgramMode, PROGRAM_MODE_CHOICES, program, allowed(TAG_PROGRAM)));

    CameraPropertyInfo storage = enumeratedInfo(CameraProperty::StorageMode, STORAGE_MODE_CHOICES, field(3, 15), {2});
    storage.writable = false;
    list.push_back(std::move(storage));

    if (m_opPermission) {
        // The lock runs before the control mode is appended, which leaves that one writable: it is
        // the way to take control back from the body.
        if (cameraHasControl())
            for (CameraPropertyInfo& info : list)
                info.writable = false;
        // The top bit is dropped before the lookup, so a permission of 0x81 counts as 1, the
        // camera.
        list.push_back(enumeratedInfo(CameraProperty::ControlMode, CONTROL_MODE_CHOICES,
                                      uint64_t(*m_opPermission & 0x7F), {0, 1}));
    }
    // A property with neither a value nor choices is dropped, so resolveNumber has to cope with a
    // property missing from the list.
    std::erase_if(list, [](const CameraPropertyInfo& info) { return info.current.empty() && info.choices.empty(); });
    return list;
}

// Each path finishes the request exactly once. The refresh comes before the decisions so that the
// control check and the offered choices reflect the camera's present state.
void PtpSigmaDriver::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    if (!m_controlOpen) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    refreshSettings();
    // Handled before the control check below, which would otherwise refuse the very request that
    // ends the camera's control.
    if (property == CameraProperty::ControlMode) {
        m_device.finish(requestId, setControlMode(target));
        return;
    }
    if (cameraHasControl()) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: the camera has control - settings are changed on the body");
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    m_device.finish(requestId, writeProperty(property, target));
}

// Turns a target into the number to write, using the choices on offer. An id takes precedence, and
// an unknown id fails without falling back to the raw value; a raw value alone picks the nearest
// choice.
std::optional<int64_t> PtpSigmaDriver::resolveNumber(CameraProperty property, const CameraPropertyTarget& target) const {
    const std::vector<CameraPropertyInfo> list = buildProperties();
    const auto entry =
        std::find_if(list.begin(), list.end(), [&](const CameraPropertyInfo& info) { return info.property == property; });
    if (entry == list.end())
        return std::nullopt;
    const CameraPropertyValue* chosen = nullptr;
    if (target.value) {
        for (const CameraPropertyValue& choice : entry->choices)
            if (choice.id == *target.value)
                chosen = &choice;
    } else if (target.raw) {
        for (const CameraPropertyValue& choice : entry->choices) {
            if (!choice.raw)
                continue;
            // Subtracting as unsigned, larger minus smaller, avoids signed overflow for values far
            // apart: -3 and 5 wrap to the right distance, 8.
            const auto distance = [&](const CameraPropertyValue& c) {
                return *c.raw > *target.raw ? uint64_t(*c.raw) - uint64_t(*target.raw)
                                            : uint64_t(*target.raw) - uint64_t(*c.raw);
            };
            // The strict comparison lets the earlier choice win a tie: 450 between 400 and 500
            // gives whichever is listed first.
            if (!chosen || distance(choice) < distance(*chosen))
                chosen = &choice;
        }
    }
    if (!chosen)
        return std::nullopt;
    return parseDecimal(chosen->id);
}

PtpDeviceStatus PtpSigmaDriver::writeProperty(CameraProperty property, const CameraPropertyTarget& target) {
    using Id = PtpSigmaDataGroupId;
    const auto apex = [&](int index) {
        const std::optional<int64_t> code = resolveNumber(property, target);
        if (!code)
            return PtpDeviceStatus::FAILED;
        return writeGroup(Id::Group1, {{uint8_t(index), ptpSigmaApexField(int16_t(*code))}});
    };
    const auto enumerated = [&](std::span<const Choice> table, Id id, uint8_t index) {
        const Choice* choice = findChoice(table, target);
        return choice ? writeGroup(id, {{index, choice->code}}) : PtpDeviceStatus::FAILED;
    };
    switch (property) {
        case CameraProperty::Aperture: return apex(1);
        case CameraProperty::ShutterSpeed: return apex(0);
        case CameraProperty::ExposureCompensation: return apex(5);
        case CameraProperty::Iso: {
            // Auto is caught here because its id is not a number and resolveNumber would reject
            // it. Only the flag is written; the ISO number is left out.
            if (target.value == String("auto"))
                return writeGroup(Id::Group1, {{3, 1}});
            const std::optional<int64_t> code = resolveNumber(property, target);
            if (!code)
                return PtpDeviceStatus::FAILED;
            // The auto flag is cleared in the same write that sets the number, since a set flag
            // would keep the number from being reported as current.
            return writeGroup(Id::Group1, {{3, 0}, {4, ptpSigmaApexField(int16_t(*code))}});
        }
        case CameraProperty::ImageQuality: {
            const std::optional<CameraImageQuality> quality =
                target.value ? cameraImageQualityParse(*target.value) : std::nullopt;
            if (!quality)
                return PtpDeviceStatus::FAILED;
            uint16_t format = 0;
            if (quality->format == CameraImageFormat::Raw)
                format = FORMAT_RAW;
            else if (quality->format == CameraImageFormat::RawJpeg)
                format = FORMAT_RAW_JPEG;
            else if (quality->format == CameraImageFormat::Jpeg)
                format = FORMAT_JPEG;
            else
                return PtpDeviceStatus::FAILED;
            const uint16_t size = quality->size == CameraImageSize::Large    ? SIZE_LARGE
                                  : quality->size == CameraImageSize::Medium ? SIZE_MEDIUM
                                  : quality->size == CameraImageSize::Small  ? SIZE_SMALL
                                                                             : 0;
            // A size of 0 stands for none chosen, and then field 14 is left out of the write.
            if (size != 0 && cameraImageFormatHasPreview(quality->format))
                return writeGroup(Id::Group2, {{14, size}, {15, format}});
            return writeGroup(Id::Group2, {{15, format}});
        }
        case CameraProperty::WhiteBalance: return enumerated(WHITE_BALANCE_CHOICES, Id::Group2, 13);
        case CameraProperty::MeteringMode: return enumerated(METERING_MODE_CHOICES, Id::Group2, 3);
        case CameraProperty::ProgramMode: return enumerated(PROGRAM_MODE_CHOICES, Id::Group2, 2);
        case CameraProperty::FocusMode: {
            const Choice* choice = findChoice(FOCUS_MODE_CHOICES, target);
            if (!choice)
                return PtpDeviceStatus::FAILED;
            // The focus group is a tagged list instead of a numbered data group, so it needs its
            // own one-byte entry under tag 1, where buildProperties reads it back, and does not go
            // through writeGroup.
            const PtpSigmaIfd entry = {{{uint8_t(choice->code)}, 1, 1, PtpSigmaIfdType::BYTE}};
            const uint32_t outcome = ptpSigmaSetDataGroupFocus(m_device.session(), entry);
            return (outcome & 0x1FFFF) == PTP_OUTCOME_OK ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED;
        }
        case CameraProperty::DriveMode: {
            // A speed needs two writes in different groups: continuous mode first, then the speed.
            // If the first fails, the second is not tried.
            if (const Choice* speed = findChoice(CONTINUOUS_CHOICES, target)) {
                if (writeGroup(Id::Group2, {{0, 2}}) != PtpDeviceStatus::OK)
                    return PtpDeviceStatus::FAILED;
                return writeGroup(Id::Group4, {{7, speed->code}});
            }
            return enumerated(DRIVE_MODE_CHOICES, Id::Group2, 0);
        }
        case CameraProperty::StorageMode: {
            const Choice* choice = findChoice(STORAGE_MODE_CHOICES, target);
            return choice ? writeGroup(Id::Group3, {{15, choice->code}}) : PtpDeviceStatus::UNSUPPORTED;
        }
        case CameraProperty::ColorTemperature: {
            // A raw request is snapped to the nearest listed step: with steps of 40 from 2500,
            // 5000 lies between 4980 and 5020 and, being equally far from both, takes 4980.
            const std::optional<int64_t> kelvin = resolveNumber(property, target);
            if (!kelvin)
                return PtpDeviceStatus::FAILED;
            return writeGroup(Id::Group5, {{1, uint16_t(*kelvin)}});
        }
        case CameraProperty::ControlMode: return setControlMode(target);
    }
    return PtpDeviceStatus::FAILED;
}

}  // namespace qz
