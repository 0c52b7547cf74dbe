// SHA-256 (FIPS 180-4) with lower-case hex output, for the content hashes of photo files. Uses the
// CPU's SHA extensions where it has them, chosen once at run time, and portable code elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qz {

class Sha256 {
public:
    Sha256();
    void update(std::span<const uint8_t> bytes);
    void update(const void* data, size_t size) { update({static_cast<const uint8_t*>(data), size}); }
    // 64 lower-case hex digits; ends the computation.
    std::string finishHex();

private:
    uint32_t m_state[8];
    uint8_t m_block[64];
    size_t m_fill = 0;
    uint64_t m_length = 0;
};

std::string sha256Hex(std::span<const uint8_t> bytes);
// The same of the whole file at path, read a piece at a time; empty when it cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& path);

namespace detail {
// Compresses `blocks` 64-byte blocks into state; exposed so tests can hold both paths to account.
void sha256CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
void sha256CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks);
bool sha256CpuHasShaNi();
}  // namespace detail

}  // namespace qz
