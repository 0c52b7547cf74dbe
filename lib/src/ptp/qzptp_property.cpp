// Readers of the property description datasets and of the object property list, and the list's
// writer. Counted lists are checked against the bytes left before anything is allocated, and a
// value that cannot be read fails the reader so that no partial record escapes.
#include "ptp/qzptp_property.h"

namespace qz {

namespace {

// Reads one value of the data type; a type that is not a value type fails the reader too, so the
// dataset around it is refused.
PtpValue readValue(uint16_t dataType, PtpBuffer::Reader& reader) {
    std::optional<PtpValue> value = ptpParseValue(dataType, reader);
    if (!value) {
        reader.fail();
        return PtpValue{};
    }
    return std::move(*value);
}

PtpPropForm readForm(uint8_t formFlag, uint16_t dataType, PtpBuffer::Reader& reader) {
    switch (formFlag) {
    case PtpFormFlag::NONE:
        return std::monostate{};
    case PtpFormFlag::RANGE: {
        PtpPropRange range;
        range.minimum = readValue(dataType, reader);
        range.maximum = readValue(dataType, reader);
        range.step = readValue(dataType, reader);
        return range;
    }
    case PtpFormFlag::ENUMERATION: {
        PtpPropEnumeration enumeration;
        const uint16_t count = reader.readUint16();
        if (!reader.ok() || reader.countOverruns(count, 1))
            return enumeration;
        enumeration.values.reserve(count);
        for (uint16_t i = 0; i < count && reader.ok(); ++i)
            enumeration.values.push_back(readValue(dataType, reader));
        return enumeration;
    }
    default:
        return PtpPropVendorForm{reader.readRaw(reader.remaining())};
    }
}

}  // namespace

std::optional<PtpDevicePropDesc> ptpParseDevicePropDesc(PtpBuffer::Reader& reader) {
    PtpDevicePropDesc desc;
    desc.code = reader.readUint16();
    desc.dataType = reader.readUint16();
    desc.getSet = reader.readUint8();
    desc.factoryDefault = readValue(desc.dataType, reader);
    desc.current = readValue(desc.dataType, reader);
    desc.formFlag = reader.readUint8();
    if (reader.ok())
        desc.form = readForm(desc.formFlag, desc.dataType, reader);
    if (!reader.ok())
        return std::nullopt;
    return desc;
}

std::optional<PtpObjectPropDesc> ptpParseObjectPropDesc(PtpBuffer::Reader& reader) {
    PtpObjectPropDesc desc;
    desc.code = reader.readUint16();
    desc.dataType = reader.readUint16();
    desc.getSet = reader.readUint8();
    desc.factoryDefault = readValue(desc.dataType, reader);
    desc.groupCode = reader.readUint32();
    desc.formFlag = reader.readUint8();
    if (reader.ok())
        desc.form = readForm(desc.formFlag, desc.dataType, reader);
    if (!reader.ok())
        return std::nullopt;
    return desc;
}

std::optional<PtpObjectPropList> ptpParseObjectPropList(PtpBuffer::Reader& reader) {
    // The smallest element is 8 bytes: handle, property code and data type.
    const uint32_t count = reader.readArrayCount(8);
    PtpObjectPropList list;
    list.elements.reserve(count);
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        PtpObjectPropElement element;
        element.objectHandle = reader.readUint32();
        element.propertyCode = reader.readUint16();
        element.dataType = reader.readUint16();
        if (reader.ok())
            element.value = readValue(element.dataType, reader);
        list.elements.push_back(std::move(element));
    }
    if (!reader.ok())
        return std::nullopt;
    return list;
}

bool ptpSerialiseObjectPropList(const PtpObjectPropList& list, PtpBuffer::Writer& writer) {
    writer.writeUint32(static_cast<uint32_t>(list.elements.size()));
    for (const PtpObjectPropElement& element : list.elements) {
        if (element.dataType != element.value.dataType || !ptpSerialisedSize(element.value))
            return false;
        writer.writeUint32(element.objectHandle);
        writer.writeUint16(element.propertyCode);
        writer.writeUint16(element.dataType);
        ptpSerialiseValue(element.value, writer);
    }
    return true;
}

}  // namespace qz
