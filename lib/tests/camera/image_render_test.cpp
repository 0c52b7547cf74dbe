// JPEG renditions of real JPEG and HEIC files, the JPEG encoder's contract, histograms of a
// synthetic picture with known counts, and the bound on decoding.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_histogram.h"
#include "camera/qzimage_hevc.h"
#include "camera/qzimage_render.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;

ByteList solidRgb(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
    ByteList pixels;
    pixels.reserve(size_t(width) * height * 3);
    for (size_t i = 0; i < size_t(width) * height; ++i) pixels.insert(pixels.end(), {red, green, blue});
    return pixels;
}

std::optional<ImageDimensions> decodedSize(const Bytes& jpeg) {
    const std::optional<JpegPixels> decoded = jpegDecodeRgb(jpeg.span());
    if (!decoded) return std::nullopt;
    return ImageDimensions{decoded->width, decoded->height};
}

TEST(ImageRender, RealFilesRenderTheirKindsAtTheirSizes) {
    using Kind = EmbeddedImageKind;
    const struct {
        const char* file;
        Kind kind;
        bool renders;
        ImageDimensions size;
        RenderSource source;
    } cases[] = {
        // A JPEG gives its EXIF thumbnail as stored; it has no display-sized or full-size picture.
        {"exif.jpg", Kind::Thumbnail, true, {160, 120}, RenderSource::EmbeddedJpeg},
        {"exif.jpg", Kind::Display, false, {}, {}},
        {"exif.jpg", Kind::FullSize, false, {}, {}},
        {"plain.jpg", Kind::Thumbnail, false, {}, {}},
        // A raw file's embedded JPEGs and RGB strip.
        {"raw-nikon.nef", Kind::Thumbnail, true, {80, 60}, RenderSource::EncodedFromPixels},
        {"raw-nikon.nef", Kind::Display, true, {1024, 680}, RenderSource::EmbeddedJpeg},
        // A HEIC: the stored thumbnail for thumbnails; for display the primary, since its thumbnail
        // is too small to serve; the primary for full size.
        {"photo.heic", Kind::Thumbnail, true, {96, 72}, RenderSource::DecodedAndReencoded},
        {"photo.heic", Kind::Display, true, {320, 240}, RenderSource::DecodedAndReencoded},
        {"photo.heic", Kind::FullSize, true, {320, 240}, RenderSource::DecodedAndReencoded},
        // A grid over a 256 x 256 tile is cut to the 255 x 255 the file declares.
        {"grid.heic", Kind::FullSize, true, {255, 255}, RenderSource::DecodedAndReencoded},
        {"grid.heic", Kind::Thumbnail, true, {64, 64}, RenderSource::DecodedAndReencoded},
    };
    ASSERT_TRUE(heifDecodeAvailable());
    for (const auto& c : cases) {
        const ByteList bytes = fixture(c.file);
        const std::optional<RenderedJpeg> rendered = imageRenderJpeg(bytes, c.kind, 85);
        ASSERT_EQ(rendered.has_value(), c.renders) << c.file << " kind " << int(c.kind);
        if (!rendered) continue;
        EXPECT_EQ(rendered->width, c.size.width) << c.file << " kind " << int(c.kind);
        EXPECT_EQ(rendered->height, c.size.height) << c.file << " kind " << int(c.kind);
        EXPECT_EQ(rendered->source, c.source) << c.file << " kind " << int(c.kind);
        EXPECT_EQ(decodedSize(rendered->jpeg), c.size) << c.file << " kind " << int(c.kind);
    }
}

TEST(ImageRender, ScaledRenderShrinksToTheLongestSideOnly) {
    const Bytes large = jpegEncodeRgb(solidRgb(1800, 1200, 90, 140, 200), 1800, 1200, 85);
    const Bytes portrait = jpegEncodeRgb(solidRgb(800, 1000, 90, 140, 200), 800, 1000, 85);
    const struct {
        ByteSpan bytes;
        uint32_t maxSide;
        ImageDimensions size;
    } cases[] = {
        {large.span(), 1620, {1620, 1080}},
        {portrait.span(), 1620, {800, 1000}},
        {portrait.span(), 333, {266, 333}},
    };
    for (const auto& c : cases) {
        const std::optional<RenderedJpeg> rendered = imageRenderJpegScaled(c.bytes, c.maxSide, 85);
        ASSERT_TRUE(rendered) << c.maxSide;
        EXPECT_EQ(rendered->source, RenderSource::DecodedAndReencoded);
        EXPECT_EQ((ImageDimensions{rendered->width, rendered->height}), c.size);
        EXPECT_EQ(decodedSize(rendered->jpeg), c.size);
    }
    EXPECT_FALSE(imageRenderJpegScaled(portrait.span(), 0, 85));
    EXPECT_FALSE(imageRenderJpegScaled(fixture("photo.heic"), 1620, 85));
}

TEST(ImageCodecs, EncoderChecksTheSpanAndClampsQuality) {
    const ByteList pixels = solidRgb(40, 30, 12, 200, 99);
    EXPECT_TRUE(jpegEncodeRgb(ByteSpan(pixels).first(pixels.size() - 1), 40, 30, 85).empty());
    EXPECT_TRUE(jpegEncodeRgb(pixels, 0, 30, 85).empty());
    const Bytes lowest = jpegEncodeRgb(pixels, 40, 30, 0);
    const Bytes best = jpegEncodeRgb(pixels, 40, 30, 100);
    const Bytes beyond = jpegEncodeRgb(pixels, 40, 30, 150);
    ASSERT_FALSE(lowest.empty());
    EXPECT_EQ(lowest.span().size(), jpegEncodeRgb(pixels, 40, 30, 1).size());
    EXPECT_TRUE(std::equal(best.span().begin(), best.span().end(), beyond.span().begin(), beyond.span().end()));
    EXPECT_LT(lowest.size(), best.size());
    EXPECT_EQ(decodedSize(best), (ImageDimensions{40, 30}));
    EXPECT_EQ(jpegBackend(), JpegBackend::Platform);
    EXPECT_TRUE(jpegSetBackend(JpegBackend::Platform));
    EXPECT_FALSE(jpegSetBackend(JpegBackend::IjgCalibrated));
    EXPECT_FALSE(jpegBackendAvailable(JpegBackend::IjgCalibrated));
    EXPECT_TRUE(jpegBackendIsIjgCalibrated(JpegBackend::IjgCalibrated));
}

// 64 x 32 pixels in 8 x 8 blocks of five colours that survive 4:4:4 JPEG at quality 100 exactly:
// block b has colour b % 5, so colours 0 and 1 cover 7 blocks (448 pixels), the others 6 (384).
TEST(ImageHistogram, CountsOfASyntheticPictureAreExact) {
    const uint8_t colours[5][3] = {{200, 100, 50}, {10, 20, 30}, {255, 255, 255}, {0, 0, 0}, {64, 128, 192}};
    // Luma by (19595 R + 38470 G + 7471 B + 32768) >> 16, worked out by hand.
    const uint32_t luma[5] = {124, 18, 255, 0, 116};
    const uint32_t pixelsOf[5] = {448, 448, 384, 384, 384};
    ByteList pixels(64 * 32 * 3);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            std::copy_n(colours[((y / 8) * 8 + x / 8) % 5], 3, pixels.data() + (y * 64 + x) * 3);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    ASSERT_EQ(tjCompress2(encoder, pixels.data(), 64, 64 * 3, 32, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 100, 0), 0);
    const ByteList file(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    tjDestroy(encoder);

    const std::optional<ImageHistogram> histogram = imageHistogram(file);
    ASSERT_TRUE(histogram);
    EXPECT_EQ(histogram->total, 2048u);
    std::array<uint32_t, 1024> expected{};
    for (int c = 0; c < 5; ++c) {
        expected[colours[c][0]] += pixelsOf[c];
        expected[256 + colours[c][1]] += pixelsOf[c];
        expected[512 + colours[c][2]] += pixelsOf[c];
        expected[768 + luma[c]] += pixelsOf[c];
    }
    EXPECT_EQ(histogram->counts, expected);
}

TEST(ImageHistogram, OneWhitePixelCountsOnceInEveryTopBin) {
    const ByteList white = solidRgb(1, 1, 255, 255, 255);
    const std::optional<ImageHistogram> histogram = imageHistogram(jpegEncodeRgb(white, 1, 1, 95).span());
    ASSERT_TRUE(histogram);
    EXPECT_EQ(histogram->total, 1u);
    for (const size_t bin : {255u, 511u, 767u, 1023u}) EXPECT_EQ(histogram->counts[bin], 1u) << bin;
    EXPECT_FALSE(imageHistogram(ByteSpan()));
    EXPECT_FALSE(imageHistogram(fixture("photo.heic")));
}

TEST(ImageCodecs, PicturesBeyondTheDecodeBoundAreNotDecoded) {
    // A card file claiming 65535 x 65535 pixels would need about 12 GiB of RGB.
    const ByteList hugeJpeg = test::headerOnlyJpeg(65535, 65535);
    EXPECT_EQ(jpegReadSize(hugeJpeg), (ImageDimensions{65535, 65535}));
    EXPECT_FALSE(jpegDecodeRgb(hugeJpeg));
    EXPECT_FALSE(imageRenderJpegScaled(hugeJpeg, 1620, 85));
    EXPECT_FALSE(imageHistogram(hugeJpeg));

    // A real HEVC picture wrapped in a HEIF file that claims the same size.
    const ByteList heic = fixture("photo.heic");
    const std::optional<Cr3HevcImage> item = heifFindHevcItem(heic, EmbeddedImageKind::Thumbnail);
    ASSERT_TRUE(item);
    const Bytes honest = hevcWrapAsHeif(item->config, item->data, item->width, item->height);
    const Bytes inflated = hevcWrapAsHeif(item->config, item->data, 65535, 65535);
    // Within the bound, but more than the stream codes: the claimed picture does not exist.
    const Bytes overstated = hevcWrapAsHeif(item->config, item->data, item->width * 2, item->height * 2);
    EXPECT_TRUE(heifDecode(honest.span(), HeifRendition::Primary));
    for (const Bytes* file : {&inflated, &overstated}) {
        EXPECT_FALSE(imageReadDimensions(file->span()));
        for (const auto rendition : {HeifRendition::Primary, HeifRendition::Smallest, HeifRendition::LargestSecondary})
            EXPECT_FALSE(heifDecode(file->span(), rendition));
    }

    EXPECT_FALSE(imageTooLargeToDecode(16384, 21845));  // 1,073,725,440 bytes
    EXPECT_TRUE(imageTooLargeToDecode(16384, 21846));
}

}  // namespace
}  // namespace qz
