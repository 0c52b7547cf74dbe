// The Sony driver's two properties: storage mode (0xD222) and image quality (file format 0xD253,
// picture size 0xD203, JPEG/HEIF compression 0xD287). No wire value is built in: every mapping goes
// through the profile's value names, and what the body allows now comes from its enumerations.
// Reading the storage mode also tells the driver whether shots come to this computer, so a body
// already saving to the host delivers without a write from this connection.
#include <algorithm>
#include <variant>

#include "camera/qzimage_kind.h"
#include "core/qzcore_log.h"
#include "ptp/qzptp_sony_driver.h"

namespace qz {

namespace {

constexpr uint16_t PROPERTY_STORAGE_MODE = 0xD222;
constexpr uint16_t PROPERTY_FILE_FORMAT = 0xD253;
constexpr uint16_t PROPERTY_IMAGE_SIZE = 0xD203;
constexpr uint16_t PROPERTY_COMPRESSION = 0xD287;
// Limits setAndVerify to eight rounds, each one write followed by a read of the whole property
// list, so a body that never settles cannot hold the device thread in the loop forever.
constexpr int MAX_SET_ATTEMPTS = 8;

// The order matters: choices are listed large first, and the first enabled entry is the fallback
// for the current size. An entry added here also needs a text in sizeText, because
// imageSizeFromWire compares against that text without a null check.
constexpr CameraImageSize SIZES[] = {CameraImageSize::Large, CameraImageSize::Medium, CameraImageSize::Small};

// A signed or unsigned integer value as a signed 64-bit number; none for anything else.
std::optional<int64_t> integerOf(const PtpValue& value) {
    if (const auto* signedValue = std::get_if<int64_t>(&value.value))
        return *signedValue;
    // A value of 2^63 or more turns negative here; unsignedValue casts it back to the same bits
    // when it is written.
    if (const auto* unsignedValue = std::get_if<uint64_t>(&value.value))
        return int64_t(*unsignedValue);
    return std::nullopt;
}

// The pointer points into `list`, so it is good only while that list lives. The first record with
// the code wins.
const PtpSonyExtDeviceProp* findProp(const PtpSonyAllExtDevicePropInfo& list, uint16_t code) {
    for (const PtpSonyExtDeviceProp& prop : list.props)
        if (prop.code == code)
            return &prop;
    return nullptr;
}

using TextOf = String PtpProfilePropertyValue::*;

// The wire of the values whose text equals `text` exactly: the first preferred one, else the last.
std::optional<int64_t> wireOf(const PtpProfileProperty* known, TextOf field, std::string_view text) {
    // A property the profile does not know gives none, so callers can pass the lookup's result on
    // unchecked.
    if (!known)
        return std::nullopt;
    std::optional<int64_t> chosen;
    for (const PtpProfilePropertyValue& entry : known->values) {
        std::optional<int64_t> wire = integerOf(entry.value);
        if (!wire || (entry.*field).view() != text)
            continue;
        // Each match replaces the one before, and a preferred match ends the search. With wires 2
        // and 3 under one text, neither preferred, the result is 3; if 2 is preferred, the loop
        // stops at 2.
        chosen = wire;
        if (entry.preferred)
            break;
    }
    return chosen;
}

// The text of the first value with this wire and a text; empty when none.
String textOf(const PtpProfileProperty* known, TextOf field, int64_t wire) {
    // The reverse of wireOf, but it takes the first match and ignores `preferred`, so several
    // wires may read as one text. Entries that are not integers never compare equal to a wire, and
    // an entry without this text does not hide a later one that has it.
    if (known)
        for (const PtpProfilePropertyValue& entry : known->values)
            if (integerOf(entry.value) == wire && !(entry.*field).empty())
                return entry.*field;
    return String();
}

// Gives null for a size that has no profile text, such as None; imageSizeToWire turns that into no
// wire.
const char* sizeText(CameraImageSize size) {
    switch (size) {
    case CameraImageSize::Large: return "large";
    case CameraImageSize::Medium: return "medium";
    case CameraImageSize::Small: return "small";
    default: return nullptr;
    }
}

std::optional<int64_t> imageSizeToWire(const PtpProfileProperty* known, CameraImageSize size) {
    const char* text = sizeText(size);
    return text ? wireOf(known, &PtpProfilePropertyValue::size, text) : std::nullopt;
}

// Goes by way of the profile's text, so a wire the profile does not name as one of the three sizes
// gives none.
std::optional<CameraImageSize> imageSizeFromWire(const PtpProfileProperty* known, int64_t wire) {
    const String text = textOf(known, &PtpProfilePropertyValue::size, wire);
    for (CameraImageSize size : SIZES)
        if (text.view() == sizeText(size))
            return size;
    return std::nullopt;
}

// The id is built with neither size nor chroma, because the profile's format texts name the file
// format alone; size and compression are separate properties on the body.
std::optional<int64_t> imageFormatToFileFormat(const PtpProfileProperty* known, CameraImageFormat format) {
    const String id = cameraImageQualityId(format, CameraImageSize::None, CameraImageChroma::None);
    return wireOf(known, &PtpProfilePropertyValue::format, id.view());
}

// The integer values the body offers now: its second list, else its first.
std::vector<int64_t> enabledWires(const PtpSonyExtDeviceProp* prop) {
    // A missing property, or one whose form is not an enumeration, gives an empty list, which the
    // callers treat as nothing on offer. Values that are not integers are skipped.
    std::vector<int64_t> wires;
    const auto* enumeration = prop ? std::get_if<PtpSonyExtDevicePropEnumeration>(&prop->form) : nullptr;
    if (!enumeration)
        return wires;
    const auto& values = enumeration->secondValues.empty() ? enumeration->firstValues : enumeration->secondValues;
    for (const PtpValue& value : values)
        if (std::optional<int64_t> wire = integerOf(value))
            wires.push_back(*wire);
    return wires;
}

// A missing wire is never contained, so a value the profile cannot map counts as not offered by
// the body.
bool contains(const std::vector<int64_t>& wires, std::optional<int64_t> wire) {
    return wire && std::find(wires.begin(), wires.end(), *wire) != wires.end();
}

// Decides m_hostSave, and with it whether tick() polls the host-transfer slot; "both" counts
// because those shots come to the computer too.
bool isHostMode(std::string_view id) { return id == "host" || id == "both"; }

// The wire value as an unsigned integer of the record's data type.
PtpValue unsignedValue(uint16_t dataType, int64_t wire) { return PtpValue{uint64_t(wire), dataType}; }

}  // namespace

// Both properties are built from one read of the list, so they describe the same moment. A
// property that the body or the profile lacks is left out, and a failed read gives an empty result
// and leaves m_hostSave as it was.
std::vector<CameraPropertyInfo> PtpSonyDriver::readProperties() {
    const std::optional<PtpSonyAllExtDevicePropInfo> list = ptpSonyGetAllExtDevicePropInfo(m_device.session());
    if (!list)
        return {};
    std::vector<CameraPropertyInfo> properties;
    if (std::optional<CameraPropertyInfo> storage = readStorageMode(*list))
        properties.push_back(std::move(*storage));
    if (std::optional<CameraPropertyInfo> quality = buildImageQuality(*list))
        properties.push_back(std::move(*quality));
    return properties;
}

std::optional<CameraPropertyInfo> PtpSonyDriver::readStorageMode(const PtpSonyAllExtDevicePropInfo& list) {
    const PtpSonyExtDeviceProp* prop = findProp(list, PROPERTY_STORAGE_MODE);
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_STORAGE_MODE);
    if (!prop || !known)
        return std::nullopt;
    CameraPropertyInfo info;
    info.property = CameraProperty::StorageMode;
    info.writable = prop->getSet;
    // A wire without a storage mode text in the profile leaves `current` empty and m_hostSave
    // unchanged, so an unknown mode neither starts nor stops delivery.
    if (std::optional<int64_t> current = integerOf(prop->current)) {
        info.current = textOf(known, &PtpProfilePropertyValue::storageMode, *current);
        // Delivery follows what the body does now, whoever set it.
        if (!info.current.empty())
            m_hostSave = isHostMode(info.current.view());
    }
    if (std::holds_alternative<PtpSonyExtDevicePropEnumeration>(prop->form)) {
        for (int64_t wire : enabledWires(prop)) {
            // Wires the profile does not name are dropped, so each choice listed has an id that
            // setStorageMode can map back to a wire.
            const String id = textOf(known, &PtpProfilePropertyValue::storageMode, wire);
            if (id.empty())
                continue;
            const String label = cameraPropertyValueLabel(CameraProperty::StorageMode, id.view());
            info.choices.push_back(CameraPropertyValue{id, label.empty() ? id : label, std::nullopt});
        }
    }
    return info;
}

// Merges three body properties into one list of choices. Only the file format is required; without
// size or compression the choices just carry no size or no HEIF variants. It works on the list
// given and sends nothing.
std::optional<CameraPropertyInfo> PtpSonyDriver::buildImageQuality(const PtpSonyAllExtDevicePropInfo& list) const {
    const PtpProfile& profile = m_device.profile();
    const PtpSonyExtDeviceProp* formatProp = findProp(list, PROPERTY_FILE_FORMAT);
    const PtpProfileProperty* knownFormat = profile.property(PROPERTY_FILE_FORMAT);
    if (!formatProp || !knownFormat)
        return std::nullopt;
    const PtpProfileProperty* knownSize = profile.property(PROPERTY_IMAGE_SIZE);
    const PtpProfileProperty* knownCompression = profile.property(PROPERTY_COMPRESSION);
    const PtpSonyExtDeviceProp* sizeProp = findProp(list, PROPERTY_IMAGE_SIZE);
    const PtpSonyExtDeviceProp* compressionProp = findProp(list, PROPERTY_COMPRESSION);

    // Sizes that the profile names and the body enables now, in the order of SIZES rather than the
    // body's own.
    std::vector<CameraImageSize> sizes;
    if (knownSize) {
        const std::vector<int64_t> enabled = enabledWires(sizeProp);
        for (CameraImageSize size : SIZES)
            if (contains(enabled, imageSizeToWire(knownSize, size)))
                sizes.push_back(size);
    }
    // Stays empty unless both the profile and the body have the compression property; the HEIF
    // choices then disappear, which matches setImageQuality refusing a chroma in that case.
    std::vector<CameraImageChroma> chromas;
    if (knownCompression && compressionProp) {
        const std::vector<int64_t> enabled = enabledWires(compressionProp);
        if (contains(enabled, wireOf(knownCompression, &PtpProfilePropertyValue::compression, "heif-422")))
            chromas.push_back(CameraImageChroma::C422);
        if (contains(enabled, wireOf(knownCompression, &PtpProfilePropertyValue::compression, "heif-420")))
            chromas.push_back(CameraImageChroma::C420);
    }
    const std::vector<int64_t> formats = enabledWires(formatProp);
    auto available = [&](CameraImageFormat format) {
        return contains(formats, imageFormatToFileFormat(knownFormat, format));
    };

    CameraPropertyInfo info;
    info.property = CameraProperty::ImageQuality;
    info.writable = formatProp->getSet;
    // A format with a preview gives one choice per enabled size; one without, or with no size
    // known, gives a single choice with size None.
    auto add = [&](CameraImageFormat format, CameraImageChroma chroma) {
        if (cameraImageFormatHasPreview(format) && !sizes.empty())
            for (CameraImageSize size : sizes)
                info.choices.push_back(cameraImageQualityValue(format, size, chroma));
        else
            info.choices.push_back(cameraImageQualityValue(format, CameraImageSize::None, chroma));
    };
    // The plain format comes first, then the HEIF one once per chroma. With three sizes, both
    // chromas and previews in both formats, that makes 3 + 3 + 3 = 9 choices.
    auto addWithChromas = [&](CameraImageFormat plain, CameraImageFormat heif) {
        add(plain, CameraImageChroma::None);
        for (CameraImageChroma chroma : chromas)
            add(heif, chroma);
    };
    if (available(CameraImageFormat::Raw))
        add(CameraImageFormat::Raw, CameraImageChroma::None);
    // Either file format being enabled is enough to list the pair; whether HEIF entries appear
    // then depends on the chromas found above.
    if (available(CameraImageFormat::RawJpeg) || available(CameraImageFormat::RawHeif))
        addWithChromas(CameraImageFormat::RawJpeg, CameraImageFormat::RawHeif);
    if (available(CameraImageFormat::Jpeg) || available(CameraImageFormat::Heif))
        addWithChromas(CameraImageFormat::Jpeg, CameraImageFormat::Heif);

    // The current id is put together from up to three properties. If the format's wire or text
    // cannot be read as a quality, `current` stays empty but the choices are still returned.
    const std::optional<int64_t> currentWire = integerOf(formatProp->current);
    const std::optional<CameraImageQuality> parsed =
        currentWire ? cameraImageQualityParse(textOf(knownFormat, &PtpProfilePropertyValue::format, *currentWire))
                    : std::nullopt;
    if (parsed) {
        const CameraImageFormat format = parsed->format;
        CameraImageSize size = CameraImageSize::None;
        if (cameraImageFormatHasPreview(format) && !sizes.empty()) {
            // Starts from the largest enabled size and keeps it if the body's own size is missing
            // or unnamed. With medium and small enabled and an unreadable size, the id says
            // medium.
            size = sizes.front();
            const std::optional<int64_t> sizeWire = sizeProp ? integerOf(sizeProp->current) : std::nullopt;
            if (knownSize && sizeWire)
                size = imageSizeFromWire(knownSize, *sizeWire).value_or(size);
        }
        CameraImageChroma chroma = CameraImageChroma::None;
        const std::optional<int64_t> compressionWire =
            compressionProp ? integerOf(compressionProp->current) : std::nullopt;
        // The compression value is used only for formats that have a chroma, so a HEIF setting
        // left on the body does not show up in the id of another format.
        if (cameraImageFormatHasChroma(format) && knownCompression && compressionWire) {
            const String text = textOf(knownCompression, &PtpProfilePropertyValue::compression, *compressionWire);
            chroma = text.view() == "heif-422"   ? CameraImageChroma::C422
                     : text.view() == "heif-420" ? CameraImageChroma::C420
                                                 : CameraImageChroma::None;
        }
        info.current = cameraImageQualityId(format, size, chroma);
    }
    return info;
}

void PtpSonyDriver::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    // Checked before the list is read, so an unsupported request costs no transaction. Each path
    // through this method finishes the request exactly once.
    if (!target.value || (property != CameraProperty::StorageMode && property != CameraProperty::ImageQuality)) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    const std::optional<PtpSonyAllExtDevicePropInfo> list = ptpSonyGetAllExtDevicePropInfo(m_device.session());
    if (!list) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    m_device.finish(requestId, property == CameraProperty::StorageMode ? setStorageMode(*list, *target.value)
                                                                        : setImageQuality(*list, *target.value));
}

// The mode is written once and not read back; the body's OK is taken as the answer. A mode the
// profile does not name fails without a write.
PtpDeviceStatus PtpSonyDriver::setStorageMode(const PtpSonyAllExtDevicePropInfo& list, const String& id) {
    const PtpProfileProperty* known = m_device.profile().property(PROPERTY_STORAGE_MODE);
    const std::optional<int64_t> wire = wireOf(known, &PtpProfilePropertyValue::storageMode, id.view());
    if (!wire || !setOnce(list, PROPERTY_STORAGE_MODE, *wire))
        return PtpDeviceStatus::FAILED;
    // Changed only after the body accepted the write, so a refused change leaves slot polling as
    // it was.
    m_hostSave = isHostMode(id.view());
    return PtpDeviceStatus::OK;
}

// The order of writes is raw, compression, the wanted format, then size. For RAW+HEIF 4:2:2 large
// with all properties present that is four verified writes. The first failure ends the sequence,
// and the writes already made stay on the body.
PtpDeviceStatus PtpSonyDriver::setImageQuality(const PtpSonyAllExtDevicePropInfo& list, const String& id) {
    const PtpProfile& profile = m_device.profile();
    const std::optional<CameraImageQuality> quality = cameraImageQualityParse(id);
    const PtpProfileProperty* knownFormat = profile.property(PROPERTY_FILE_FORMAT);
    if (!quality || !knownFormat)
        return PtpDeviceStatus::FAILED;
    const bool hasPreview = cameraImageFormatHasPreview(quality->format);
    const bool hasChroma = cameraImageFormatHasChroma(quality->format);
    const PtpProfileProperty* knownCompression = profile.property(PROPERTY_COMPRESSION);
    // Skipped for a format without a preview, where compression has no meaning, and when the
    // profile or the body lacks the property.
    if (knownCompression && findProp(list, PROPERTY_COMPRESSION) && hasPreview) {
        const char* compression = !hasChroma                                    ? "jpeg"
                                  : quality->chroma == CameraImageChroma::C422 ? "heif-422"
                                  : quality->chroma == CameraImageChroma::C420 ? "heif-420"
                                                                               : "";
        const std::optional<int64_t> compressionWire =
            wireOf(knownCompression, &PtpProfilePropertyValue::compression, compression);
        // Both wires are looked up before the first write, so a profile that names no raw format
        // fails here with the body untouched, even when plain JPEG was asked for.
        const std::optional<int64_t> rawWire = imageFormatToFileFormat(knownFormat, CameraImageFormat::Raw);
        // The body is switched to raw before its compression is changed.
        if (!compressionWire || !rawWire || !setAndVerify(list, PROPERTY_FILE_FORMAT, *rawWire) ||
            !setAndVerify(list, PROPERTY_COMPRESSION, *compressionWire))
            return PtpDeviceStatus::FAILED;
    } else if (hasChroma) {
        return PtpDeviceStatus::FAILED;  // a chroma cannot be chosen without 0xD287
    }
    // After the compression step the body is still in raw, so this write is what brings it to the
    // format asked for.
    const std::optional<int64_t> wire = imageFormatToFileFormat(knownFormat, quality->format);
    if (!wire || !setAndVerify(list, PROPERTY_FILE_FORMAT, *wire))
        return PtpDeviceStatus::FAILED;
    // A quality without a size leaves the body's picture size alone.
    if (hasPreview && quality->size != CameraImageSize::None) {
        const PtpProfileProperty* knownSize = profile.property(PROPERTY_IMAGE_SIZE);
        const std::optional<int64_t> sizeWire = knownSize ? imageSizeToWire(knownSize, quality->size) : std::nullopt;
        if (!sizeWire || !setAndVerify(list, PROPERTY_IMAGE_SIZE, *sizeWire))
            return PtpDeviceStatus::FAILED;
    }
    return PtpDeviceStatus::OK;
}

// `list` supplies only the data type the value must be sent with, so a list read before earlier
// writes still serves. True means the body accepted the write, not that it now holds the value.
bool PtpSonyDriver::setOnce(const PtpSonyAllExtDevicePropInfo& list, uint16_t code, int64_t wire) {
    const PtpSonyExtDeviceProp* prop = findProp(list, code);
    if (!prop || prop->dataType == 0) {
        logPrintf(QZ_LOG_WARNING, "qzsony: prop 0x{:04X} not served by the body", code);
        return false;
    }
    const uint32_t outcome = ptpSonySetDevicePropValueEx(m_device.session(), code, unsignedValue(prop->dataType, wire));
    if (outcome == PTP_OUTCOME_OK)
        return true;
    // The mask keeps the 16-bit response code: an outcome of 0x12001 would show as 0x2001, and no
    // response shows as 0x0000.
    logPrintf(QZ_LOG_WARNING, "qzsony: set prop 0x{:04X} = {} rejected (rc 0x{:04X})", code, wire, outcome & 0xFFFF);
    return false;
}

// Repeats only when the body accepted the write but still reports another value. A rejected write
// or a failed read ends it at once, since setOnce has then already logged or the result cannot be
// checked.
bool PtpSonyDriver::setAndVerify(const PtpSonyAllExtDevicePropInfo& list, uint16_t code, int64_t wire) {
    for (int attempt = 0; attempt < MAX_SET_ATTEMPTS; ++attempt) {
        if (!setOnce(list, code, wire))
            return false;
        const std::optional<PtpSonyAllExtDevicePropInfo> fresh = ptpSonyGetAllExtDevicePropInfo(m_device.session());
        if (!fresh)
            return false;
        const PtpSonyExtDeviceProp* prop = findProp(*fresh, code);
        // Judged from the fresh list, never the caller's. A property absent from it counts as not
        // yet set and leads to another round.
        if (prop && integerOf(prop->current) == wire)
            return true;
    }
    logPrintf(QZ_LOG_WARNING, "qzsony: prop 0x{:04X} would not hold {} after retries", code, wire);
    return false;
}

bool PtpSonyDriver::enableHostSave() {
    // Set before anything that can fail, so the slot is polled from the next tick even when this
    // returns false. A later readStorageMode replaces it with the mode the body reports.
    m_hostSave = true;
    const std::optional<int64_t> wire = wireOf(m_device.profile().property(PROPERTY_STORAGE_MODE),
                                               &PtpProfilePropertyValue::storageMode, "host");
    if (!wire)
        return false;
    // The list is needed for the property's data type; without a record or a type nothing is
    // written.
    const std::optional<PtpSonyAllExtDevicePropInfo> list = allExtDevicePropInfo();
    const PtpSonyExtDeviceProp* prop = list ? findProp(*list, PROPERTY_STORAGE_MODE) : nullptr;
    if (!prop || prop->dataType == 0)
        return false;
    // Writes directly instead of through setOnce, so a refusal here is told only by the return
    // value and not logged.
    return ptpSonySetDevicePropValueEx(m_device.session(), PROPERTY_STORAGE_MODE, unsignedValue(prop->dataType, *wire)) ==
           PTP_OUTCOME_OK;
}

}  // namespace qz
