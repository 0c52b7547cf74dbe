// Hand-laid PTP bytes and the camera-side dataset writers used by the PTP tests.
#include "support/ptp_wire.h"

#include "ptp/qzptp_value.h"

namespace qz::test {

// Each field goes through here or through raw and is appended at the end; returning the object
// lets a test chain the fields in wire order.
WireBytes& WireBytes::u8(uint8_t value) {
    m_bytes.push_back(value);
    return *this;
}

// Low byte first: 0x1234 becomes 34 12. The wider integers are built from this one, so 0x12345678
// becomes 78 56 34 12.
WireBytes& WireBytes::u16(uint16_t value) {
    return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8));
}

WireBytes& WireBytes::u32(uint32_t value) {
    return u16(static_cast<uint16_t>(value)).u16(static_cast<uint16_t>(value >> 16));
}

WireBytes& WireBytes::u64(uint64_t value) {
    return u32(static_cast<uint32_t>(value)).u32(static_cast<uint32_t>(value >> 32));
}

WireBytes& WireBytes::str(const std::u16string& text) {
    if (text.empty())
        return u8(0);
    // The count includes the terminator: "AB" gives 03, 41 00, 42 00, 00 00. As it is one byte,
    // the text may have at most 254 units.
    u8(static_cast<uint8_t>(text.size() + 1));
    for (char16_t unit : text)
        u16(unit);
    return u16(0);
}

// The count is not compared with the values and no terminator is added, so a count of 5 before two
// values makes a string that ends too early.
WireBytes& WireBytes::units(uint8_t count, const std::vector<uint16_t>& values) {
    u8(count);
    for (uint16_t unit : values)
        u16(unit);
    return *this;
}

WireBytes& WireBytes::raw(const std::vector<uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// The writer fills a buffer local to this call, and the payload is copied out before that buffer
// goes, so the result stands on its own.
std::vector<uint8_t> written(const std::function<void(PtpBuffer::Writer&)>& write) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    write(writer);
    const auto payload = buffer.payload();
    return {payload.begin(), payload.end()};
}

// The fields carry no tags or offsets on the wire: a reader finds each by its place alone, so the
// order of these calls is the format and must not change.
void writeDeviceInfo(const PtpDeviceInfo& info, PtpBuffer::Writer& writer) {
    writer.writeUint16(info.standardVersion);
    writer.writeUint32(info.vendorExtensionId);
    writer.writeUint16(info.vendorExtensionVersion);
    writer.writeString(info.vendorExtensionDesc.view());
    writer.writeUint16(info.functionalMode);
    writer.writeArrayUint16(info.operations);
    writer.writeArrayUint16(info.events);
    writer.writeArrayUint16(info.deviceProperties);
    writer.writeArrayUint16(info.captureFormats);
    writer.writeArrayUint16(info.imageFormats);
    writer.writeString(info.manufacturer.view());
    writer.writeString(info.model.view());
    writer.writeString(info.deviceVersion.view());
    writer.writeString(info.serialNumber.view());
}

// The widths matter as much as the order: the capacity and the free space take eight bytes each,
// the count of free images four.
void writeStorageInfo(const PtpStorageInfo& info, PtpBuffer::Writer& writer) {
    writer.writeUint16(info.storageType);
    writer.writeUint16(info.filesystemType);
    writer.writeUint16(info.accessCapability);
    writer.writeUint64(info.maxCapacity);
    writer.writeUint64(info.freeSpace);
    writer.writeUint32(info.freeImages);
    writer.writeString(info.description.view());
    writer.writeString(info.volumeLabel.view());
}

namespace {

// The flag is written as given, while the form's bytes follow from the alternative the variant
// holds; the two are not checked against each other. When it holds none of the three, the flag
// stands alone.
void writeForm(uint8_t formFlag, const PtpPropForm& form, PtpBuffer::Writer& writer) {
    writer.writeUint8(formFlag);
    if (const auto* range = std::get_if<PtpPropRange>(&form)) {
        ptpSerialiseValue(range->minimum, writer);
        ptpSerialiseValue(range->maximum, writer);
        ptpSerialiseValue(range->step, writer);
    } else if (const auto* enumeration = std::get_if<PtpPropEnumeration>(&form)) {
        // An enumeration is preceded by a 16-bit count, while a range has none, its three values
        // being fixed.
        writer.writeUint16(static_cast<uint16_t>(enumeration->values.size()));
        for (const PtpValue& value : enumeration->values)
            ptpSerialiseValue(value, writer);
    } else if (const auto* vendor = std::get_if<PtpPropVendorForm>(&form)) {
        // A vendor form goes out byte for byte without a length, so a test that wants one puts it
        // into the bytes.
        for (uint8_t byte : vendor->bytes)
            writer.writeUint8(byte);
    }
}

}  // namespace

// The data type goes before the values because it tells a reader how wide they are.
void writeDevicePropDesc(const PtpDevicePropDesc& desc, PtpBuffer::Writer& writer) {
    writer.writeUint16(desc.code);
    writer.writeUint16(desc.dataType);
    writer.writeUint8(desc.getSet);
    ptpSerialiseValue(desc.factoryDefault, writer);
    ptpSerialiseValue(desc.current, writer);
    writeForm(desc.formFlag, desc.form, writer);
}

// Unlike the device property's dataset, this has no current value: the group code follows the
// default, before the form.
void writeObjectPropDesc(const PtpObjectPropDesc& desc, PtpBuffer::Writer& writer) {
    writer.writeUint16(desc.code);
    writer.writeUint16(desc.dataType);
    writer.writeUint8(desc.getSet);
    ptpSerialiseValue(desc.factoryDefault, writer);
    writer.writeUint32(desc.groupCode);
    writeForm(desc.formFlag, desc.form, writer);
}

}  // namespace qz::test
