// The HEIF fixtures as libheif reads them: each holds the layout its comment describes (shown
// sizes, top-level photos, thumbnails, auxiliary items, colour tags), and its primary decodes to the
// intended picture, so tests of our renditions can trust them.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/heif_fixtures.h"

namespace qz {
namespace {

using test::ByteList;
using test::Picture;

// HEVC at quality 90 moves a block's mean by a few levels; a turn or a cut moves it by over 100.
constexpr int kFingerprintTolerance = 12;

// A file opened by libheif, with its primary. libheif reads from the bytes as it goes, so they are kept.
struct HeifFile {
    explicit HeifFile(ByteList file) : bytes(std::move(file)) {
        // The members have their initial values before this body runs. When the read fails, &&
        // skips the primary lookup, so primary stays null and opened is false.
        opened = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code ==
                     heif_error_Ok &&
                 heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok;
    }
    ~HeifFile() {
        // The handle is released before its context, and the bytes go last, since members are
        // destroyed after this body. When opening failed there is no handle to release.
        if (primary) heif_image_handle_release(primary);
        heif_context_free(context);
    }
    // A copy would release the same handle and context a second time.
    HeifFile(const HeifFile&) = delete;
    HeifFile& operator=(const HeifFile&) = delete;

    // Const, because libheif keeps pointing into this buffer: changing or reallocating it would
    // leave the context with dangling pointers.
    const ByteList bytes;
    heif_context* context = heif_context_alloc();
    heif_image_handle* primary = nullptr;
    bool opened = false;
};

std::vector<std::pair<int, int>> thumbnailSizes(heif_image_handle* image) {
    // The count comes first so that the ID list has room for every thumbnail; an image without
    // thumbnails gives an empty result.
    std::vector<heif_item_id> ids(size_t(heif_image_handle_get_number_of_thumbnails(image)));
    heif_image_handle_get_list_of_thumbnail_IDs(image, ids.data(), int(ids.size()));
    std::vector<std::pair<int, int>> sizes;
    for (const heif_item_id id : ids) {
        heif_image_handle* thumbnail = nullptr;
        // A thumbnail that cannot be opened is left out, which the caller's comparison then shows
        // as a missing entry.
        if (heif_image_handle_get_thumbnail(image, id, &thumbnail).code != heif_error_Ok) continue;
        // libheif gives these sizes after rotation, so the thumbnail of a turned picture is as
        // tall and narrow as the picture itself.
        sizes.emplace_back(heif_image_handle_get_width(thumbnail), heif_image_handle_get_height(thumbnail));
        heif_image_handle_release(thumbnail);
    }
    return sizes;
}

test::Fingerprint fingerprintOf(const Picture& picture) {
    return test::fingerprint(picture.pixels, picture.width, picture.height);
}

// Wider than high on purpose: a quarter turn gives 48x64, so a lost rotation already shows in the
// size.
Picture quadrants() { return test::quadrantPicture(64, 48); }

// Makers and pictures are plain function pointers, so the table can hold lambdas that capture
// nothing, and no file is built until the test asks for it.
struct FixtureCase {
    const char* name;
    ByteList (*make)();
    Picture (*shown)();  // the primary as a viewer shows it
    // Thumbnails, grid tiles, alpha planes and gain maps do not count here; the collection is the
    // one fixture with two.
    int topLevelPhotos;
    std::vector<std::pair<int, int>> thumbnails;  // the primary's, as shown
};

// The expected sizes are those after turning: "rotated" shows 64x48 as 48x64 with a 24x32
// thumbnail, while the half turn of "collection" leaves 64x48 as it is.
const FixtureCase kFixtures[] = {
    {"rotated", test::heifRotated, [] { return test::turnedClockwise(quadrants(), 1); }, 1, {{24, 32}}},
    {"grid", test::heifGrid, [] { return test::quadrantPicture(120, 100); }, 1, {{36, 30}}},
    {"overlay", test::heifOverlay, test::heifOverlayPicture, 1, {}},
    {"alpha", test::heifWithAlpha, quadrants, 1, {{32, 24}}},
    {"gain map", test::heifWithGainMap, quadrants, 1, {{32, 24}}},
    {"collection", test::heifCollection, [] { return test::turnedClockwise(quadrants(), 2); }, 2, {{32, 24}}},
};

TEST(HeifFixtures, EachFixtureShowsItsPictureWithItsThumbnails) {
    for (const FixtureCase& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const ByteList bytes = fixture.make();
        // HeifFile keeps its own copy of the bytes, as the same file is decoded a second time
        // below.
        const HeifFile file(bytes);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(heif_context_get_number_of_top_level_images(file.context), fixture.topLevelPhotos);
        EXPECT_EQ(thumbnailSizes(file.primary), fixture.thumbnails);

        const Picture shown = fixture.shown();
        const std::optional<Picture> decoded = test::heifPrimaryPixels(bytes);
        ASSERT_TRUE(decoded.has_value());
        // The size is checked separately because a fingerprint holds colours alone; a scaled
        // picture could match it.
        ASSERT_EQ(std::pair(decoded->width, decoded->height), std::pair(shown.width, shown.height));
        EXPECT_LE(test::fingerprintDistance(fingerprintOf(*decoded), fingerprintOf(shown)), kFingerprintTolerance);
    }
}

TEST(HeifFixtures, AQuarterTurnShowsInTheFingerprint) {
    // Both pictures are square, so the turn cannot show in the size and the fingerprint alone has
    // to reveal it. A distance above 100 leaves the tolerance of 12 far too small to hide a turn.
    const test::Fingerprint upright = fingerprintOf(test::quadrantPicture(64, 64));
    const test::Fingerprint turned = fingerprintOf(test::turnedClockwise(test::quadrantPicture(64, 64), 1));
    EXPECT_GT(test::fingerprintDistance(upright, turned), 100);
}

// The JPEG side of a comparison: TurboJPEG's decode fingerprints like the picture it coded.
TEST(HeifFixtures, JpegPixelsFingerprintLikeTheirPicture) {
    const Picture picture = quadrants();
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // The pitch 0 means rows without padding. The null buffer lets TurboJPEG allocate the output,
    // and 4:4:4 keeps colour at full resolution, so the quadrants do not bleed into each other.
    ASSERT_EQ(tjCompress2(encoder, picture.pixels.data(), picture.width, 0, picture.height, TJPF_RGB, &jpeg, &jpegSize,
                          TJSAMP_444, 95, 0),
              0);
    // The bytes are copied into a list before tjFree gives the encoder's buffer back.
    const std::optional<Picture> decoded = test::jpegPixels(ByteList(jpeg, jpeg + jpegSize));
    tjFree(jpeg);
    tjDestroy(encoder);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_LE(test::fingerprintDistance(fingerprintOf(*decoded), fingerprintOf(picture)), kFingerprintTolerance);
}

TEST(HeifFixtures, AlphaPlaneIsAnAuxiliaryOfThePrimary) {
    const ByteList bytes = test::heifWithAlpha();
    const HeifFile file(bytes);
    ASSERT_TRUE(file.opened);
    EXPECT_TRUE(heif_image_handle_has_alpha_channel(file.primary));

    heif_image* image = nullptr;
    // Interleaved RGBA puts the alpha value in the fourth byte of each pixel, which the offsets
    // below count on.
    ASSERT_EQ(heif_decode_image(file.primary, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code,
              heif_error_Ok);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    // Rows are stepped by the stride, not by 64 * 4, since libheif may pad them. Row 24 is the
    // middle of 48.
    const uint8_t* middleRow = plane + 24 * stride;
    // Column 8 lies in the opaque left half and column 56 in the right half with alpha 96. The
    // margin of 4 allows for lossy coding.
    EXPECT_NEAR(middleRow[8 * 4 + 3], 255, 4);
    EXPECT_NEAR(middleRow[56 * 4 + 3], 96, 4);
    heif_image_release(image);
}

TEST(HeifFixtures, GainMapIsAnAuxiliaryBetweenThumbnailAndPrimaryInSize) {
    const ByteList bytes = test::heifWithGainMap();
    const HeifFile file(bytes);
    ASSERT_TRUE(file.opened);
    // A gain map is an auxiliary image too, but it must not be taken for transparency.
    EXPECT_FALSE(heif_image_handle_has_alpha_channel(file.primary));
    heif_item_id id = 0;
    ASSERT_EQ(
        heif_image_handle_get_list_of_auxiliary_image_IDs(file.primary, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA, &id, 1),
        1);
    heif_image_handle* gainMap = nullptr;
    ASSERT_EQ(heif_image_handle_get_auxiliary_image_handle(file.primary, id, &gainMap).code, heif_error_Ok);
    const char* type = nullptr;
    ASSERT_EQ(heif_image_handle_get_auxiliary_type(gainMap, &type).code, heif_error_Ok);
    EXPECT_EQ(std::string(type), "urn:com:apple:photo:2020:aux:hdrgainmap");
    // libheif allocated the type text, so its own function frees it, after the comparison has read
    // it.
    heif_image_handle_free_auxiliary_types(gainMap, &type);
    // 48x36 lies between the 32x24 thumbnail and the 64x48 primary, so a choice by size alone
    // could pick the gain map by mistake.
    EXPECT_EQ(std::pair(heif_image_handle_get_width(gainMap), heif_image_handle_get_height(gainMap)),
              std::pair(48, 36));
    heif_image_handle_release(gainMap);
}

TEST(HeifFixtures, CollectionPrimaryIsTheSecondPhoto) {
    const HeifFile file(test::heifCollection());
    ASSERT_TRUE(file.opened);
    heif_item_id ids[2] = {};
    ASSERT_EQ(heif_context_get_list_of_top_level_image_IDs(file.context, ids, 2), 2);
    heif_item_id primary = 0;
    ASSERT_EQ(heif_context_get_primary_image_ID(file.context, &primary).code, heif_error_Ok);
    // The primary comes second, so code that simply takes the first top-level photo would show the
    // wrong one.
    EXPECT_EQ(primary, ids[1]);
    EXPECT_NE(primary, ids[0]);
}

TEST(HeifFixtures, PureColourCarriesItsColourTag) {
    const std::pair<test::ColourTag, heif_color_profile_type> cases[] = {
        {test::ColourTag::untagged, heif_color_profile_type_not_present},
        {test::ColourTag::displayP3Profile, heif_color_profile_type_prof},
        {test::ColourTag::displayP3Nclx, heif_color_profile_type_nclx},
    };
    // Three clearly different levels, so that swapped channels would show.
    const uint8_t colour[3] = {200, 120, 40};
    for (const auto& [tag, profileType] : cases) {
        SCOPED_TRACE(int(tag));
        const ByteList bytes = test::heifPureColour(colour[0], colour[1], colour[2], tag);
        const HeifFile file(bytes);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(heif_image_handle_get_color_profile_type(file.primary), profileType);
        const std::optional<Picture> decoded = test::heifPrimaryPixels(bytes);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(std::pair(decoded->width, decoded->height), std::pair(64, 64));
        test::Fingerprint expected{};
        // The fingerprint repeats red, green, blue: entry 4 is 4 % 3 = 1, the green level 120.
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = colour[i % 3];
        // The same numbers are expected under each tag, so the decode must return the stored
        // values without converting colours. A flat picture has no edges to blur, which allows a
        // margin of 4 rather than 12.
        EXPECT_LE(test::fingerprintDistance(fingerprintOf(*decoded), expected), 4);
    }
}

}  // namespace
}  // namespace qz
