// Typed PTP values: every data type round-trips, integers are widened and narrowed with their sign,
// and a value that does not fit its data type is refused.
#include <gtest/gtest.h>

#include "ptp/qzptp_value.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::WireBytes;

// Builds PTP values by hand, sets them beside the bytes expected on the wire, and checks that
// parsing, serialising and the size calculation agree. The data type and the held alternative are
// set independently here, so the same helper makes both proper values and deliberate mismatches.
// One table drives the round trip in both directions, and the remaining tests cover narrowing,
// unknown types, wrong alternatives, truncated input and string lengths. Bytes are collected by
// test::written, which lends a writer to a callback.
PtpValue valueOf(uint16_t dataType, decltype(PtpValue::value) held) {
    PtpValue value;
    value.dataType = dataType;
    value.value = std::move(held);
    return value;
}

// One value of every data type, with the bytes a camera would send for it.
struct ValueCase {
    PtpValue value;
    std::vector<uint8_t> wire;
};

// The literal's C++ type picks the alternative: signed types hold int64_t and unsigned ones
// uint64_t whatever their wire width, so INT16 -2 is held in 64 bits and sent as 0xFFFE. A 128-bit
// value sends its low half first. An array starts with a 32-bit count, so the AUINT16 holding 1,
// 2, 3 takes 4 + 3 * 2 = 10 bytes and an empty array takes 4.
std::vector<ValueCase> everyDataType() {
    using namespace PtpDataType;
    return {
        {valueOf(INT8, int64_t{-1}), {0xFF}},
        {valueOf(UINT8, uint64_t{200}), {200}},
        {valueOf(INT16, int64_t{-2}), WireBytes().u16(0xFFFE)},
        {valueOf(UINT16, uint64_t{0xBEEF}), WireBytes().u16(0xBEEF)},
        {valueOf(INT32, int64_t{-3}), WireBytes().u32(0xFFFFFFFD)},
        {valueOf(UINT32, uint64_t{0xDEADBEEF}), WireBytes().u32(0xDEADBEEF)},
        {valueOf(INT64, int64_t{-4}), WireBytes().u64(0xFFFFFFFFFFFFFFFC)},
        {valueOf(UINT64, uint64_t{0x0102030405060708}), WireBytes().u64(0x0102030405060708)},
        {valueOf(INT128, PtpInt128{5, -1}), WireBytes().u64(5).u64(0xFFFFFFFFFFFFFFFF)},
        {valueOf(UINT128, PtpUint128{6, 7}), WireBytes().u64(6).u64(7)},
        {valueOf(AINT8, std::vector<int64_t>{-1, 1}), WireBytes().u32(2).u8(0xFF).u8(1)},
        {valueOf(AUINT8, std::vector<uint64_t>{}), WireBytes().u32(0)},
        {valueOf(AINT16, std::vector<int64_t>{-32768}), WireBytes().u32(1).u16(0x8000)},
        {valueOf(AUINT16, std::vector<uint64_t>{1, 2, 3}), WireBytes().u32(3).u16(1).u16(2).u16(3)},
        {valueOf(AINT32, std::vector<int64_t>{-5}), WireBytes().u32(1).u32(0xFFFFFFFB)},
        {valueOf(AUINT32, std::vector<uint64_t>{9}), WireBytes().u32(1).u32(9)},
        {valueOf(AINT64, std::vector<int64_t>{-6}), WireBytes().u32(1).u64(0xFFFFFFFFFFFFFFFA)},
        {valueOf(AUINT64, std::vector<uint64_t>{10}), WireBytes().u32(1).u64(10)},
        {valueOf(AINT128, std::vector<PtpInt128>{{1, -2}}), WireBytes().u32(1).u64(1).u64(0xFFFFFFFFFFFFFFFE)},
        {valueOf(AUINT128, std::vector<PtpUint128>{{3, 4}}), WireBytes().u32(1).u64(3).u64(4)},
        {valueOf(STR, String("ISO 100")), WireBytes().str(u"ISO 100")},
        {valueOf(STR, String()), WireBytes().u8(0)},
    };
}

TEST(PtpValue, EveryDataTypeReadsItsWireFormAndWritesItBack) {
    for (const ValueCase& c : everyDataType()) {
        const std::string name = testing::PrintToString(c.value.dataType);
        PtpBuffer::Reader reader(c.wire);
        // The bytes do not carry their own type, so the caller has to supply it.
        const std::optional<PtpValue> parsed = ptpParseValue(c.value.dataType, reader);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(*parsed, c.value) << name;
        // Nothing may be left over, or whatever follows the value in a larger dataset would be
        // read from the wrong place.
        EXPECT_EQ(reader.remaining(), 0u) << name;

        bool serialised = false;
        const std::vector<uint8_t> written =
            test::written([&](PtpBuffer::Writer& writer) { serialised = ptpSerialiseValue(c.value, writer); });
        EXPECT_TRUE(serialised) << name;
        EXPECT_EQ(written, c.wire) << name;
        // The size is optional, and an empty one compares unequal to any number, so this also
        // fails if the size is refused.
        EXPECT_EQ(ptpSerialisedSize(c.value), c.wire.size()) << name;
    }
}

TEST(PtpValue, WideIntegersAreCutToTheWireWidth) {
    // The range is not checked; the low bytes are written. 0x1FF becomes FF, and -65537, which
    // ends in the 16 bits 0xFFFF, becomes FF FF, giving three bytes in all.
    const std::vector<uint8_t> written = test::written([](PtpBuffer::Writer& writer) {
        ptpSerialiseValue(valueOf(PtpDataType::UINT8, uint64_t{0x1FF}), writer);
        ptpSerialiseValue(valueOf(PtpDataType::INT16, int64_t{-65537}), writer);
    });
    EXPECT_EQ(written, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST(PtpValue, ATypeThatIsNoValueTypeIsNeitherReadNorWritten) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    // Most of these sit right beside a valid PTP code: around the scalars 0x0001 to 0x000A, around
    // the arrays 0x4001 to 0x400A, and just below the string code 0xFFFF.
    for (uint16_t dataType : {0x0000, 0x000B, 0x4000, 0x400B, 0x2001, 0xFFFE}) {
        PtpBuffer::Reader reader(bytes);
        EXPECT_FALSE(ptpParseValue(dataType, reader)) << dataType;
        // An unknown type leaves the reader intact and unmoved, which lets a caller tell it from
        // data that ran short, where the reader itself fails.
        EXPECT_TRUE(reader.ok()) << dataType;
        EXPECT_EQ(reader.pos(), 0u) << dataType;
        const PtpValue value = valueOf(dataType, uint64_t{1});
        EXPECT_TRUE(test::written([&](PtpBuffer::Writer& w) { EXPECT_FALSE(ptpSerialiseValue(value, w)); }).empty());
        EXPECT_FALSE(ptpSerialisedSize(value));
    }
}

TEST(PtpValue, AValueThatDoesNotHoldItsTypesAlternativeIsRefused) {
    // No conversion is attempted, even where the number would fit: INT8 refuses an unsigned 1 and
    // UINT8 a signed 1.
    const std::vector<PtpValue> mismatched = {
        valueOf(PtpDataType::UINT16, String("text")),
        valueOf(PtpDataType::INT8, uint64_t{1}),
        valueOf(PtpDataType::UINT8, int64_t{1}),
        valueOf(PtpDataType::AUINT16, std::vector<int64_t>{1}),
        valueOf(PtpDataType::STR, uint64_t{1}),
        valueOf(PtpDataType::UINT128, PtpInt128{}),
        valueOf(PtpDataType::UINT32, std::monostate{}),
    };
    for (const PtpValue& value : mismatched) {
        // The refusal has to come before the first byte, so that a rejected value leaves no
        // partial output.
        EXPECT_TRUE(test::written([&](PtpBuffer::Writer& w) { EXPECT_FALSE(ptpSerialiseValue(value, w)); }).empty());
        EXPECT_FALSE(ptpSerialisedSize(value));
    }
}

TEST(PtpValue, ShortBytesGiveNoValueAndFailTheReader) {
    // The count promises three 16-bit elements, 6 bytes, but only 2 bytes follow it.
    const std::vector<uint8_t> bytes = WireBytes().u32(3).u16(1);
    PtpBuffer::Reader reader(bytes);
    EXPECT_FALSE(ptpParseValue(PtpDataType::AUINT16, reader));
    EXPECT_FALSE(reader.ok());
}

TEST(PtpValue, TheSizeOfAStringIsWhatTheWriterWrites) {
    // UTF-8 length does not give the size: the third text has 9 bytes but 4 UTF-16 units, 1 + 1 +
    // 2. In the fifth, 253 + 2 = 255 units exceed the limit of 254 by one, so the cut falls
    // between the halves of the pair.
    const std::vector<std::string> texts = {
        "",
        "a",
        "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7",      // two, three and four bytes
        std::string(300, 'x'),                        // cut to 254 units
        std::string(253, 'x') + "\xF0\x9F\x93\xB7",  // cut inside a surrogate pair
        "\xF0\x9F\x93",                               // a four-byte sequence cut short
        "\xED\xA0\x80",                               // one encoded high surrogate and nothing else
    };
    for (const std::string& text : texts) {
        const PtpValue value = valueOf(PtpDataType::STR, String(text));
        const std::vector<uint8_t> written = test::written([&](PtpBuffer::Writer& w) { ptpSerialiseValue(value, w); });
        // Compared with the writer's own output rather than fixed numbers, so for malformed text
        // the two need only agree.
        EXPECT_EQ(ptpSerialisedSize(value), written.size()) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace qz
