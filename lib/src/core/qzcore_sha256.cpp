// SHA-256 block compression, portable and with the x86 SHA extensions, and the incremental hasher
// over them. The hasher compresses whole blocks straight from the caller's bytes and buffers only
// a partial block.
#include "core/qzcore_sha256.h"

#include <cstring>
#include <fstream>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qz {

namespace {

// One constant for each of the 64 rounds. The 16-byte alignment is required by the SHA extension
// path, which reads four at a time with _mm_load_si128; that load faults on an unaligned address.
alignas(16) constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

// Both functions take the same arguments and leave the same state, so the choice affects speed
// only.
CompressFn chooseCompress() {
    return detail::sha256CpuHasShaNi() ? detail::sha256CompressShaNi : detail::sha256CompressPortable;
}

const CompressFn compress = chooseCompress();

}  // namespace

namespace detail {

// Folds the blocks into state in order, each starting from what the one before left. The input is
// read byte by byte, so data needs no alignment; zero blocks leave state as it was.
void sha256CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) {
        uint32_t w[64];
        // Message words are big-endian whatever the host's order: the bytes 61 62 63 80 become
        // 0x61626380.
        for (int t = 0; t < 16; ++t)
            w[t] = uint32_t(data[4 * t]) << 24 | uint32_t(data[4 * t + 1]) << 16 |
                   uint32_t(data[4 * t + 2]) << 8 | uint32_t(data[4 * t + 3]);
        // Each later word is built from those 16, 15, 7 and 2 places back, so the words must be
        // filled in rising order. The sums wrap modulo 2^32, as the algorithm requires.
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The values move down one place per round, and only a and e receive new ones. The
            // assignments run from h up to a so that each reads its neighbour before it is
            // overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The state from before the block is added back in, which chains the blocks and keeps the
        // rounds from being run backwards.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)

bool sha256CpuHasShaNi() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// The state is kept as the two lane sets ABEF and CDGH that sha256rnds2 works on; each group of
// four rounds takes the next four schedule words, computed four at a time with sha256msg1/msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256CompressShaNi(uint32_t state[8], const uint8_t* data,
                                                                     size_t blocks) {
    // Reverses the bytes within each 32-bit lane, turning big-endian message words into native
    // ones.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Vector names list the lanes from highest to lowest: state[0], which is a, loads into the
    // lowest lane and so ends the name dcba. The shuffles below regroup the words as abef and
    // cdgh.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks; --blocks, data += 64) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        for (int group = 0; group < 16; ++group) {
            // The four vectors form a ring holding the last 16 schedule words. For group 4, msg[0]
            // holds words 0-3 and is replaced by words 16-19: msg1 takes words 0-4, the alignr
            // supplies words 9-12 (seven back), and msg2 finishes with words 14 and 15. Groups 0
            // to 3 use the loaded message as it is.
            if (group >= 4) {
                const __m128i older = _mm_sha256msg1_epu32(msg[group & 3], msg[(group + 1) & 3]);
                const __m128i plus7 = _mm_add_epi32(older, _mm_alignr_epi8(msg[(group + 3) & 3], msg[(group + 2) & 3], 4));
                msg[group & 3] = _mm_sha256msg2_epu32(plus7, msg[(group + 3) & 3]);
            }
            __m128i wk = _mm_add_epi32(msg[group & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&K[4 * group])));
            // Each sha256rnds2 runs two rounds on the low two lanes of wk and returns the new
            // ABEF, while the old ABEF becomes the new CDGH. The variables therefore swap roles
            // after the first call and swap back after the second; the shuffle between them brings
            // the upper two lanes of wk down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the regrouping at the top, so state leaves in the plain a to h order that the
    // portable path also uses.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool sha256CpuHasShaNi() { return false; }

// Keeps the name callable on other processors; the run-time choice does not pick it there, since
// the check above returns false.
void sha256CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
    sha256CompressPortable(state, data, blocks);
}

#endif

}  // namespace detail

Sha256::Sha256() { std::memcpy(m_state, INITIAL_STATE, sizeof m_state); }

// Between calls m_fill stays below 64, so a full block is never left waiting. With 10 bytes
// buffered, 100 more first add 54 to complete the block, and the remaining 46 are buffered.
void Sha256::update(std::span<const uint8_t> bytes) {
    const uint8_t* data = bytes.data();
    size_t size = bytes.size();
    m_length += size;
    if (m_fill) {
        const size_t take = std::min(size, sizeof m_block - m_fill);
        std::memcpy(m_block + m_fill, data, take);
        m_fill += take;
        data += take;
        size -= take;
        if (m_fill < sizeof m_block)
            return;
        // Reached only with a full block; the buffered bytes come before the rest of the input and
        // must be compressed first.
        compress(m_state, m_block, 1);
        m_fill = 0;
    }
    if (size >= 64) {
        compress(m_state, data, size / 64);
        data += size / 64 * 64;
        size %= 64;
    }
    if (size) {
        std::memcpy(m_block, data, size);
        m_fill = size;
    }
}

std::string Sha256::finishHex() {
    // Taken before the padding goes through update, which adds to m_length too.
    const uint64_t bits = m_length * 8;
    uint8_t tail[128] = {0x80};
    // Counts the 0x80 byte and the zeros before the 8-byte length, so that the total ends on a
    // block boundary. With 3 bytes buffered it is 53, and 3 + 53 + 8 = 64; with 60 buffered the
    // length no longer fits, so it is 60, and 60 + 60 + 8 = 128.
    const size_t padding = (m_fill < 56 ? 56 : 120) - m_fill;
    for (int i = 0; i < 8; ++i)
        tail[padding + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(tail, padding + 8);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            hex[8 * i + j] = digits[(m_state[i] >> (28 - 4 * j)) & 0xF];
    return hex;
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

std::string sha256HexOfFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> piece(size_t{1} << 20);
    Sha256 hash;
    // The last read usually comes up short and sets both eof and fail; gcount still reports the
    // bytes it got, so they are hashed before the loop ends.
    while (file) {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        hash.update(piece.data(), static_cast<size_t>(file.gcount()));
    }
    // Only a read that ran to the end of the file yields a hash. A file that did not open never
    // enters the loop and has no eof set, while an empty file does reach eof and gives the hash of
    // no bytes.
    return file.eof() ? hash.finishHex() : std::string();
}

}  // namespace qz
