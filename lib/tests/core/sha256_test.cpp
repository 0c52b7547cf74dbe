// SHA-256 against FIPS 180-4 vectors, fed whole and in pieces, on both compression paths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/qzcore_sha256.h"

namespace qz {
namespace {

// The span only points into the string, so the string must outlive it. A temporary argument lasts
// until the end of the full expression, which covers a digest computed in the same statement.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256Hex(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room in their block for the 0x80 byte and the 8-byte length (56 + 1
    // + 8 = 65), so padding adds a second block.
    EXPECT_EQ(sha256Hex(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(sha256Hex(bytesOf(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>('a' + i % 26);
    const std::string whole = sha256Hex(bytesOf(text));
    // One byte at a time, one short of a block, a whole block and one over: together they leave
    // the hash with partly filled, just filled and overrun blocks between updates.
    for (size_t piece : {1, 63, 64, 65}) {
        Sha256 hash;
        for (size_t offset = 0; offset < text.size(); offset += piece)
            hash.update(text.data() + offset, std::min(piece, text.size() - offset));
        EXPECT_EQ(hash.finishHex(), whole) << "piece " << piece;
    }
}

TEST(Sha256, PaddingAtEveryBlockBoundary) {
    // Lengths around 55/56/64 bytes decide whether the length field needs a second block.
    for (size_t length : {55, 56, 57, 63, 64, 119, 120}) {
        const std::string text(length, 'q');
        Sha256 split;
        // For length 119 the halves are 59 and 60 bytes, so the second update has to complete a
        // block begun by the first.
        split.update(text.data(), length / 2);
        split.update(text.data() + length / 2, length - length / 2);
        EXPECT_EQ(split.finishHex(), sha256Hex(bytesOf(text))) << length;
    }
    EXPECT_EQ(sha256Hex(bytesOf(std::string(64, 'a'))),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, ShaExtensionsMatchPortableCode) {
    if (!detail::sha256CpuHasShaNi())
        GTEST_SKIP() << "this CPU has no SHA extensions";
    std::mt19937 random(7);
    std::vector<uint8_t> data(64 * 37);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    // Both paths must start from the same state, because each updates its array in place; any
    // eight words serve for a comparison.
    uint32_t portable[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t shaNi[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    detail::sha256CompressPortable(portable, data.data(), 37);
    detail::sha256CompressShaNi(shaNi, data.data(), 37);
    EXPECT_TRUE(std::equal(portable, portable + 8, shaNi));
}

}  // namespace
}  // namespace qz
