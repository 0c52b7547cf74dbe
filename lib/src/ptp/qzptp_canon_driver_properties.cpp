// The Canon driver's two camera properties: storage mode over CaptureDestination (0xD11C, its wire
// values from the profile) and image quality over the image-format value (0xD120). Reading uses
// only what the body reported in its events, so it sends nothing; writing sends one
// SetDevicePropValueEx, and the stored state follows the body's next event.
#include <algorithm>
#include <variant>

#include "camera/qzimage_kind.h"
#include "ptp/qzptp_canon_driver.h"

namespace qz {

namespace {

// Used in both directions: qualityOf compares reported outputs with these codes and formatOf
// writes them.
constexpr uint32_t kRawType = 6, kJpegType = 1, kHeifType = 8;
// The number 3 appears twice, so a compression code can be read only together with the output's
// type: on a raw output it is CRAW, on a picture it is the one value written.
constexpr uint32_t kCrawCompression = 3, kRawCompression = 4, kPictureCompression = 3;

// The quality an image-format value stands for; none for no outputs, two raws, two pictures or an
// output of another type.
std::optional<CameraImageQuality> qualityOf(const CanonImageFormat& value) {
    // Both point into value.outputs, which the function does not change, and null means that kind
    // has not been seen yet.
    const CanonImageOutput* raw = nullptr;
    const CanonImageOutput* picture = nullptr;
    for (const CanonImageOutput& output : value.outputs) {
        const bool isRaw = output.type == kRawType;
        const bool isPicture = output.type == kJpegType || output.type == kHeifType;
        // Tested before the pointer is set, so a second output of a kind is refused instead of
        // replacing the first.
        if ((!isRaw && !isPicture) || (isRaw && raw) || (isPicture && picture))
            return std::nullopt;
        (isRaw ? raw : picture) = &output;
    }
    if (!raw && !picture)
        return std::nullopt;
    // Any raw compression other than 3 counts as plain raw. A picture's compression is not looked
    // at, so values that differ only there give the same quality and addChoice later merges them.
    const bool craw = raw && raw->compression == kCrawCompression;
    const bool heif = picture && picture->type == kHeifType;
    CameraImageQuality quality;
    if (!picture)
        quality.format = craw ? CameraImageFormat::Craw : CameraImageFormat::Raw;
    else if (!raw)
        quality.format = heif ? CameraImageFormat::Heif : CameraImageFormat::Jpeg;
    else if (heif)
        quality.format = craw ? CameraImageFormat::CrawHeif : CameraImageFormat::RawHeif;
    else
        quality.format = craw ? CameraImageFormat::CrawJpeg : CameraImageFormat::RawJpeg;
    // Code 0 is large, 1 is medium and any other is small. A raw-only value has no picture and
    // keeps the default size.
    if (picture)
        quality.size = picture->size == 0   ? CameraImageSize::Large
                       : picture->size == 1 ? CameraImageSize::Medium
                                            : CameraImageSize::Small;
    // Not read from the body: HEIF is reported as 4:2:2 and everything else as having no chroma
    // choice.
    quality.chroma = heif ? CameraImageChroma::C422 : CameraImageChroma::None;
    return quality;
}

// The outputs a quality is written as: the raw first, then the picture; chroma is not sent.
CanonImageFormat formatOf(const CameraImageQuality& quality) {
    using F = CameraImageFormat;
    const F f = quality.format;
    // These four flags split the combined format into its parts: CrawHeif sets craw, raw and heif,
    // so both outputs are written below.
    const bool craw = f == F::Craw || f == F::CrawJpeg || f == F::CrawHeif;
    const bool raw = craw || f == F::Raw || f == F::RawJpeg || f == F::RawHeif;
    const bool heif = f == F::Heif || f == F::RawHeif || f == F::CrawHeif;
    const bool jpeg = f == F::Jpeg || f == F::RawJpeg || f == F::CrawJpeg;
    // Small goes out as 14, which qualityOf reads back as small. A quality with no size gets 0,
    // but that matters only when a picture is written.
    const uint32_t sizeCode = quality.size == CameraImageSize::Medium  ? 1
                              : quality.size == CameraImageSize::Small ? 14
                                                                       : 0;
    CanonImageFormat value;
    // As type, size and compression, RawJpeg in medium becomes {6, 0, 4} then {1, 1, 3}, and
    // CrawHeif in small becomes {6, 0, 3} then {8, 14, 3}.
    if (raw)
        value.outputs.push_back({kRawType, 0, craw ? kCrawCompression : kRawCompression});
    if (jpeg || heif)
        value.outputs.push_back({heif ? kHeifType : kJpegType, sizeCode, kPictureCompression});
    return value;
}

// Appends a choice unless one with its id is there already.
void addChoice(std::vector<CameraPropertyValue>& choices, CameraPropertyValue choice) {
    // The first choice with an id wins and the order of arrival is kept.
    if (std::none_of(choices.begin(), choices.end(), [&](const CameraPropertyValue& c) { return c.id == choice.id; }))
        choices.push_back(std::move(choice));
}

}  // namespace

std::vector<CameraPropertyInfo> PtpCanonDriver::readProperties() {
    const auto reported = m_propertyValues.find(PtpCanonProperty::CAPTURE_DESTINATION);
    const PtpProfileProperty* entry = m_device.profile().property(PtpCanonProperty::CAPTURE_DESTINATION);
    // Until the body has reported its destination, or when the profile has no entry for it, the
    // list is empty. Image quality is then left out too, even if its format is known.
    if (reported == m_propertyValues.end() || !entry)
        return {};
    std::vector<CameraPropertyInfo> properties;

    CameraPropertyInfo storage;
    storage.property = CameraProperty::StorageMode;
    storage.writable = true;
    // The first profile value whose wire number matches gives the current mode. If none matches,
    // current stays as it was built and the choices are still listed.
    for (const PtpProfilePropertyValue& value : entry->values) {
        const auto* wire = std::get_if<uint64_t>(&value.value.value);
        if (wire && uint32_t(*wire) == reported->second) {
            storage.current = value.storageMode;
            break;
        }
    }
    for (const PtpProfilePropertyValue& value : entry->values) {
        // A profile value without a storage mode has no id to offer, so it is not a choice.
        if (value.storageMode.empty())
            continue;
        String label = cameraPropertyValueLabel(CameraProperty::StorageMode, value.storageMode.view());
        // A mode without a label is shown by its own id.
        addChoice(storage.choices, {value.storageMode, label.empty() ? value.storageMode : label, std::nullopt});
    }
    properties.push_back(std::move(storage));

    // A format the body reported but qualityOf cannot express leaves image quality out and keeps
    // the storage mode.
    const std::optional<CameraImageQuality> current = m_imageFormat ? qualityOf(*m_imageFormat) : std::nullopt;
    if (!current)
        return properties;
    CameraPropertyInfo quality;
    quality.property = CameraProperty::ImageQuality;
    quality.writable = true;
    quality.current = cameraImageQualityId(current->format, current->size, current->chroma);
    std::vector<CameraImageQuality> allowed;
    // Allowed values that have no matching quality are skipped one by one; the rest are still
    // offered.
    for (const CanonImageFormat& value : m_imageFormats)
        if (std::optional<CameraImageQuality> decoded = qualityOf(value))
            allowed.push_back(*decoded);
    // Reached when the body sent no list or nothing in it could be expressed. These five stand in,
    // and HEIF is not among them.
    if (allowed.empty()) {
        using F = CameraImageFormat;
        const auto large = CameraImageSize::Large;
        allowed = {{F::Raw, CameraImageSize::None}, {F::Craw, CameraImageSize::None}, {F::RawJpeg, large},
                   {F::CrawJpeg, large},            {F::Jpeg, large}};
    }
    for (const CameraImageQuality& choice : allowed)
        addChoice(quality.choices, cameraImageQualityValue(choice.format, choice.size, choice.chroma));
    properties.push_back(std::move(quality));
    return properties;
}

// Each path finishes the request exactly once: UNSUPPORTED when there is no value, no readable
// quality or another property, otherwise OK or FAILED by the outcome of the write.
void PtpCanonDriver::setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) {
    if (!target.value) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    // Starts as not OK, so a storage mode for which destinationWire has no number finishes as
    // FAILED without anything being sent.
    uint32_t outcome = 0;
    if (property == CameraProperty::ImageQuality) {
        const std::optional<CameraImageQuality> quality = cameraImageQualityParse(*target.value);
        if (!quality) {
            m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
            return;
        }
        // Two outputs encode to 36 bytes: a count word and two blocks of 16. The stored
        // m_imageFormat is left alone here.
        const std::vector<uint8_t> bytes = canonEncodeImageFormat(formatOf(*quality));
        outcome = ptpCanonSetDevicePropValueExRaw(m_device.session(), PtpCanonProperty::IMAGE_FORMAT, bytes);
    } else if (property == CameraProperty::StorageMode) {
        const std::optional<uint32_t> wire = destinationWire(target.value->view());
        if (wire)
            outcome = writeDestination(*wire);
    } else {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    m_device.finish(requestId, outcome == PTP_OUTCOME_OK ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
}

}  // namespace qz
