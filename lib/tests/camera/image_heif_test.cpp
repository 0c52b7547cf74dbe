// The HEVC items of HEIF files and the size a HEIF file's primary picture shows: files made by
// heif-enc (a plain picture with a thumbnail, and a grid) and small built files for the property
// and reference rules.
#include <gtest/gtest.h>

#include "camera/qzimage_container.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_heif_properties.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;

// One item of a built file. buildMeta turns it into one entry each in iinf, iloc and ipma, and
// buildHeif gives it dataSize bytes of mdat.
struct ItemLayout {
    uint32_t id;
    const char* type;
    // Indexes count from 1, so 1 names properties[0] and 0 names no property. The essential bit is
    // 0x80 in narrow entries (0x81 is index 1) and 0x8000 in wide ones.
    std::vector<uint16_t> associations;  // property indexes, with the essential bit if wanted
    size_t dataSize = 16;
};

// What a test wants in its file. Nothing checks that ids, indexes and references agree, so a test
// can describe a broken file on purpose.
struct HeifLayout {
    // Written to pitm in 16 bits; it need not be the id of a listed item.
    uint32_t primary = 1;
    std::vector<ItemLayout> items;
    std::vector<ByteList> properties;
    // Makes each ipma entry two bytes instead of one.
    bool wideIndexes = false;
    std::vector<uint32_t> gridTiles;  // dimg references from the primary
    struct Reference {
        const char* type;
        uint32_t from;
        uint32_t to;
    };
    std::vector<Reference> references;  // further references, each of one item
};

// A picture size property: version and flags of zero, then width and height as 32-bit values.
ByteList ispe(uint32_t width, uint32_t height) {
    ByteList payload;
    test::put32(payload, width);
    test::put32(payload, height);
    return test::isoFullBox("ispe", 0, payload);
}

// Only the 23-byte record head, whose last byte, the number of arrays, is 0. With no parameter set
// inside there is no coded size, so the ispe beside it is the only statement of size.
ByteList hvccBox() { return test::isoBox("hvcC", ByteList(23, 0)); }

// Item data is taken to lie back to back from dataStart in the order of layout.items, the order in
// which buildHeif fills mdat; the two must stay in step. dataStart only changes the values of
// fixed 32-bit fields, so the length of the result doesn't depend on it.
ByteList buildMeta(const HeifLayout& layout, uint32_t dataStart) {
    ByteList pitm;
    test::put16(pitm, layout.primary);
    ByteList iinf;
    test::put16(iinf, uint32_t(layout.items.size()));
    // The nibbles say that offsets and lengths take 4 bytes each and that there is no base offset,
    // which is why each extent below is two put32 calls and nothing more.
    ByteList iloc{0x44, 0x00};
    test::put16(iloc, uint32_t(layout.items.size()));
    ByteList ipma;
    test::put32(ipma, uint32_t(layout.items.size()));
    uint32_t position = dataStart;
    for (const ItemLayout& item : layout.items) {
        ByteList infe;
        test::put16(infe, item.id);
        // No protection: the index is 0. The item's name after its type is an empty string, so
        // just its closing zero is written.
        test::put16(infe, 0);
        test::putText(infe, item.type);
        infe.push_back(0);
        test::putBytes(iinf, test::isoFullBox("infe", 2, infe));
        test::put16(iloc, item.id);
        // Data reference 0 means the data is in this same file; the 1 after it is the number of
        // extents.
        test::put16(iloc, 0);
        test::put16(iloc, 1);
        test::put32(iloc, position);
        test::put32(iloc, uint32_t(item.dataSize));
        position += uint32_t(item.dataSize);
        test::put16(ipma, item.id);
        // The count is a single byte, so an item can have at most 255 associations.
        ipma.push_back(uint8_t(item.associations.size()));
        for (const uint16_t index : item.associations) {
            if (layout.wideIndexes) {
                test::put16(ipma, index);
            } else {
                ipma.push_back(uint8_t(index));
            }
        }
    }
    ByteList ipco;
    // The order here gives the properties their indexes.
    for (const ByteList& property : layout.properties) test::putBytes(ipco, property);
    ByteList ipmaBox = test::isoFullBox("ipma", 0, ipma);
    // Bytes 0 to 7 are the box's size and type, 8 the version and 9 to 11 the flags. The lowest
    // flag bit tells the reader that associations are 16 bits wide.
    if (layout.wideIndexes) ipmaBox[11] = 1;
    ByteList meta = test::concat({test::isoFullBox("pitm", 0, pitm), test::isoFullBox("iinf", 0, iinf),
                                  test::isoFullBox("iloc", 0, iloc),
                                  test::isoBox("iprp", test::concat({test::isoBox("ipco", ipco), ipmaBox}))});
    ByteList iref;
    if (!layout.gridTiles.empty()) {
        // One reference box with many targets: the id it comes from, the number of targets, then
        // each target.
        ByteList dimg;
        test::put16(dimg, layout.primary);
        test::put16(dimg, uint32_t(layout.gridTiles.size()));
        for (const uint32_t tile : layout.gridTiles) test::put16(dimg, tile);
        test::putBytes(iref, test::isoBox("dimg", dimg));
    }
    for (const HeifLayout::Reference& reference : layout.references) {
        ByteList ids;
        test::put16(ids, reference.from);
        test::put16(ids, 1);
        test::put16(ids, reference.to);
        test::putBytes(iref, test::isoBox(reference.type, ids));
    }
    // A layout without references gets no iref box at all, rather than an empty one.
    if (!iref.empty()) test::putBytes(meta, test::isoFullBox("iref", 0, iref));
    return test::isoFullBox("meta", 0, meta);
}

ByteList buildHeif(const HeifLayout& layout) {
    ByteList ftyp;
    test::putText(ftyp, "heic");
    test::put32(ftyp, 0);
    test::putText(ftyp, "mif1heic");
    const ByteList head = test::isoBox("ftyp", ftyp);
    // The item offsets depend on the size of meta, which holds them. A first pass with offset 0
    // gives that size, and the second pass writes the real offsets.
    const size_t metaSize = buildMeta(layout, 0).size();
    ByteList data;
    for (const ItemLayout& item : layout.items) data.insert(data.end(), item.dataSize, uint8_t(item.id));
    // The 8 skips the size and type of mdat, so the first item starts at its first payload byte.
    // With the 24-byte ftyp, that is 24 + metaSize + 8.
    return test::concat({head, buildMeta(layout, uint32_t(head.size() + metaSize + 8)), test::isoBox("mdat", data)});
}

// The size stated by the answer, or nothing if no item answers for this kind.
std::optional<std::pair<uint32_t, uint32_t>> found(const ByteList& file, EmbeddedImageKind kind) {
    const auto image = heifFindHevcItem(file, kind);
    if (!image) return std::nullopt;
    return std::pair(image->width, image->height);
}

// The item an answer's data belongs to: each item's data is filled with its id.
std::optional<uint8_t> foundItem(const ByteList& file, EmbeddedImageKind kind) {
    const auto image = heifFindHevcItem(file, kind);
    // An answer with empty data counts as none, which also keeps the index below in range.
    if (!image || image->data.empty()) return std::nullopt;
    return image->data[0];
}

TEST(HeifHevcItem, HeifEncFilesAnswerPrimaryAndThumbnail) {
    using Size = std::pair<uint32_t, uint32_t>;
    const ByteList photo = fixture("photo.heic");
    EXPECT_EQ(found(photo, EmbeddedImageKind::FullSize), Size(320, 240));
    EXPECT_EQ(found(photo, EmbeddedImageKind::Thumbnail), Size(96, 72));
    // A thumbnail this small is no display copy.
    EXPECT_FALSE(found(photo, EmbeddedImageKind::Display).has_value());
    EXPECT_FALSE(found(photo, EmbeddedImageKind(5)).has_value());

    // heif-enc stores this odd size as a grid over one tile: the tile is never answered, and the
    // primary grid is no HEVC item.
    const ByteList grid = fixture("grid.heic");
    EXPECT_FALSE(found(grid, EmbeddedImageKind::FullSize).has_value());
    // The grid's thumbnail is an HEVC item in its own right, so it answers even though its primary
    // can't.
    EXPECT_EQ(found(grid, EmbeddedImageKind::Thumbnail), Size(64, 64));
    EXPECT_FALSE(found(grid, EmbeddedImageKind::Display).has_value());
}

// The pointer checks hold only if the answer points into the file's own bytes, so photo has to
// outlive primary.
TEST(HeifHevcItem, AnsweredDataIsTheItemsExtent) {
    const ByteList photo = fixture("photo.heic");
    const auto primary = heifFindHevcItem(photo, EmbeddedImageKind::FullSize);
    ASSERT_TRUE(primary.has_value());
    EXPECT_GE(primary->data.data(), photo.data());
    EXPECT_LE(primary->data.data() + primary->data.size(), photo.data() + photo.size());
    // The configuration is the whole hvcC box, header included: bytes 0 to 3 are its size and 4 to
    // 7 its type.
    EXPECT_EQ(std::string(primary->config.begin() + 4, primary->config.begin() + 8), "hvcC");
}

TEST(HeifHevcItem, GridTilesAreNeverChosen) {
    HeifLayout layout;
    layout.properties = {hvccBox(), ispe(200, 200), ispe(160, 120), ispe(1024, 1024)};
    // The tiles are 200 x 200 and the thumbnail 160 x 120, so a search by size alone would prefer
    // a tile.
    layout.items = {{1, "grid", {4}}, {2, "hvc1", {1, 2}}, {3, "hvc1", {1, 2}}, {4, "hvc1", {1, 3}}};
    layout.gridTiles = {2, 3};
    // A thmb reference runs from the thumbnail to the picture it belongs to.
    layout.references = {{"thmb", 4, 1}};
    const ByteList file = buildHeif(layout);
    EXPECT_FALSE(foundItem(file, EmbeddedImageKind::FullSize).has_value());
    EXPECT_EQ(foundItem(file, EmbeddedImageKind::Thumbnail), 4);
    EXPECT_FALSE(foundItem(file, EmbeddedImageKind::Display).has_value());
}

TEST(HeifHevcItem, OnlyThePrimaryAnswersFullSizeAndThumbnail) {
    HeifLayout layout;
    layout.properties = {hvccBox(), ispe(640, 480)};
    // With no stored thumbnail the primary answers for both kinds. 0x81 also checks that the
    // essential bit is masked off a one-byte index.
    layout.items = {{1, "hvc1", {0x81, 2}}};
    const ByteList file = buildHeif(layout);
    EXPECT_EQ(foundItem(file, EmbeddedImageKind::FullSize), 1);
    EXPECT_EQ(foundItem(file, EmbeddedImageKind::Thumbnail), 1);
    EXPECT_FALSE(foundItem(file, EmbeddedImageKind::Display).has_value());
}

TEST(HeifHevcItem, ItemsNeedConfigurationSizeAndData) {
    HeifLayout layout;
    // No item has id 9, so the primary itself can never answer and hide a faulty thumbnail.
    layout.primary = 9;
    layout.properties = {hvccBox(), ispe(64, 64), ispe(0, 64)};
    // The faults in order: no configuration, no size, zero width, no data, a type other than hvc1,
    // an index past the three properties, and index 0 where the configuration should be.
    layout.items = {{1, "hvc1", {2}}, {2, "hvc1", {1}}, {3, "hvc1", {1, 3}}, {4, "hvc1", {1, 2}, 0}, {5, "jpeg", {1, 2}},
                  {6, "hvc1", {1, 7}}, {7, "hvc1", {0, 2}}};
    // Every item is a stored thumbnail of the primary, so only its own faults keep it out.
    for (uint32_t id = 1; id <= 8; ++id) layout.references.push_back({"thmb", id, 9});
    EXPECT_FALSE(foundItem(buildHeif(layout), EmbeddedImageKind::Thumbnail).has_value());
    // Its reference was already added by the loop, so the item itself is the only change between
    // the two expectations.
    layout.items.push_back({8, "hvc1", {1, 2}});
    EXPECT_EQ(foundItem(buildHeif(layout), EmbeddedImageKind::Thumbnail), 8);
}

TEST(HeifHevcItem, WideIndexesIgnoreTheEssentialBit) {
    HeifLayout layout;
    layout.wideIndexes = true;
    layout.properties = {hvccBox(), ispe(300, 200)};
    // 0x8001 and 0x8002 are indexes 1 and 2 once the top bit is cleared.
    layout.items = {{1, "hvc1", {0x8001, 0x8002}}};
    EXPECT_EQ(found(buildHeif(layout), EmbeddedImageKind::FullSize), std::pair(300u, 200u));
}

TEST(HeifHevcItem, DataPastTheEndIsNotACandidate) {
    HeifLayout layout;
    layout.properties = {hvccBox(), ispe(300, 200)};
    layout.items = {{1, "hvc1", {1, 2}}};
    ByteList file = buildHeif(layout);
    // The item's 16 bytes are the last of the file, so its extent now ends one byte past the end.
    file.resize(file.size() - 1);
    EXPECT_FALSE(found(file, EmbeddedImageKind::FullSize).has_value());
}

// A phone photo: a primary, a display-sized and a small stored thumbnail, an HDR gain map larger
// than both thumbnails, and a second photo with its own tiny thumbnail.
TEST(HeifHevcItem, OnlyThePrimaryAndItsThumbnailsAnswer) {
    HeifLayout layout;
    layout.properties = {hvccBox(), ispe(4000, 3000), ispe(1600, 1200), ispe(320, 240), ispe(2000, 1500),
                         ispe(2400, 1800), ispe(100, 75)};
    layout.items = {{1, "hvc1", {1, 2}}, {2, "hvc1", {1, 3}}, {3, "hvc1", {1, 4}},
                    {4, "hvc1", {1, 5}}, {5, "hvc1", {1, 6}}, {6, "hvc1", {1, 7}}};
    // Item 4 is larger than item 2, but auxl doesn't make it a thumbnail. Item 6 is smaller than
    // item 3, but it is the thumbnail of item 5 and not of the primary.
    layout.references = {{"thmb", 2, 1}, {"thmb", 3, 1}, {"auxl", 4, 1}, {"thmb", 6, 5}};
    EXPECT_EQ(foundItem(buildHeif(layout), EmbeddedImageKind::FullSize), 1);
    EXPECT_EQ(foundItem(buildHeif(layout), EmbeddedImageKind::Thumbnail), 3);
    EXPECT_EQ(foundItem(buildHeif(layout), EmbeddedImageKind::Display), 2);

    // Without the display-sized thumbnail nothing else stands in for the display copy.
    layout.references[0] = {"auxl", 2, 1};
    EXPECT_FALSE(foundItem(buildHeif(layout), EmbeddedImageKind::Display).has_value());
}

// The size recorded for a HEIF file is the one its primary picture shows.
TEST(HeifPrimarySize, FollowsThePrimarysTransformationsAndRefusesImpossibleSizes) {
    const ByteList photo = fixture("photo.heic");
    const auto coded = heifFindHevcItem(photo, EmbeddedImageKind::FullSize);  // codes 320 x 240
    ASSERT_TRUE(coded);
    // A real configuration that codes 320 x 240, for the cases that compare the stated size with
    // the coded one.
    const ByteList codedConfig(coded->config.begin(), coded->config.end());
    const auto irot = [](uint8_t quarters) { return test::isoBox("irot", ByteList{quarters}); };
    const auto clap = [](uint32_t width, uint32_t height) {
        ByteList payload;
        // Four fractions: width, height, and the horizontal and vertical offset of the centre.
        // Offsets of 0/1 keep the cut centred.
        for (const uint32_t value : {width, 1u, height, 1u, 0u, 1u, 0u, 1u}) test::put32(payload, value);
        return test::isoBox("clap", payload);
    };
    // Properties apply in the order listed: 4032 x 3024 cut to 4000 x 3000 and then turned a
    // quarter shows 3000 x 4000. Odd quarter turns swap the sides and a half turn keeps them.
    const struct {
        const char* what;
        std::vector<ByteList> primaryProperties;
        std::optional<ImageDimensions> size;
    } cases[] = {
        {"plain", {ispe(4032, 3024)}, ImageDimensions{4032, 3024}},
        {"turned a quarter", {ispe(4032, 3024), irot(1)}, ImageDimensions{3024, 4032}},
        {"turned half", {ispe(4032, 3024), irot(2)}, ImageDimensions{4032, 3024}},
        {"turned three quarters", {ispe(4032, 3024), irot(3)}, ImageDimensions{3024, 4032}},
        {"cut, then turned", {ispe(4032, 3024), clap(4000, 3000), irot(1)}, ImageDimensions{3000, 4000}},
        {"zero width", {ispe(0, 3024)}, std::nullopt},
        {"hostile height", {ispe(0, 4294967103u)}, std::nullopt},
        {"beyond the decode bound", {ispe(15273920, 3024)}, std::nullopt},
        {"two sizes that disagree", {ispe(4032, 3024), ispe(640, 480)}, std::nullopt},
        {"no size", {irot(1)}, std::nullopt},
        {"coded as it claims", {codedConfig, ispe(320, 240)}, ImageDimensions{320, 240}},
        {"claims more than it codes", {codedConfig, ispe(640, 480)}, std::nullopt},
    };
    for (const auto& c : cases) {
        HeifLayout layout;
        // A larger thumbnail-like item must not lend the file its size.
        layout.properties = {ispe(8000, 6000)};
        ItemLayout primary{1, "hvc1", {}};
        for (const ByteList& property : c.primaryProperties) {
            layout.properties.push_back(property);
            // The size after the push is the new property's index counted from 1. Index 1 is the
            // 8000 x 6000 decoy, so a case's own properties start at 2.
            primary.associations.push_back(uint16_t(layout.properties.size()));
        }
        layout.items = {primary, {2, "hvc1", {1}}};
        const ByteList file = buildHeif(layout);
        EXPECT_EQ(heifPrimarySize(file), c.size) << c.what;
        // The general reader has to give the same answer as the HEIF one, refusals included.
        EXPECT_EQ(imageReadDimensions(file), c.size) << c.what;
    }
}

}  // namespace
}  // namespace qz
