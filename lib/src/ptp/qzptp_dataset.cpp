// Readers and writers of the container header and the DeviceInfo, ObjectInfo and StorageInfo
// datasets. Fields are read in wire order under the reader's sticky failure, and a record is
// returned only when the reader is still ok after the last field.
#include "ptp/qzptp_dataset.h"

#include <algorithm>

namespace qz {

namespace {

// Gives the parsers below one exit: they read all their fields without checking each, and a short
// or malformed input shows up here as no value, so a half-filled record never reaches the caller.
// Pass an rvalue, as the callers do; with an lvalue Record would deduce to a reference type.
template <typename Record>
std::optional<Record> whenOk(const PtpBuffer::Reader& reader, Record&& record) {
    if (!reader.ok())
        return std::nullopt;
    // A named rvalue reference is itself an lvalue, so without this move the record's strings and
    // vectors would be copied.
    return std::move(record);
}

}  // namespace

// Reads the header and, for commands, responses and events, the parameters. For other types, data
// containers among them, the bytes after the header stay unread in the reader and the parameter
// fields keep their defaults.
std::optional<PtpContainer> ptpParseContainer(PtpBuffer::Reader& reader) {
    // Taken before the first read, because the length field counts the whole container, its own
    // four bytes included.
    const size_t left = reader.remaining();
    if (left < PtpBuffer::HEADER_BYTES) {
        reader.fail();
        return std::nullopt;
    }
    PtpContainer container;
    container.length = reader.readUint32();
    // The lower bound keeps the unsigned subtraction below from wrapping; the upper one rejects a
    // container that has not arrived whole.
    if (container.length < PtpBuffer::HEADER_BYTES || container.length > left) {
        reader.fail();
        return std::nullopt;
    }
    container.type = reader.readUint16();
    container.code = reader.readUint16();
    container.transactionId = reader.readUint32();
    if (container.type == PtpContainerType::COMMAND || container.type == PtpContainerType::RESPONSE ||
        container.type == PtpContainerType::EVENT) {
        // A length of 20 gives (20 - 12) / 4 = 2 parameters. A remainder under four bytes is
        // dropped by the division, and words beyond PTP_MAX_PARAMS are left unread.
        container.paramCount = std::min<uint64_t>((container.length - PtpBuffer::HEADER_BYTES) / 4, PTP_MAX_PARAMS);
        for (uint64_t i = 0; i < container.paramCount; ++i)
            container.params[i] = reader.readUint32();
    }
    return whenOk(reader, std::move(container));
}

// Replaces whatever the buffer held. The length is computed from the parameter count and
// container.length is ignored, so callers need not set it.
void ptpSerialiseContainer(const PtpContainer& container, PtpBuffer& buffer) {
    buffer.reset();
    PtpBuffer::Writer writer(buffer);
    // The same capped count drives the length and the loop, so the two agree: 2 parameters give 12
    // + 4 * 2 = 20 bytes.
    const uint64_t count = std::min<uint64_t>(container.paramCount, PTP_MAX_PARAMS);
    writer.writeUint32(static_cast<uint32_t>(PtpBuffer::HEADER_BYTES + 4 * count));
    writer.writeUint16(container.type);
    writer.writeUint16(container.code);
    writer.writeUint32(container.transactionId);
    for (uint64_t i = 0; i < count; ++i)
        writer.writeUint32(container.params[i]);
}

// Strings and arrays vary in length, so each field's position depends on those before it; a field
// skipped or misread shifts all that follow.
std::optional<PtpDeviceInfo> ptpParseDeviceInfo(PtpBuffer::Reader& reader) {
    PtpDeviceInfo info;
    info.standardVersion = reader.readUint16();
    info.vendorExtensionId = reader.readUint32();
    info.vendorExtensionVersion = reader.readUint16();
    info.vendorExtensionDesc = reader.readString();
    info.functionalMode = reader.readUint16();
    // These five lists share one element type, so swapping two of them would compile and silently
    // mix up their codes.
    info.operations = reader.readArrayUint16();
    info.events = reader.readArrayUint16();
    info.deviceProperties = reader.readArrayUint16();
    info.captureFormats = reader.readArrayUint16();
    info.imageFormats = reader.readArrayUint16();
    info.manufacturer = reader.readString();
    info.model = reader.readString();
    info.deviceVersion = reader.readString();
    info.serialNumber = reader.readString();
    return whenOk(reader, std::move(info));
}

// The fixed fields take 52 bytes, then come four strings. ptpSerialiseObjectInfo writes the same
// order and widths, so change both together.
std::optional<PtpObjectInfo> ptpParseObjectInfo(PtpBuffer::Reader& reader) {
    PtpObjectInfo info;
    info.storageId = reader.readUint32();
    info.objectFormat = reader.readUint16();
    info.protectionStatus = reader.readUint16();
    info.compressedSize = reader.readUint32();
    info.thumbFormat = reader.readUint16();
    info.thumbCompressedSize = reader.readUint32();
    info.thumbWidth = reader.readUint32();
    info.thumbHeight = reader.readUint32();
    info.imageWidth = reader.readUint32();
    info.imageHeight = reader.readUint32();
    info.imageBitDepth = reader.readUint32();
    info.parentObject = reader.readUint32();
    info.associationType = reader.readUint16();
    info.associationDesc = reader.readUint32();
    info.sequenceNumber = reader.readUint32();
    info.filename = reader.readString();
    info.captureDate = reader.readString();
    info.modificationDate = reader.readString();
    info.keywords = reader.readString();
    return whenOk(reader, std::move(info));
}

// Writes at the writer's position without resetting its buffer, unlike ptpSerialiseContainer.
void ptpSerialiseObjectInfo(const PtpObjectInfo& info, PtpBuffer::Writer& writer) {
    writer.writeUint32(info.storageId);
    writer.writeUint16(info.objectFormat);
    writer.writeUint16(info.protectionStatus);
    writer.writeUint32(info.compressedSize);
    writer.writeUint16(info.thumbFormat);
    writer.writeUint32(info.thumbCompressedSize);
    writer.writeUint32(info.thumbWidth);
    writer.writeUint32(info.thumbHeight);
    writer.writeUint32(info.imageWidth);
    writer.writeUint32(info.imageHeight);
    writer.writeUint32(info.imageBitDepth);
    writer.writeUint32(info.parentObject);
    writer.writeUint16(info.associationType);
    writer.writeUint32(info.associationDesc);
    writer.writeUint32(info.sequenceNumber);
    writer.writeString(info.filename.view());
    writer.writeString(info.captureDate.view());
    writer.writeString(info.modificationDate.view());
    writer.writeString(info.keywords.view());
}

std::optional<PtpStorageInfo> ptpParseStorageInfo(PtpBuffer::Reader& reader) {
    PtpStorageInfo info;
    info.storageType = reader.readUint16();
    info.filesystemType = reader.readUint16();
    info.accessCapability = reader.readUint16();
    // Starts 6 bytes into the dataset, unaligned for a 64-bit value, one reason to read field by
    // field rather than overlay a struct.
    info.maxCapacity = reader.readUint64();
    info.freeSpace = reader.readUint64();
    info.freeImages = reader.readUint32();
    info.description = reader.readString();
    info.volumeLabel = reader.readString();
    return whenOk(reader, std::move(info));
}

}  // namespace qz
