// Sigma Camera Control blocks laid out by hand for the tests and the simulated Sigma body: fixed
// blocks, data groups, IFD blocks, CamStatus2 lists, PictFileInfo2 file lists and picture chunks.
// They use their own checksum and WireBytes, never the core's encoders, so an encoding fault in
// the core cannot hide behind the same fault here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz::test {

// The sum of the bytes modulo 256.
uint8_t sigmaSum(std::span<const uint8_t> bytes);

// Length byte, payload, checksum.
std::vector<uint8_t> sigmaFixedBlock(const std::vector<uint8_t>& payload);

// A data group block: the mask, then each field it names in `widths[i]` bytes.
std::vector<uint8_t> sigmaDataGroupBlock(uint16_t mask, const std::array<uint64_t, 16>& values,
                                         const std::array<uint8_t, 16>& widths);

struct SigmaWireEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;  // the value's bytes; more than 4 go out of line
};

// Entry values from numbers, little-endian.
std::vector<uint8_t> sigmaBytes16(const std::vector<uint16_t>& values);
std::vector<uint8_t> sigmaBytes32(const std::vector<uint32_t>& values);
SigmaWireEntry sigmaText(uint16_t tag, const std::string& text);  // ASCII with its NUL

// The IFD region (length word, count, entries, zero word, out-of-line values) without checksum.
std::vector<uint8_t> sigmaIfdRegion(const std::vector<SigmaWireEntry>& entries);
// The region followed by its checksum.
std::vector<uint8_t> sigmaIfdBlock(const std::vector<SigmaWireEntry>& entries);

// A CamStatus2 payload: tag 2 the status, tags 4 and 5 the lists (SHORT), and with `checksum` a
// tag-1 entry naming the offset of a trailing checksum byte.
std::vector<uint8_t> sigmaCamStatus2(uint16_t cameraStatus, const std::vector<uint16_t>& changedOperations,
                                     const std::vector<uint16_t>& changedImageIds, bool checksum = true);

struct SigmaWireFile {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string extension;  // up to 4 bytes, written as they are, NUL-padded
    std::string firstText;
    std::string name;
    uint16_t width = 0;
    uint16_t height = 0;
};

// A PictFileInfo2 payload: each 24-byte record followed by its two texts; the string offsets
// count from the record's start or from the payload's.
std::vector<uint8_t> sigmaPictFileInfo2(const std::vector<SigmaWireFile>& files, bool offsetsFromRecord);

// A picture chunk: the length, the bytes, two status bytes, the padding count and padding, and
// `trailing` further bytes.
std::vector<uint8_t> sigmaChunk(const std::vector<uint8_t>& bytes, uint8_t status1, uint8_t status2,
                                uint8_t padding = 0, size_t trailing = 1);

}  // namespace qz::test
