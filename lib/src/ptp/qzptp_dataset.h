// The generic PTP container and the standard datasets DeviceInfo, ObjectInfo and StorageInfo, as
// records with their wire readers (and writers where the host sends them). A parser returns a
// record only when every field was read; otherwise no value, with its reader marked failed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"

namespace qz {

namespace PtpContainerType {
inline constexpr uint16_t COMMAND = 1;
inline constexpr uint16_t DATA = 2;
inline constexpr uint16_t RESPONSE = 3;
inline constexpr uint16_t EVENT = 4;
}  // namespace PtpContainerType

inline constexpr size_t PTP_MAX_PARAMS = 5;

struct PtpContainer {
    uint32_t length = 0;  // header included
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};  // those beyond paramCount are 0
    uint64_t paramCount = 0;
    bool operator==(const PtpContainer&) const = default;
};

struct PtpDeviceInfo {
    uint16_t standardVersion = 0;
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    String vendorExtensionDesc;
    uint16_t functionalMode = 0;
    std::vector<uint16_t> operations;
    std::vector<uint16_t> events;
    std::vector<uint16_t> deviceProperties;
    std::vector<uint16_t> captureFormats;
    std::vector<uint16_t> imageFormats;
    String manufacturer;
    String model;
    String deviceVersion;
    String serialNumber;
    bool operator==(const PtpDeviceInfo&) const = default;
};

struct PtpObjectInfo {
    uint32_t storageId = 0;
    uint16_t objectFormat = 0;
    uint16_t protectionStatus = 0;
    uint32_t compressedSize = 0;
    uint16_t thumbFormat = 0;
    uint32_t thumbCompressedSize = 0;
    uint32_t thumbWidth = 0;
    uint32_t thumbHeight = 0;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t imageBitDepth = 0;
    uint32_t parentObject = 0;
    uint16_t associationType = 0;
    uint32_t associationDesc = 0;
    uint32_t sequenceNumber = 0;
    String filename;
    String captureDate;  // PTP date-time texts; ptpDecodeDateTime makes times of them
    String modificationDate;
    String keywords;
    bool operator==(const PtpObjectInfo&) const = default;
};

struct PtpStorageInfo {
    uint16_t storageType = 0;
    uint16_t filesystemType = 0;
    uint16_t accessCapability = 0;
    uint64_t maxCapacity = 0;
    uint64_t freeSpace = 0;
    uint32_t freeImages = 0;
    String description;
    String volumeLabel;
    bool operator==(const PtpStorageInfo&) const = default;
};

// A container header and, for commands, responses and events, its parameters; a data container
// leaves the reader at the start of its payload. No value for a length below 12 or beyond the
// bytes left.
std::optional<PtpContainer> ptpParseContainer(PtpBuffer::Reader& reader);
// Resets the buffer and writes the container as its payload: length, type, code, transaction id
// and the first min(paramCount, 5) parameters.
void ptpSerialiseContainer(const PtpContainer& container, PtpBuffer& buffer);

std::optional<PtpDeviceInfo> ptpParseDeviceInfo(PtpBuffer::Reader& reader);
std::optional<PtpObjectInfo> ptpParseObjectInfo(PtpBuffer::Reader& reader);
std::optional<PtpStorageInfo> ptpParseStorageInfo(PtpBuffer::Reader& reader);

// Every field in wire order; a file name too long for a PTP string is cut.
void ptpSerialiseObjectInfo(const PtpObjectInfo& info, PtpBuffer::Writer& writer);

}  // namespace qz
