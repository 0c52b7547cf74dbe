// File kinds by name and the image-quality ids and labels. The tables below are wire vocabulary:
// their texts and order never change, since stored ids and the parse order depend on them.
#include "camera/qzimage_kind.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "camera/qzcamera_naming.h"

namespace qz {
namespace {

// Entries are upper case and without a dot, since contains compares exactly with what
// upperExtension returns. The array size must equal the number of entries: a surplus slot would be
// an empty text and would match an empty extension.
constexpr std::array<std::string_view, 25> RAW_EXTENSIONS = {
    "NEF", "NRW", "CR2", "CR3", "CRW", "ARW", "SRF", "SR2", "RAF", "ORF", "RW2", "RWL", "PEF",
    "DNG", "X3F", "3FR", "FFF", "IIQ", "ERF", "MEF", "MOS", "MRW", "SRW", "KDC", "DCR"};

constexpr std::array<std::string_view, 7> VIDEO_EXTENSIONS = {"MOV", "MP4", "M4V", "AVI",
                                                              "MTS", "M2TS", "MXF"};

// One image format: the texts that start its id and label, and the two answers the format queries
// give for it.
struct FormatRow {
    std::string_view id;
    std::string_view label;
    bool hasPreview;
    bool hasChroma;
};

// The row number is the numeric value of CameraImageFormat: formatRow indexes by it and
// cameraImageQualityParse casts it back, so a row moved here changes what an enum value means.
constexpr std::array<FormatRow, 8> FORMATS = {{
    {"raw", "RAW", false, false},
    {"craw", "CRAW", false, false},
    {"raw-jpeg", "RAW + JPEG", true, false},
    {"craw-jpeg", "CRAW + JPEG", true, false},
    {"jpeg", "JPEG", true, false},
    {"raw-heif", "RAW + HEIF", true, true},
    {"craw-heif", "CRAW + HEIF", true, true},
    {"heif", "HEIF", true, true},
}};

struct NameRow {
    std::string_view id;
    std::string_view label;
};

// Row 0 holds the place of enum value 0, which adds no text to an id or label.
constexpr std::array<NameRow, 4> SIZES = {{{"", ""}, {"large", "Large"}, {"medium", "Medium"}, {"small", "Small"}}};
constexpr std::array<NameRow, 3> CHROMAS = {{{"", ""}, {"422", "4:2:2"}, {"420", "4:2:0"}}};

std::string upperExtension(const String& name) {
    std::string extension = cameraFilenameExtension(name).str();
    for (char& c : extension) {
        // Only a to z are changed, whatever the locale; digits, as in "cr2", pass through.
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return extension;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

const FormatRow& formatRow(CameraImageFormat format) {
    const size_t index = size_t(format);
    // A value past the table falls back to row 0, so its id starts with "raw" and parses back as
    // format 0, not as the value given.
    return FORMATS[index < FORMATS.size() ? index : 0];
}

// The chroma and size rows that add text: 1 and 2, and 1 to 3; null for the others.
const NameRow* chromaRow(CameraImageChroma chroma) {
    const size_t index = size_t(chroma);
    // Row 0 gives null because its empty text would still bring its separators: a trailing "-" in
    // an id, or " ()" in a label.
    return index >= 1 && index < CHROMAS.size() ? &CHROMAS[index] : nullptr;
}

const NameRow* sizeRow(CameraImageSize size) {
    const size_t index = size_t(size);
    return index >= 1 && index < SIZES.size() ? &SIZES[index] : nullptr;
}

bool inPreviewRange(CameraImageFormat format) {
    // Keeps a number such as 8, which formatRow would turn into row 0, from being answered by that
    // row.
    return uint8_t(format) >= 1 && uint8_t(format) <= 7;
}

}  // namespace

ImageFileKind cameraFormatOfName(const String& name) {
    const std::string extension = upperExtension(name);
    if (extension == "JPEG" || extension == "JPG") return ImageFileKind::Jpeg;
    if (extension == "HEIF" || extension == "HEIC" || extension == "HIF") return ImageFileKind::Heif;
    if (contains(RAW_EXTENSIONS, extension)) return ImageFileKind::Raw;
    // Video names end here too, as no video extension is in the lists above; cameraIsVideoName
    // tells them apart.
    return ImageFileKind::Unknown;
}

bool cameraIsVideoName(const String& name) {
    return contains(VIDEO_EXTENSIONS, upperExtension(name));
}

bool cameraImageFormatHasPreview(CameraImageFormat format) {
    return inPreviewRange(format) && formatRow(format).hasPreview;
}

bool cameraImageFormatHasChroma(CameraImageFormat format) {
    return inPreviewRange(format) && formatRow(format).hasChroma;
}

// Chroma comes before size, unlike in the parameters: format 5, size 1 and chroma 1 give
// "raw-heif-422-large". Chroma is added for any format, without asking cameraImageFormatHasChroma.
String cameraImageQualityId(CameraImageFormat format, CameraImageSize size, CameraImageChroma chroma) {
    std::string id(formatRow(format).id);
    if (const NameRow* row = chromaRow(chroma)) id.append("-").append(row->id);
    if (const NameRow* row = sizeRow(size)) id.append("-").append(row->id);
    return String(std::move(id));
}

// The same rows as the id, with other separators: format 5, size 1 and chroma 1 give "RAW + HEIF
// 4:2:2 (Large)".
String cameraImageQualityLabel(CameraImageFormat format, CameraImageSize size, CameraImageChroma chroma) {
    std::string label(formatRow(format).label);
    if (const NameRow* row = chromaRow(chroma)) label.append(" ").append(row->label);
    if (const NameRow* row = sizeRow(size)) label.append(" (").append(row->label).append(")");
    return String(std::move(label));
}

CameraPropertyValue cameraImageQualityValue(CameraImageFormat format, CameraImageSize size,
                                            CameraImageChroma chroma) {
    return {cameraImageQualityId(format, size, chroma), cameraImageQualityLabel(format, size, chroma),
            std::nullopt};
}

// Builds the id of each of the 8 x 3 x 4 = 96 combinations and compares it with the text, so it
// accepts just what cameraImageQualityId writes for values within the tables. The present rows
// give 96 different ids; if a new row made two alike, the first in loop order would win.
std::optional<CameraImageQuality> cameraImageQualityParse(const String& id) {
    for (size_t format = 0; format < FORMATS.size(); ++format) {
        for (size_t chroma = 0; chroma < CHROMAS.size(); ++chroma) {
            for (size_t size = 0; size < SIZES.size(); ++size) {
                const CameraImageQuality quality{CameraImageFormat(format), CameraImageSize(size),
                                                 CameraImageChroma(chroma)};
                if (cameraImageQualityId(quality.format, quality.size, quality.chroma) == id) return quality;
            }
        }
    }
    return std::nullopt;
}

}  // namespace qz
