// File kinds by name and the image-quality ids and labels.
#include <gtest/gtest.h>

#include "camera/qzcamera_naming.h"
#include "camera/qzimage_kind.h"

namespace qz {
namespace {

// The extension is matched whole and without regard to case: JPG counts as jpg, while jpgx is
// unknown. Only the part after the last dot decides, so a.tar.nef is raw, and .jpg, whose only dot
// comes first, counts as having no extension.
TEST(ImageKind, NamesAreClassedByExtension) {
    const struct {
        const char* name;
        ImageFileKind kind;
    } cases[] = {
        {"IMG_0001.jpg", ImageFileKind::Jpeg},   {"IMG_0001.JPG", ImageFileKind::Jpeg},
        {"a.jpeg", ImageFileKind::Jpeg},         {"photo.hif", ImageFileKind::Heif},
        {"photo.HEIC", ImageFileKind::Heif},     {"photo.heif", ImageFileKind::Heif},
        {"_MG_1234.CR3", ImageFileKind::Raw},    {"DSC_0001.nef", ImageFileKind::Raw},
        {"x.dcr", ImageFileKind::Raw},           {"README", ImageFileKind::Unknown},
        {"clip.mov", ImageFileKind::Unknown},    {"photo.png", ImageFileKind::Unknown},
        {"photo.jpgx", ImageFileKind::Unknown},  {".jpg", ImageFileKind::Unknown},
        {"photo.", ImageFileKind::Unknown},      {"a.tar.nef", ImageFileKind::Raw},
    };
    for (const auto& c : cases) EXPECT_EQ(cameraFormatOfName(c.name), c.kind) << c.name;
}

TEST(ImageKind, VideoNamesAreRecognised) {
    for (const char* name : {"clip.mov", "clip.M2TS", "clip.mxf", "a.mp4", "a.M4V", "a.avi", "a.mts"}) {
        EXPECT_TRUE(cameraIsVideoName(name)) << name;
    }
    // The bare .mov is refused for its leading dot, although clip.mov passes above.
    for (const char* name : {"clip.mkv", "clip", "clip.jpg", ".mov"}) EXPECT_FALSE(cameraIsVideoName(name)) << name;
}

// The extension comes back without its dot and in the case it was written in (CR3 stays CR3), so a
// caller that compares it must fold case itself.
TEST(ImageKind, ExtensionFollowsTheLastDot) {
    EXPECT_EQ(cameraFilenameExtension("a.tar.gz"), "gz");
    EXPECT_EQ(cameraFilenameExtension("IMG_1.CR3"), "CR3");
    for (const char* name : {"README", ".hidden", "IMG."}) EXPECT_TRUE(cameraFilenameExtension(name).empty()) << name;
}

// An id runs format, chroma, size, joined by hyphens, although the functions take size before
// chroma. A None part adds neither text nor hyphen. The last row casts numbers outside the enums:
// the format falls back to raw, and the unknown size and chroma add nothing.
TEST(ImageQuality, IdsAndLabelsJoinFormatChromaAndSize) {
    using F = CameraImageFormat;
    using S = CameraImageSize;
    using C = CameraImageChroma;
    const struct {
        F format;
        S size;
        C chroma;
        const char* id;
        const char* label;
    } cases[] = {
        {F::Raw, S::None, C::None, "raw", "RAW"},
        {F::Jpeg, S::Large, C::None, "jpeg-large", "JPEG (Large)"},
        {F::RawJpeg, S::Small, C::None, "raw-jpeg-small", "RAW + JPEG (Small)"},
        {F::Heif, S::Large, C::C422, "heif-422-large", "HEIF 4:2:2 (Large)"},
        {F::CrawHeif, S::Medium, C::C420, "craw-heif-420-medium", "CRAW + HEIF 4:2:0 (Medium)"},
        {F::RawHeif, S::Large, C::C422, "raw-heif-422-large", "RAW + HEIF 4:2:2 (Large)"},
        {F::Jpeg, S::None, C::None, "jpeg", "JPEG"},
        {F(9), S(7), C(5), "raw", "RAW"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cameraImageQualityId(c.format, c.size, c.chroma), c.id);
        EXPECT_EQ(cameraImageQualityLabel(c.format, c.size, c.chroma), c.label);
        const CameraPropertyValue value = cameraImageQualityValue(c.format, c.size, c.chroma);
        EXPECT_EQ(value.id, c.id);
        EXPECT_EQ(value.label, c.label);
        // This raw is the value's optional field, not the RAW format; it stays unset even when the
        // id is "raw".
        EXPECT_FALSE(value.raw.has_value());
    }
}

TEST(ImageQuality, HasColumnsAreFalseOutsideTheTable) {
    EXPECT_FALSE(cameraImageFormatHasPreview(CameraImageFormat::Raw));
    EXPECT_TRUE(cameraImageFormatHasPreview(CameraImageFormat::RawJpeg));
    EXPECT_FALSE(cameraImageFormatHasChroma(CameraImageFormat::Jpeg));
    EXPECT_TRUE(cameraImageFormatHasChroma(CameraImageFormat::Heif));
    // A format past the table's end must answer false rather than index beyond it.
    EXPECT_FALSE(cameraImageFormatHasPreview(CameraImageFormat(9)));
    EXPECT_FALSE(cameraImageFormatHasChroma(CameraImageFormat(9)));
}

TEST(ImageQuality, ParseFindsTheCombinationOfAnId) {
    using Q = CameraImageQuality;
    EXPECT_EQ(cameraImageQualityParse("raw-heif-422-large"),
              (Q{CameraImageFormat::RawHeif, CameraImageSize::Large, CameraImageChroma::C422}));
    EXPECT_EQ(cameraImageQualityParse("raw"), (Q{CameraImageFormat::Raw, CameraImageSize::None, CameraImageChroma::None}));
    // Parsing doesn't ask whether the format has chroma: JPEG has none by the test above, yet this
    // id is accepted.
    EXPECT_EQ(cameraImageQualityParse("jpeg-422"),
              (Q{CameraImageFormat::Jpeg, CameraImageSize::None, CameraImageChroma::C422}));
    // Each breaks one rule: ids are lower case, not empty, have no trailing hyphen, put chroma
    // before size, and name a known chroma.
    for (const char* text : {"RAW", "", "raw-", "jpeg-large-422", "heif-444"}) {
        EXPECT_FALSE(cameraImageQualityParse(text).has_value()) << text;
    }
}

TEST(ImageQuality, EveryIdParsesBackToItself) {
    // The bounds give 8 x 4 x 3 = 96 combinations and must stay within the enums: format 9, for
    // one, would be written as "raw" and parse back as Raw, not as itself. Equality also proves
    // that no two combinations share an id.
    for (int format = 0; format < 8; ++format) {
        for (int size = 0; size < 4; ++size) {
            for (int chroma = 0; chroma < 3; ++chroma) {
                const CameraImageQuality quality{CameraImageFormat(format), CameraImageSize(size), CameraImageChroma(chroma)};
                EXPECT_EQ(cameraImageQualityParse(cameraImageQualityId(quality.format, quality.size, quality.chroma)), quality);
            }
        }
    }
}

}  // namespace
}  // namespace qz
