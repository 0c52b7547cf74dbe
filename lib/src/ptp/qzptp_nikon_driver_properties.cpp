// The Nikon driver's two properties: the storage mode (0xD10B) and the image quality (0x5004 for
// the format, 0x5003 for the JPEG's size). Values are matched through the profile, comparing the
// low byte of the camera's number; descriptors are read fresh on every call. Reading the storage
// mode also tells the driver where releases go, so a body already set to the computer delivers
// without this connection writing the mode first.
#include <algorithm>
#include <charconv>
#include <variant>

#include "ptp/qzptp_nikon_driver.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

constexpr uint16_t PROPERTY_STORAGE_MODE = 0xD10B;
constexpr uint16_t PROPERTY_COMPRESSION = 0x5004;
constexpr uint16_t PROPERTY_IMAGE_SIZE = 0x5003;

// Outer loop order in readImageQuality, so choices are listed as Raw, RawJpeg, Jpeg whatever order
// the camera's own enumeration has.
constexpr CameraImageFormat OFFERED_FORMATS[] = {CameraImageFormat::Raw, CameraImageFormat::RawJpeg,
                                                 CameraImageFormat::Jpeg};

// The low byte of an unsigned value; none for anything else.
std::optional<uint8_t> lowByte(const PtpValue& value) {
    // Only the unsigned alternative counts; a text or any other kind of value gives none. The cast
    // keeps the low eight bits, so 0x8010 and 0x0010 both become 0x10 and are taken as the same
    // value.
    if (const auto* number = std::get_if<uint64_t>(&value.value))
        return uint8_t(*number);
    return std::nullopt;
}

// The first profile value with the same low byte for which `pick` gives a value.
template <typename Pick>
auto firstMatch(const PtpProfileProperty& known, uint8_t value, Pick pick) -> decltype(pick(known.values[0])) {
    // An entry with the right byte but no result from pick does not end the search; the next entry
    // with that byte gets its turn. An entry without an unsigned value compares unequal to every
    // byte. The decltype above is never evaluated, so an empty profile list is fine and gives
    // none.
    for (const PtpProfilePropertyValue& entry : known.values)
        if (lowByte(entry.value) == value)
            if (auto picked = pick(entry))
                return picked;
    return std::nullopt;
}

// An empty text means that the profile entry names no mode. Turning it into none lets firstMatch
// pass over it.
std::optional<String> storageModeOf(const PtpProfilePropertyValue& entry) {
    return entry.storageMode.empty() ? std::nullopt : std::optional<String>(entry.storageMode);
}

// Only the format part of the parsed text is kept; a text that does not parse gives none, so
// firstMatch goes on to the next entry.
std::optional<CameraImageFormat> formatOf(const PtpProfilePropertyValue& entry) {
    std::optional<CameraImageQuality> quality = cameraImageQualityParse(entry.format);
    return quality ? std::optional<CameraImageFormat>(quality->format) : std::nullopt;
}

// The profile value a target names: the last whose text matches, unless one marked preferred
// comes first.
template <typename Matches>
std::optional<uint8_t> chooseValue(const PtpProfileProperty& known, Matches matches) {
    // With matching entries 4, 5 and 6 the result is 6; if 5 is marked preferred, the walk stops
    // there and the result is 5.
    std::optional<uint8_t> chosen;
    for (const PtpProfilePropertyValue& entry : known.values) {
        std::optional<uint8_t> value = lowByte(entry.value);
        // An entry without an unsigned number cannot be written back through this path, so it is
        // passed over even if its text matches and it is marked preferred.
        if (!value || !matches(entry))
            continue;
        chosen = value;
        if (entry.preferred)
            break;
    }
    return chosen;
}

// A decimal number of 1 to 10 digits and nothing else.
std::optional<uint32_t> dimension(std::string_view text) {
    // Ten digits are at most 9,999,999,999, so the 64-bit parse below cannot overflow.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit without reporting an error. The
    // comparison with the end of the text is what refuses "4000px" or a trailing space.
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    return uint32_t(value);
}

// Decides m_hostDelivery, both when the mode is read and when it is written; a text other than
// these two turns it off.
bool isHostMode(const String& text) { return text == "host" || text == "both"; }

}  // namespace

// Sizes are named by rank, not by fixed pixel counts, so the same name can stand for different
// dimensions on different bodies. A form that is not an enumeration gives an empty list, which
// readImageQuality takes as "offer formats without a size".
std::vector<NikonImageSizeBinding> PtpNikonDriver::buildImageSizeBindings(const PtpDevicePropDesc& descriptor) {
    const auto* enumeration = std::get_if<PtpPropEnumeration>(&descriptor.form);
    if (!enumeration)
        return {};
    // Pixel count and the camera's own text. The text is kept unchanged because finishQuality
    // sends it back as the new value.
    std::vector<std::pair<uint64_t, String>> accepted;
    for (const PtpValue& value : enumeration->values) {
        const auto* text = std::get_if<String>(&value.value);
        if (!text)
            continue;
        const std::string_view view = text->view();
        // Splits at the first lower-case x. In "6000x4000x2" the rest "4000x2" is not a plain
        // number, so the entry is dropped.
        const size_t x = view.find('x');
        if (x == std::string_view::npos)
            continue;
        std::optional<uint32_t> width = dimension(view.substr(0, x));
        std::optional<uint32_t> height = dimension(view.substr(x + 1));
        if (!width || !height)
            continue;
        // Both sides are widened before the multiplication: 6000 by 4000 gives 24,000,000, and two
        // 32-bit numbers cannot overflow a 64-bit product.
        accepted.emplace_back(uint64_t(*width) * uint64_t(*height), *text);
    }
    // Largest first, as the naming below depends on rank. The stable sort keeps the camera's order
    // between entries with equal pixel counts.
    std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<NikonImageSizeBinding> bindings;
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Three entries become Large, Medium, Small; two become Large and Small. A single entry is
        // both first and last, and the order of the tests makes it Large. Everything between the
        // ends is Medium.
        const CameraImageSize size = i == 0                       ? CameraImageSize::Large
                                     : i + 1 == accepted.size() ? CameraImageSize::Small
                                                                : CameraImageSize::Medium;
        bindings.push_back({accepted[i].second, size});
    }
    return bindings;
}

// Gives none if the profile lacks the property, the descriptor cannot be read or the current value
// is not unsigned. In those cases m_hostDelivery and m_recordingMedia keep their earlier values.
std::optional<CameraPropertyInfo> PtpNikonDriver::readStorageMode() {
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_STORAGE_MODE);
    if (!known)
        return std::nullopt;
    std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(m_device.session(), PROPERTY_STORAGE_MODE);
    std::optional<uint8_t> current = desc ? lowByte(desc->current) : std::nullopt;
    if (!current)
        return std::nullopt;
    CameraPropertyInfo info;
    info.property = CameraProperty::StorageMode;
    info.writable = desc->getSet != 0;
    // A current number that the profile gives no mode leaves info.current unset and both members
    // untouched, but the choices are still returned.
    if (std::optional<String> mode = firstMatch(*known, *current, storageModeOf)) {
        info.current = *mode;
        // The body may have been set to the computer before this connection: deliver as it says.
        m_hostDelivery = isHostMode(*mode);
        m_recordingMedia = *current;
    }
    std::vector<String> texts;
    const auto* enumeration = std::get_if<PtpPropEnumeration>(&desc->form);
    // The camera's own list decides when it has one. The profile's entries are offered only when
    // the form is not an enumeration or is an empty one.
    if (enumeration && !enumeration->values.empty()) {
        for (const PtpValue& value : enumeration->values)
            if (std::optional<uint8_t> number = lowByte(value))
                if (std::optional<String> mode = firstMatch(*known, *number, storageModeOf))
                    texts.push_back(*mode);
    } else {
        for (const PtpProfilePropertyValue& entry : known->values)
            if (!entry.storageMode.empty())
                texts.push_back(entry.storageMode);
    }
    // Several numbers may share one mode text, and choices are identified by text, so only the
    // first of each is kept. chooseValue settles which number is sent when that text is set.
    for (const String& text : texts) {
        if (std::any_of(info.choices.begin(), info.choices.end(), [&](const auto& c) { return c.id == text; }))
            continue;
        String label = cameraPropertyValueLabel(CameraProperty::StorageMode, text.view());
        // Without a label the id itself is shown, so a choice never appears blank for want of one.
        info.choices.push_back({text, label.empty() ? text : label, std::nullopt});
    }
    return info;
}

std::optional<CameraPropertyInfo> PtpNikonDriver::readImageQuality() {
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_COMPRESSION);
    if (!known)
        return std::nullopt;
    PtpSession& session = m_device.session();
    std::optional<PtpDevicePropDesc> compression = ptpGetDevicePropDesc(session, PROPERTY_COMPRESSION);
    std::optional<PtpDevicePropDesc> imageSize = ptpGetDevicePropDesc(session, PROPERTY_IMAGE_SIZE);
    if (!compression || !imageSize)
        return std::nullopt;
    const std::optional<uint8_t> current = lowByte(compression->current);
    std::optional<CameraImageFormat> currentFormat;
    if (current) {
        currentFormat = firstMatch(*known, *current, formatOf);
        // An unsigned value that matches no format sets this to false; a value that is not
        // unsigned leaves it as it was. It is updated even if the enumeration checks below end the
        // call with none.
        m_rawPlusJpeg = currentFormat == CameraImageFormat::RawJpeg;
    }
    const auto* enumeration = std::get_if<PtpPropEnumeration>(&compression->form);
    // Unlike the storage mode, there is no fallback to the profile's entries here.
    if (!enumeration || enumeration->values.empty())
        return std::nullopt;
    std::vector<CameraImageFormat> offered;
    // The break leaves only the inner loop, so a format is offered once even if several of the
    // camera's numbers map to it.
    for (CameraImageFormat format : OFFERED_FORMATS)
        for (const PtpValue& value : enumeration->values) {
            std::optional<uint8_t> number = lowByte(value);
            if (number && firstMatch(*known, *number, formatOf) == format) {
                offered.push_back(format);
                break;
            }
        }
    if (offered.empty())
        return std::nullopt;

    const std::vector<NikonImageSizeBinding> bindings = buildImageSizeBindings(*imageSize);
    CameraPropertyInfo info;
    info.property = CameraProperty::ImageQuality;
    // Setting a quality may write both properties, so both must be settable.
    info.writable = compression->getSet != 0 && imageSize->getSet != 0;
    for (CameraImageFormat format : offered) {
        // With three bindings, a format that has a preview gives three choices, one per size.
        // Other formats, and all formats when there are no bindings, give a single choice without
        // a size.
        if (cameraImageFormatHasPreview(format) && !bindings.empty())
            for (const NikonImageSizeBinding& binding : bindings)
                info.choices.push_back(cameraImageQualityValue(format, binding.size, CameraImageChroma::None));
        else
            info.choices.push_back(cameraImageQualityValue(format, CameraImageSize::None, CameraImageChroma::None));
    }
    if (currentFormat) {
        CameraImageSize size = CameraImageSize::None;
        if (cameraImageFormatHasPreview(*currentFormat) && !bindings.empty()) {
            // Starts from the largest size, which stands if the camera's current text matches none
            // of the bindings.
            size = bindings.front().size;
            if (const auto* text = std::get_if<String>(&imageSize->current.value))
                for (const NikonImageSizeBinding& binding : bindings)
                    if (binding.text == *text) {
                        size = binding.size;
                        break;
                    }
        }
        info.current = cameraImageQualityId(*currentFormat, size, CameraImageChroma::None);
    }
    return info;
}

// A property that cannot be read is left out and does not hold back the other. The call also
// refreshes the delivery members as a side effect of the two reads.
std::vector<CameraPropertyInfo> PtpNikonDriver::readProperties() {
    std::vector<CameraPropertyInfo> properties;
    if (std::optional<CameraPropertyInfo> storage = readStorageMode())
        properties.push_back(std::move(*storage));
    if (std::optional<CameraPropertyInfo> quality = readImageQuality())
        properties.push_back(std::move(*quality));
    return properties;
}

void PtpNikonDriver::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    // Both helpers dereference target.value without testing it again, so this check has to come
    // first. From here on, each path calls m_device.finish exactly once for the request.
    if (!target.value || (property != CameraProperty::ImageQuality && property != CameraProperty::StorageMode)) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    if (property == CameraProperty::ImageQuality)
        finishQuality(requestId, target);
    else
        finishStorageMode(requestId, target);
}

void PtpNikonDriver::finishQuality(uint64_t requestId, const CameraPropertyTarget& target) {
    std::optional<CameraImageQuality> quality = cameraImageQualityParse(*target.value);
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_COMPRESSION);
    if (!quality || !known) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // Size and chroma are stripped so that the text can equal a profile entry's bare format id;
    // the size travels through the second property.
    const String formatId = cameraImageQualityId(quality->format, CameraImageSize::None, CameraImageChroma::None);
    const std::optional<uint8_t> value =
        chooseValue(*known, [&](const PtpProfilePropertyValue& entry) { return entry.format == formatId; });
    PtpSession& session = m_device.session();
    // Read before anything is written: the descriptors supply the data types for both writes and
    // the list of size texts. If either is missing, the camera is left unchanged.
    std::optional<PtpDevicePropDesc> compression = ptpGetDevicePropDesc(session, PROPERTY_COMPRESSION);
    std::optional<PtpDevicePropDesc> imageSize = ptpGetDevicePropDesc(session, PROPERTY_IMAGE_SIZE);
    if (!value || !compression || !imageSize) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    if (ptpSetDevicePropValue(session, PROPERTY_COMPRESSION, PtpValue{uint64_t(*value), compression->dataType}) !=
        PTP_OUTCOME_OK) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // A target without a size changes the format only and leaves the camera's image size alone.
    if (quality->size != CameraImageSize::None && cameraImageFormatHasPreview(quality->format)) {
        const std::vector<NikonImageSizeBinding> bindings = buildImageSizeBindings(*imageSize);
        // Bindings run from largest to smallest, so if several are Medium the largest of them is
        // taken.
        const auto binding = std::find_if(bindings.begin(), bindings.end(),
                                          [&](const NikonImageSizeBinding& b) { return b.size == quality->size; });
        // The test for no match must stay on the left, since the write on the right dereferences
        // the iterator.
        if (binding == bindings.end() ||
            ptpSetDevicePropValue(session, PROPERTY_IMAGE_SIZE, PtpValue{binding->text, imageSize->dataType}) !=
                PTP_OUTCOME_OK) {
            m_device.finish(requestId, PtpDeviceStatus::FAILED);
            return;
        }
    }
    // Reached only when every needed write succeeded, so a failed request does not change the
    // driver's idea of the format.
    m_rawPlusJpeg = quality->format == CameraImageFormat::RawJpeg;
    m_device.finish(requestId, PtpDeviceStatus::OK);
}

void PtpNikonDriver::finishStorageMode(uint64_t requestId, const CameraPropertyTarget& target) {
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_STORAGE_MODE);
    // A missing profile property and an unmatched text both end up as none and are reported as
    // FAILED.
    const std::optional<uint8_t> value =
        known ? chooseValue(*known, [&](const PtpProfilePropertyValue& entry) { return entry.storageMode == *target.value; })
              : std::nullopt;
    if (!value) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    PtpSession& session = m_device.session();
    // Needed only for the data type, so that the number goes out in the type the camera reports.
    std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(session, PROPERTY_STORAGE_MODE);
    if (!desc) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    if (ptpSetDevicePropValue(session, PROPERTY_STORAGE_MODE, PtpValue{uint64_t(*value), desc->dataType}) !=
        PTP_OUTCOME_OK) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // Set after the camera has accepted the value, and to the same pair of members that
    // readStorageMode fills, so both ways of learning the mode agree.
    m_hostDelivery = isHostMode(*target.value);
    m_recordingMedia = *value;
    m_device.finish(requestId, PtpDeviceStatus::OK);
}

}  // namespace qz
