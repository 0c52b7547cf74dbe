// File kinds by name (JPEG, raw, HEIF, video) and the image-quality ids and labels that the
// camera drivers build from their property codes. Pure functions; ids are stable wire texts.
#pragma once

#include <cstdint>
#include <optional>

#include "core/qzcore_string.h"
#include "ptp/qzptp_property_value.h"

namespace qz {

// The number stored in the format columns of photos, renditions and import objects.
enum class ImageFileKind : uint8_t { Unknown = 0, Jpeg = 1, Raw = 2, Heif = 3 };

enum class CameraImageFormat : uint8_t {
    Raw = 0, Craw = 1, RawJpeg = 2, CrawJpeg = 3, Jpeg = 4, RawHeif = 5, CrawHeif = 6, Heif = 7
};
enum class CameraImageSize : uint8_t { None = 0, Large = 1, Medium = 2, Small = 3 };
enum class CameraImageChroma : uint8_t { None = 0, C422 = 1, C420 = 2 };

struct CameraImageQuality {
    CameraImageFormat format = CameraImageFormat::Raw;
    CameraImageSize size = CameraImageSize::None;
    CameraImageChroma chroma = CameraImageChroma::None;
    friend bool operator==(const CameraImageQuality&, const CameraImageQuality&) = default;
};

// Classed by the extension, case-insensitively; no extension is Unknown.
ImageFileKind cameraFormatOfName(const String& name);
bool cameraIsVideoName(const String& name);

// Whether the camera also writes a JPEG or HEIF, and whether the format takes a chroma choice.
// Both false for values outside 1..7.
bool cameraImageFormatHasPreview(CameraImageFormat format);
bool cameraImageFormatHasChroma(CameraImageFormat format);

// "raw-heif-422-large" and "RAW + HEIF 4:2:2 (Large)"; a format outside 0..7 reads as raw.
String cameraImageQualityId(CameraImageFormat format, CameraImageSize size, CameraImageChroma chroma);
String cameraImageQualityLabel(CameraImageFormat format, CameraImageSize size, CameraImageChroma chroma);
CameraPropertyValue cameraImageQualityValue(CameraImageFormat format, CameraImageSize size,
                                            CameraImageChroma chroma);

// The quality whose id is exactly the text; none for anything else (a label included).
std::optional<CameraImageQuality> cameraImageQualityParse(const String& id);

}  // namespace qz
