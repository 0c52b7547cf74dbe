// UUID versions 7 and 5 (RFC 9562). Version 7 draws its random bits from the kernel's urandom
// source on every call (one getrandom call, not a device opened per photo) and has no counter
// within a millisecond; version 5 hashes with SHA-1, used for nothing else.
#include "core/qzcore_uuid.h"

#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <random>

#include "core/qzcore_time.h"

namespace qz {

namespace {

// Needs n from 1 to 31: with 0 the right shift would be by 32, which is undefined here.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::array<uint8_t, 20> sha1(const uint8_t* data, size_t size) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<uint8_t> message(data, data + size);
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the unpadded length in bits, high
    // byte first, so the message ends on a block boundary. An input of 22 bytes fills one block
    // (23, 56, 64); one of 56 bytes needs two (57, 120, 128).
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int i = 7; i >= 0; --i)
        message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (size_t offset = 0; offset < message.size(); offset += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            const uint8_t* p = &message[offset + 4 * t];
            w[t] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        for (int t = 16; t < 80; ++t)
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        // The sums carry into the next block, so blocks must be taken in order.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> digest;
    // High byte first whatever the machine's byte order, so devices agree on the digest.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    return digest;
}

}  // namespace

// Dashes before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where uuidTextValid
// looks for them.
String uuidText(const UuidBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return String(std::move(text));
}

String uuidV7() {
    const uint64_t milliseconds = static_cast<uint64_t>(nowMicros() / 1000);
    UuidBytes bytes;
    // A failed or short read is not kept in part: the fallback fills all 16 bytes again.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::random_device random("/dev/urandom");  // a kernel without getrandom
        for (int i = 0; i < 4; ++i) {
            const uint32_t value = random();
            for (int j = 0; j < 4; ++j)
                bytes[4 * i + j] = static_cast<uint8_t>(value >> (8 * j));
        }
    }
    // The low 48 bits of the time replace the first six random bytes, high byte first, so the
    // texts sort by millisecond.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<uint8_t>(milliseconds >> (40 - 8 * i));
    // Version and variant go in after the random fill, which would overwrite them: in byte 6, 0xAB
    // becomes 0x7B; in byte 8, 0xFF becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x70;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    return uuidText(bytes);
}

String uuidV5(const UuidBytes& nameSpace, const String& name) {
    std::vector<uint8_t> input(nameSpace.begin(), nameSpace.end());
    // The name's bytes are hashed as they stand, so a difference in case alone gives another id.
    input.insert(input.end(), name.view().begin(), name.view().end());
    const auto digest = sha1(input.data(), input.size());
    UuidBytes bytes;
    // Keeps the first 16 of the 20 digest bytes.
    std::memcpy(bytes.data(), digest.data(), bytes.size());
    bytes[6] = (bytes[6] & 0x0F) | 0x50;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    return uuidText(bytes);
}

// Checks the form only; version and variant digits are not looked at.
bool uuidTextValid(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace qz
