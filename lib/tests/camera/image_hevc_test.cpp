// Coded sizes from HEVC sequence parameter sets and the HEIF wrapping of an HEVC picture: built
// parameter sets for each rule, real ones from files made by heif-enc, and libheif decoding
// the wraps.
#include <gtest/gtest.h>

#include "camera/qzimage_heif.h"
#include "camera/qzimage_hevc.h"
#include "support/heif_decode.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;

// Writes the bit fields of a parameter set, most significant bit first. finish() adds the closing
// bits to the same buffer, so it must be the last call and made only once.
class BitWriter {
public:
    // Up to 32 bits of value, most significant first.
    void bits(uint32_t value, unsigned count) {
        // A count of 0 writes nothing, which ue() relies on for the value 0.
        for (unsigned i = count; i-- > 0;) bit((value >> i) & 1);
    }
    // Exp-Golomb code: value + 1 in binary, after as many zeros as it has bits below its leading
    // one. For 4 that is 5, or 101, with two zeros in front: 00101.
    void ue(uint32_t value) {
        // 64 bits, since the largest 32-bit value plus 1 would wrap to 0.
        const uint64_t coded = uint64_t(value) + 1;
        unsigned length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        // This can be 33 bits, one more than bits() can take, so they go out singly.
        for (unsigned i = length + 1; i-- > 0;) bit(unsigned((coded >> i) & 1));
    }
    // The bytes with the last one padded by a stop bit, as an RBSP ends.
    ByteList finish() {
        // If the bits already fill whole bytes, this adds a further byte of 0x80.
        bit(1);
        while (m_count % 8) bit(0);
        return m_bytes;
    }

private:
    void bit(unsigned value) {
        // A new zero byte is opened only when a bit needs it, so just the ones have to be set.
        if (m_count % 8 == 0) m_bytes.push_back(0);
        if (value) m_bytes.back() |= uint8_t(0x80 >> (m_count % 8));
        ++m_count;
    }
    ByteList m_bytes;
    size_t m_count = 0;
};

// The tests fill this by position, so the order of the fields matters.
struct SpsFields {
    // Written in 3 bits, so 7 is the most.
    uint32_t maxSubLayersMinus1 = 0;
    // This flag and the next apply to every sub-layer alike.
    bool subLayerProfile = false;
    bool subLayerLevel = false;
    uint32_t chromaFormat = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t spsId = 0;
};

// An SPS NAL unit (header 42 01) with emulation prevention applied; the profile bits are zero, so
// escapes are needed.
ByteList spsNal(const SpsFields& fields) {
    BitWriter writer;
    writer.bits(0, 4);
    writer.bits(fields.maxSubLayersMinus1, 3);
    writer.bits(1, 1);
    // 96 bits: 88 of general profile and 8 of general level.
    for (int i = 0; i < 3; ++i) writer.bits(0, 32);
    for (uint32_t i = 0; i < fields.maxSubLayersMinus1; ++i) {
        writer.bits(fields.subLayerProfile, 1);
        writer.bits(fields.subLayerLevel, 1);
    }
    // Once there is any sub-layer, the flags are padded as if there were eight: for 2 sub-layers,
    // 4 flag bits and 12 of padding. The total is 16 bits whatever the number.
    if (fields.maxSubLayersMinus1 > 0) writer.bits(0, 2 * (8 - fields.maxSubLayersMinus1));
    for (uint32_t i = 0; i < fields.maxSubLayersMinus1; ++i) {
        // A sub-layer profile is 88 bits and a level 8. All the flags come before the first of
        // them.
        if (fields.subLayerProfile) {
            writer.bits(0, 24);
            writer.bits(0, 32);
            writer.bits(0xFFFFFFFF, 32);
        }
        if (fields.subLayerLevel) writer.bits(0xFF, 8);
    }
    writer.ue(fields.spsId);
    writer.ue(fields.chromaFormat);
    // Only chroma format 3 has this extra flag; a reader that misses it takes the width one bit
    // off.
    if (fields.chromaFormat == 3) writer.bits(0, 1);
    writer.ue(fields.width);
    writer.ue(fields.height);
    // A conformance window cropping 8 pixels off the right and bottom: the coded size stands.
    writer.bits(1, 1);
    // Left, right, top, bottom, counted in chroma samples: 4 of them are 8 pixels in chroma format
    // 1.
    for (const uint32_t offset : {0u, 4u, 0u, 4u}) writer.ue(offset);
    const ByteList payload = writer.finish();
    ByteList nal{0x42, 0x01};
    unsigned zeros = 0;
    for (const uint8_t byte : payload) {
        // After two zero bytes, a byte of 0 to 3 gets a 3 in front: 00 00 00 becomes 00 00 03 00.
        // The count restarts at the inserted byte.
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// The NAL units of one type, such as 32 for a VPS and 33 for an SPS.
struct NalArray {
    uint8_t type;
    std::vector<ByteList> nals;
};

// A whole hvcC box: a 23-byte record head (numOfArrays last), then the arrays.
ByteList hvcc(const std::vector<NalArray>& arrays) {
    ByteList record(22, 0);
    record[0] = 1;
    record.push_back(uint8_t(arrays.size()));
    for (const NalArray& array : arrays) {
        record.push_back(0x80 | array.type);
        test::put16(record, uint32_t(array.nals.size()));
        for (const ByteList& nal : array.nals) {
            // Lengths are 16 bits, so a unit can have at most 65535 bytes.
            test::put16(record, uint32_t(nal.size()));
            test::putBytes(record, nal);
        }
    }
    return test::isoBox("hvcC", record);
}

std::optional<ImageDimensions> sizeOf(const SpsFields& fields) { return hevcCodedSize(hvcc({{33, {spsNal(fields)}}})); }

TEST(HevcCodedSize, ReadsTheSizeAfterProfileTierLevel) {
    EXPECT_EQ(sizeOf({0, false, false, 1, 512, 512}), (ImageDimensions{512, 512}));
    EXPECT_EQ(sizeOf({2, true, true, 1, 6000, 4000}), (ImageDimensions{6000, 4000}));
    EXPECT_EQ(sizeOf({2, false, true, 1, 640, 480}), (ImageDimensions{640, 480}));
    EXPECT_EQ(sizeOf({6, true, false, 1, 1, 65535}), (ImageDimensions{1, 65535}));
    EXPECT_EQ(sizeOf({0, false, false, 3, 320, 240}), (ImageDimensions{320, 240}));
    EXPECT_EQ(sizeOf({0, false, false, 0, 320, 240}), (ImageDimensions{320, 240}));
    // The size as far into the set as it can lie: every sub-layer profile and level, the longest id.
    EXPECT_EQ(sizeOf({7, true, true, 3, 65535, 65535, 0xFFFFFFFE}), (ImageDimensions{65535, 65535}));
}

TEST(HevcCodedSize, ReadsALongParameterSetByItsStart) {
    ByteList nal = spsNal({7, true, true, 1, 6000, 4000});
    // The filler lies after the size, and the unit's length still fits its 16-bit field.
    nal.insert(nal.end(), 60000, 0x55);
    EXPECT_EQ(hevcCodedSize(hvcc({{33, {nal}}})), (ImageDimensions{6000, 4000}));
}

// In turn: a chroma format above 3, a zero width, a width over 65535, a VPS but no SPS, no arrays,
// and bytes that are no hvcC box.
TEST(HevcCodedSize, RefusesImpossibleParameterSets) {
    EXPECT_FALSE(sizeOf({0, false, false, 4, 320, 240}).has_value());
    EXPECT_FALSE(sizeOf({0, false, false, 1, 0, 240}).has_value());
    EXPECT_FALSE(sizeOf({0, false, false, 1, 65536, 240}).has_value());
    EXPECT_FALSE(hevcCodedSize(hvcc({{32, {ByteList{0x40, 0x01, 0x0C}}}})).has_value());
    EXPECT_FALSE(hevcCodedSize(hvcc({})).has_value());
    EXPECT_FALSE(hevcCodedSize(ByteList(30, 0)).has_value());
}

TEST(HevcCodedSize, TriesTheNextSpsWhenOneFails) {
    ByteList truncated = spsNal({0, false, false, 1, 4000, 3000});
    // Ten bytes end inside the 12 bytes of general profile and level, long before the size.
    truncated.resize(10);
    const ByteList config = hvcc({{32, {ByteList{0x40, 0x01, 0x0C, 0x01}}},
                                  {33, {truncated, ByteList{0x42}, spsNal({0, false, false, 1, 4000, 3000})}}});
    EXPECT_EQ(hevcCodedSize(config), (ImageDimensions{4000, 3000}));
}

TEST(HevcCodedSize, LengthsPastTheConfigurationAnswerNone) {
    ByteList config = hvcc({{32, {ByteList{0x40, 0x01, 0x0C}}}, {33, {spsNal({0, false, false, 1, 64, 64})}}});
    // The box header takes 8 bytes, the record head 23 and the array's type and count 3, so byte
    // 34 is the high byte of the first length: 3 becomes 0xFF03. The intact SPS behind it must not
    // be found.
    config[34] = 0xFF;  // the VPS length now runs past the end
    EXPECT_FALSE(hevcCodedSize(config).has_value());
}

TEST(HevcCodedSize, EmulationPreventionIsRemoved) {
    // The profile bits here are zeros, so the written SPS holds 00 00 03 escapes.
    const ByteList nal = spsNal({0, false, false, 1, 512, 512});
    bool escaped = false;
    for (size_t i = 2; i + 2 < nal.size(); ++i) escaped |= nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3;
    // Without an escape in the input, the expectation below would prove nothing about removing
    // them.
    ASSERT_TRUE(escaped);
    EXPECT_EQ(hevcCodedSize(hvcc({{33, {nal}}})), (ImageDimensions{512, 512}));
}

TEST(HevcCodedSize, ReadsParameterSetsWrittenByHeifEnc) {
    const ByteList photo = fixture("photo.heic");
    const auto primary = heifFindHevcItem(photo, EmbeddedImageKind::FullSize);
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(hevcCodedSize(primary->config), (ImageDimensions{320, 240}));
    const auto thumbnail = heifFindHevcItem(photo, EmbeddedImageKind::Thumbnail);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(hevcCodedSize(thumbnail->config), (ImageDimensions{96, 72}));
}

TEST(HevcWrap, LaysOutTheFileAroundTheData) {
    ByteList config = hvcc({});
    config.resize(40, 0);
    // hvcc({}) is 31 bytes long; after padding to 40, the low byte of the box's size has to say so
    // too.
    config[3] = 40;
    const ByteList data(1000, 0x5A);
    const Bytes wrap = hevcWrapAsHeif(config, data, 640, 480);
    // 253 bytes of boxes, the 40 of configuration among them, and then the 1000 of data.
    ASSERT_EQ(wrap.size(), 1253u);
    const ByteList file(wrap.data(), wrap.data() + wrap.size());
    // The iloc extent offset is the last-but-one 32-bit field of the 30-byte iloc box.
    const auto iloc = std::search(file.begin(), file.end(), std::begin("iloc"), std::end("iloc") - 1);
    ASSERT_NE(iloc, file.end());
    // The match is at the box's type, 4 bytes into it. Going back 4, on 30 to the box's end and
    // back 8 reaches the extent offset, with the extent length after it.
    const size_t offsetAt = size_t(iloc - file.begin()) - 4 + 30 - 8;
    EXPECT_EQ(uint32_t(file[offsetAt] << 24 | file[offsetAt + 1] << 16 | file[offsetAt + 2] << 8 | file[offsetAt + 3]), 253u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 253));

    // The finder has to read back what the wrap was given.
    const auto item = heifFindHevcItem(ByteSpan(file), EmbeddedImageKind::FullSize);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->width, 640u);
    EXPECT_EQ(item->height, 480u);
    EXPECT_EQ(item->config.size(), 40u);
    EXPECT_EQ(item->data.size(), 1000u);
}

TEST(HevcWrap, RefusesBadInputs) {
    const ByteList config(40, 0);
    const ByteList data(10, 1);
    EXPECT_TRUE(hevcWrapAsHeif(config, data, 65536, 10).empty());
    EXPECT_TRUE(hevcWrapAsHeif(config, data, 10, 0).empty());
    EXPECT_TRUE(hevcWrapAsHeif(config, ByteList{}, 10, 10).empty());
    EXPECT_TRUE(hevcWrapAsHeif(ByteList(23, 0), data, 10, 10).empty());
    // 65535 is the largest side accepted. The same configuration and data pass here, so the
    // refusals above come from the one argument each of them changes.
    EXPECT_FALSE(hevcWrapAsHeif(config, data, 65535, 1).empty());
}

// Takes real items through the finder and the wrap, then has libheif, a separate decoder, confirm
// that the result is a readable file of the stated size.
TEST(HevcWrap, LibheifDecodesWrappedPicturesAtTheirSize) {
    const ByteList photo = fixture("photo.heic");
    for (const auto kind : {EmbeddedImageKind::FullSize, EmbeddedImageKind::Thumbnail}) {
        const auto item = heifFindHevcItem(photo, kind);
        ASSERT_TRUE(item.has_value());
        const Bytes wrap = hevcWrapAsHeif(item->config, item->data, item->width, item->height);
        const auto decoded = test::heifDecodedSize(ByteList(wrap.data(), wrap.data() + wrap.size()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->first, int(item->width));
        EXPECT_EQ(decoded->second, int(item->height));
    }
}

}  // namespace
}  // namespace qz
