// PTP buffers: the header slot, locking, the reader's sticky failure, strings and arrays.
#include <gtest/gtest.h>

#include <string>

#include "ptp/qzptp_buffer.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::WireBytes;

// Copies the whole container, header slot included, so that a test can compare it with a vector.
std::vector<uint8_t> bytesOf(const PtpBuffer& buffer) {
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

TEST(PtpBuffer, FirstWriteCreatesTheZeroedHeaderSlot) {
    PtpBuffer buffer;
    EXPECT_EQ(buffer.size(), 0u);
    // The buffer goes from 0 to 14 bytes: twelve zeros for the header, then 0xBEEF with its low
    // byte first, as EF BE.
    PtpBuffer::Writer(buffer).writeUint16(0xBEEF);
    std::vector<uint8_t> expected(12, 0);
    expected.push_back(0xEF);
    expected.push_back(0xBE);
    EXPECT_EQ(bytesOf(buffer), expected);
}

TEST(PtpBuffer, EmptyPayloadLockLeavesOnlyTheHeaderSlot) {
    PtpBuffer buffer;
    // Even a lock of no bytes creates the header slot, and it still has to be paired with an
    // unlock.
    EXPECT_TRUE(buffer.lock(0, PtpBuffer::LockSpan::Payload).empty());
    buffer.unlock(0);
    EXPECT_EQ(bytesOf(buffer), std::vector<uint8_t>(12, 0));
}

TEST(PtpBuffer, ContainerLockCoversTheHeaderAndUnlockKeepsWhatWasWritten) {
    // A payload lock of 28 bytes on a new buffer gives 12 + 28 = 40 bytes.
    const auto bufferOf40 = [] {
        PtpBuffer buffer;
        buffer.lock(28, PtpBuffer::LockSpan::Payload);
        buffer.unlock(28);
        return buffer;
    };
    PtpBuffer buffer = bufferOf40();
    ASSERT_EQ(buffer.size(), 40u);
    // A container lock starts at the first header byte, but its size argument counts the bytes
    // after the header: 12 + 100 = 112. The data pointer is compared after the lock because
    // growing may move the storage.
    std::span<uint8_t> region = buffer.lock(100, PtpBuffer::LockSpan::Container);
    EXPECT_EQ(region.size(), 112u);
    EXPECT_EQ(region.data(), buffer.bytes().data());
    // For a container lock the unlock count runs from the start of the buffer, so 30 is the final
    // total size and already includes the 12 header bytes.
    buffer.unlock(30);
    EXPECT_EQ(buffer.size(), 30u);

    PtpBuffer shortOne = bufferOf40();
    shortOne.lock(100, PtpBuffer::LockSpan::Container);
    shortOne.unlock(5);  // never below the header slot
    EXPECT_EQ(shortOne.size(), 12u);
}

TEST(PtpBuffer, GrowsInWholeStepsOf512Bytes) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    writer.writeUint8(1);
    EXPECT_EQ(buffer.capacity(), 512u);
    // A payload lock appends to what is there. The first write left 12 + 1 = 13 bytes, so this one
    // needs 13 + 600 = 613 and the next 613 + 3000 = 3613, which is more than twice 1024 and
    // therefore sets the capacity itself.
    buffer.lock(600, PtpBuffer::LockSpan::Payload);
    buffer.unlock(600);
    EXPECT_EQ(buffer.capacity(), 1024u);  // twice the old capacity beats the 613 needed
    buffer.lock(3000, PtpBuffer::LockSpan::Payload);
    buffer.unlock(3000);
    EXPECT_EQ(buffer.capacity(), 4096u);  // the 3613 needed, rounded up to a multiple of 512
}

TEST(PtpBuffer, ResetKeepsTheHeaderBytesAndDropsThePayload) {
    PtpBuffer buffer;
    // Asking for the header slot of an empty buffer creates it, and the write that follows appends
    // behind it without zeroing it again.
    buffer.headerSlot()[0] = 0x42;
    PtpBuffer::Writer(buffer).writeUint32(7);
    buffer.reset();
    std::vector<uint8_t> expected(12, 0);
    expected[0] = 0x42;
    EXPECT_EQ(bytesOf(buffer), expected);
    EXPECT_TRUE(buffer.payload().empty());
}

TEST(PtpBuffer, LockMisuseIsLoggedAndNotFatal) {
    test::LogCapture log;
    PtpBuffer buffer;
    buffer.lock(4, PtpBuffer::LockSpan::Payload);
    // The second lock is logged but still takes effect, starting behind the first: 12 + 4 = 16,
    // then 16 + 4 = 20. The stray unlock leaves 20, the last lock starts there, and its unlock of
    // 10 bytes ends at 30.
    buffer.lock(4, PtpBuffer::LockSpan::Payload);  // locked twice
    buffer.unlock(4);
    buffer.unlock(4);  // not locked
    buffer.lock(2, PtpBuffer::LockSpan::Payload);
    buffer.unlock(10);  // beyond the data: extended with zeros
    EXPECT_EQ(log.count("qz_ASSERT failed: m_locked == false"), 1u);
    // The opening bracket keeps this search from matching the message for the double lock, which
    // goes on with "== false".
    EXPECT_EQ(log.count("qz_ASSERT failed: m_locked ("), 1u);
    EXPECT_EQ(log.count("qz_ASSERT failed: m_lockStart + bytes <= m_data.size()"), 1u);
    EXPECT_EQ(buffer.size(), 30u);
}

TEST(PtpReader, OverAShortBufferHasNothingToRead) {
    // A reader over a PtpBuffer starts behind the header slot, so a buffer with the header alone
    // offers 0 bytes, the same as one with no bytes at all.
    PtpBuffer header;
    header.headerSlot();
    PtpBuffer::Reader reader(header);
    EXPECT_EQ(reader.size(), 0u);
    EXPECT_EQ(reader.readUint8(), 0u);
    EXPECT_FALSE(reader.ok());
    PtpBuffer empty;
    EXPECT_EQ(PtpBuffer::Reader(empty).size(), 0u);
}

TEST(PtpReader, IntegersAreLittleEndianAndSignedReadsAreTwosComplement) {
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u8(0xFE)
                                           .u16(0x8001)
                                           .u32(0xFFFFFFFE)
                                           .u64(0x0102030405060708)
                                           .u64(1)
                                           .u64(0xFFFFFFFFFFFFFFFF);
    // A reader over plain bytes starts at the first one; no header is skipped.
    PtpBuffer::Reader reader(bytes);
    EXPECT_EQ(reader.readInt8(), -2);
    // 0x8001 is 32769, and 32769 - 65536 = -32767.
    EXPECT_EQ(reader.readInt16(), -32767);
    EXPECT_EQ(reader.readInt32(), -2);
    EXPECT_EQ(reader.readUint64(), 0x0102030405060708u);
    // The low half comes first on the wire and is unsigned; the sign sits in the high half, here
    // -1.
    EXPECT_EQ(reader.readInt128(), (PtpInt128{1, -1}));
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PtpReader, FailureIsStickyAndLeavesThePositionAlone) {
    const std::vector<uint8_t> three = {1, 2, 3};
    PtpBuffer::Reader reader(three);
    // Four bytes are wanted and three are left: the result is zero, not a value made of the three.
    EXPECT_EQ(reader.readUint32(), 0u);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.pos(), 0u);
    EXPECT_EQ(reader.readUint8(), 0u);  // a byte remains, but the reader has failed for good
    EXPECT_EQ(reader.pos(), 0u);
    EXPECT_TRUE(reader.readRaw(1).empty());
    EXPECT_EQ(reader.take(1), nullptr);
}

TEST(PtpReader, A128BitReadWithTwelveBytesLeftKeepsTheLowHalf) {
    const std::vector<uint8_t> bytes = WireBytes().u64(0x1122334455667788).u32(9);
    PtpBuffer::Reader reader(bytes);
    // The low half is read and consumed before the high half finds only 4 of its 8 bytes. The
    // position therefore ends at 8, unlike a failed 32-bit read, which does not move it.
    EXPECT_EQ(reader.readUint128(), (PtpUint128{0x1122334455667788, 0}));
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.pos(), 8u);
}

TEST(PtpReader, RawAndTakeHandOutExactlyWhatRemains) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4};
    PtpBuffer::Reader reader(bytes);
    // A read of zero bytes also returns an empty vector, so only ok() tells it from a failed read.
    EXPECT_TRUE(reader.readRaw(0).empty());
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.readRaw(2), (std::vector<uint8_t>{1, 2}));
    // take() hands out a pointer into the source bytes rather than a copy, so the source must
    // outlive its use.
    EXPECT_EQ(reader.take(2), bytes.data() + 2);
    EXPECT_EQ(reader.take(1), nullptr);
    EXPECT_FALSE(reader.ok());
}

// One encoded string with what the reader must make of it: the text as UTF-8, and in consumed the
// reader's position afterwards, on failure too.
struct StringCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::string text;
    size_t consumed;
};

// A string is a count byte, then that many 16-bit units including the terminator. "Tambri" takes 1
// + 7 * 2 = 15 bytes; a surrogate pair with its terminator takes 1 + 3 * 2 = 7.
TEST(PtpReader, StringsConvertUtf16AndReplaceLoneSurrogates) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<StringCase> cases = {
        {"count 0 is the empty text", WireBytes().u8(0), true, "", 1},
        {"count 1 holds only the terminator", WireBytes().u8(1).u16(0), true, "", 3},
        {"plain text", WireBytes().str(u"Tambri"), true, "Tambri", 15},
        {"a surrogate pair", WireBytes().str(u"\U0001F4F7"), true, "\xF0\x9F\x93\xB7", 7},
        {"lone low surrogate", WireBytes().units(4, {0x41, 0xDC00, 0x42, 0}), true, "A" + fffd + "B", 9},
        {"lone high surrogate", WireBytes().units(3, {0xD800, 0x42, 0}), true, fffd + "B", 7},
        {"high surrogate whose partner is the terminator's place", WireBytes().units(3, {0x41, 0xD800, 0xDC00}), true,
         "A" + fffd, 7},
        {"a terminator that is not zero is dropped all the same", WireBytes().units(3, {0x41, 0x42, 0x43}), true, "AB",
         7},
        {"a zero unit inside is kept", WireBytes().units(4, {0x41, 0, 0x42, 0}), true, std::string("A\0B", 3), 9},
        {"a three-byte character", WireBytes().str(u"\u20AC"), true, "\xE2\x82\xAC", 5},
        {"no count byte", {}, false, "", 0},
        {"units cut off", WireBytes().units(3, {0x41, 0x42}), false, "", 5},
        {"an odd number of bytes", WireBytes().u8(2).u16(0x41).u8(0), false, "", 3},
    };
    for (const StringCase& c : cases) {
        PtpBuffer::Reader reader(c.bytes);
        const String text = reader.readString();
        EXPECT_EQ(reader.ok(), c.ok) << c.name;
        EXPECT_EQ(text.str(), c.text) << c.name;
        // A string that breaks off gives no partial text, yet the whole units before the break
        // stay consumed: a count of 3 with two units present stops at 1 + 2 * 2 = 5.
        EXPECT_EQ(reader.pos(), c.consumed) << c.name;
    }
}

TEST(PtpReader, ArraysReadTheirCountThenTheElements) {
    const std::vector<uint8_t> bytes = WireBytes().u32(3).u16(1).u16(0xFFFF).u16(3).u32(2).u8(0x80).u8(0x7F);
    PtpBuffer::Reader reader(bytes);
    // The first array takes 4 + 3 * 2 = 10 bytes, and the second count must be found directly
    // behind it.
    EXPECT_EQ(reader.readArrayUint16(), (std::vector<uint16_t>{1, 0xFFFF, 3}));
    EXPECT_EQ(reader.readArrayInt8(), (std::vector<int8_t>{-128, 127}));
    EXPECT_TRUE(reader.ok());
}

TEST(PtpReader, ACountBeyondTheBytesLeftIsRefusedBeforeAllocating) {
    test::LogCapture log;
    // 1073741824 elements of 4 bytes are exactly 2 to the power of 32, which wraps to 0 in 32
    // bits. A check that multiplied in that width would let this count through to the allocation.
    const std::vector<uint8_t> bytes = WireBytes().u32(1073741824).u32(1).u32(2);
    PtpBuffer::Reader reader(bytes);
    EXPECT_TRUE(reader.readArrayUint32().empty());
    EXPECT_FALSE(reader.ok());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, QZ_LOG_WARNING);
    EXPECT_EQ(log.lines()[0].text,
              "ptp: element count 1073741824 (4B/element min) exceeds 8 remaining bytes; aborting read");
}

TEST(PtpReader, CountChecksTakeWholeElements) {
    const std::vector<uint8_t> seven(7, 0);
    PtpBuffer::Reader fits(seven);
    // Seven bytes hold 7 / 2 = 3 whole elements of two bytes; a fourth would need 8.
    EXPECT_FALSE(fits.countOverruns(3, 2));
    EXPECT_TRUE(fits.ok());
    test::LogCapture log;
    PtpBuffer::Reader overruns(seven);
    EXPECT_TRUE(overruns.countOverruns(4, 2));
    EXPECT_FALSE(overruns.ok());
    const std::vector<uint8_t> twoCounted = WireBytes().u32(2).u32(0);
    PtpBuffer::Reader counted(twoCounted);
    // The count itself is consumed first, and the 4 bytes behind it are just enough for two
    // elements of two bytes.
    EXPECT_EQ(counted.readArrayCount(2), 2u);
    PtpBuffer::Reader zeroWidth(seven);
    EXPECT_TRUE(zeroWidth.countOverruns(1, 0));  // a zero-byte element is a caller's mistake
    EXPECT_EQ(log.count("qz_ASSERT failed: minElementBytes > 0U"), 1u);
}

TEST(PtpWriter, WritesLittleEndianAfterTheHeaderSlot) {
    // The result is compared with the payload alone: it starts at the 0xFF of the first write, not
    // at the header slot.
    const std::vector<uint8_t> bytes = test::written([](PtpBuffer::Writer& writer) {
        writer.writeInt8(-1);
        writer.writeUint16(0x0102);
        writer.writeInt32(-2);
        writer.writeUint64(0x0102030405060708);
        writer.writeUint128({1, 2});
        const uint32_t values[] = {7, 8};
        writer.writeArrayUint32(values);
        writer.writeString("Ab");
    });
    const std::vector<uint8_t> expected =
        WireBytes().u8(0xFF).u16(0x0102).u32(0xFFFFFFFE).u64(0x0102030405060708).u64(1).u64(2).u32(2).u32(7).u32(8).str(
            u"Ab");
    EXPECT_EQ(bytes, expected);
}

TEST(PtpWriter, StringsAreCutTo254Units) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    // The cut text is still written as a well-formed string: 254 units and a terminator make a
    // count of 255 and 1 + 255 * 2 = 511 bytes. The caller learns of the cut from ok().
    writer.writeString(std::string(300, 'x'));
    EXPECT_FALSE(writer.ok());
    ASSERT_EQ(buffer.payload().size(), 511u);
    EXPECT_EQ(buffer.payload()[0], 255);

    PtpBuffer astral;
    PtpBuffer::Writer astralWriter(astral);
    // 253 letters and a surrogate pair make 255 units, one too many. Cutting at 254 would leave
    // half a pair, so the high surrogate goes as well, and 253 letters plus the terminator give a
    // count of 254.
    astralWriter.writeString(std::string(253, 'x') + "\xF0\x9F\x93\xB7");  // its low surrogate is cut off
    EXPECT_FALSE(astralWriter.ok());
    ASSERT_EQ(astral.payload().size(), 1u + 253 * 2 + 2);
    EXPECT_EQ(astral.payload()[0], 254);
    // The low byte of the 253rd and last letter, which must survive the cut.
    EXPECT_EQ(astral.payload()[1 + 252 * 2], 'x');

    PtpBuffer empty;
    PtpBuffer::Writer emptyWriter(empty);
    // Empty text is written as the count 0 with no terminator, though the reader also accepts a
    // count of 1.
    emptyWriter.writeString("");
    EXPECT_TRUE(emptyWriter.ok());
    EXPECT_EQ(std::vector<uint8_t>(empty.payload().begin(), empty.payload().end()), std::vector<uint8_t>{0});
}

TEST(PtpWriter, MalformedUtf8BecomesReplacementUnits) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Each text is written and read back, so the expected value shows both conversions together.
    // Bytes of a broken sequence are replaced one by one, which is why the cut-off one gives two
    // replacements. The split literals end the hex escape, which would otherwise swallow a
    // following letter such as a or b.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x80" "a", fffd + "a"},           // a stray continuation byte
        {"a\xE2\x82", "a" + fffd + fffd},   // a sequence cut short by the end
        {"\xFF", fffd},
        {"\xED\xA0\x80" "b", fffd + "b"},   // an encoded surrogate reads back as a lone one
    };
    for (const auto& [text, readBack] : cases) {
        const std::vector<uint8_t> bytes = test::written([&](PtpBuffer::Writer& w) { w.writeString(text); });
        PtpBuffer::Reader reader(bytes);
        EXPECT_EQ(reader.readString().str(), readBack) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace qz
