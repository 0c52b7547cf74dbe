// Test helpers for PTP bytes: WireBytes lays out little-endian fields and PTP strings by hand,
// independently of the core's writer, and the dataset writers produce the datasets a camera sends
// (which the core only reads), so that tests can feed scripted cameras and check round trips.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_property.h"

namespace qz::test {

class WireBytes {
public:
    WireBytes& u8(uint8_t value);
    WireBytes& u16(uint16_t value);
    WireBytes& u32(uint32_t value);
    WireBytes& u64(uint64_t value);
    // A PTP string: count byte (units + terminator), UTF-16LE units, a zero terminator. The empty
    // text is the single byte 0.
    WireBytes& str(const std::u16string& text);
    // Raw 16-bit units after a count byte given as is, for malformed strings.
    WireBytes& units(uint8_t count, const std::vector<uint16_t>& units);
    WireBytes& raw(const std::vector<uint8_t>& bytes);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    operator std::vector<uint8_t>() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The payload a writer function leaves in a fresh buffer.
std::vector<uint8_t> written(const std::function<void(PtpBuffer::Writer&)>& write);

void writeDeviceInfo(const PtpDeviceInfo& info, PtpBuffer::Writer& writer);
void writeStorageInfo(const PtpStorageInfo& info, PtpBuffer::Writer& writer);
void writeDevicePropDesc(const PtpDevicePropDesc& desc, PtpBuffer::Writer& writer);
void writeObjectPropDesc(const PtpObjectPropDesc& desc, PtpBuffer::Writer& writer);

}  // namespace qz::test
