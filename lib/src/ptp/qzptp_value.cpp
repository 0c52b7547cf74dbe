// Reading and writing typed PTP values. Each data type code maps to one shape (signedness, width,
// scalar or array, or text), and the shape alone decides the wire form and the held alternative.
#include "ptp/qzptp_value.h"

namespace qz {

namespace {

// Turns PTP values into bytes and back through shapeOf, which parsing, writing and sizing all
// consult first. Parsing fills the variant alternative that belongs to the shape, alternativeOf
// states the same pairing by index, and writing and sizing refuse a value that breaks it. A new
// shape therefore has to be added to the parser, alternativeOf, the serialiser and the size
// function together. No state is kept between calls.
enum class Kind : uint8_t { Signed, Unsigned, Int128, Uint128, Text };

struct Shape {
    Kind kind;
    bool array;
    size_t width;  // bytes per scalar or element; 0 for text
};

std::optional<Shape> shapeOf(uint16_t dataType) {
    if (dataType == PtpDataType::STR)
        return Shape{Kind::Text, false, 0};
    // An array code is its element's code plus 0x4000, so AUINT16 (0x4004) becomes base 4, UINT16.
    // A code outside the array range is kept as it is and has to pass the scalar range check
    // below.
    const bool array = dataType >= PtpDataType::AINT8 && dataType <= PtpDataType::AUINT128;
    const uint16_t base = array ? static_cast<uint16_t>(dataType - 0x4000) : dataType;
    if (base < PtpDataType::INT8 || base > PtpDataType::UINT128)
        return std::nullopt;
    // The 128-bit types leave before the parity rule because they are held as their own types, not
    // widened to 64 bits.
    if (base == PtpDataType::INT128)
        return Shape{Kind::Int128, array, 16};
    if (base == PtpDataType::UINT128)
        return Shape{Kind::Uint128, array, 16};
    // INT8, UINT8, INT16 ... UINT64: odd codes are signed, and each pair doubles the width.
    const Kind kind = (base % 2 == 1) ? Kind::Signed : Kind::Unsigned;
    // The integer division puts both codes of a pair on one power of two: INT32 (5) gives 1 << 2 =
    // 4 bytes, and UINT32 (6) gives 1 << (5 / 2) = 4 as well.
    return Shape{kind, array, size_t{1} << ((base - 1) / 2)};
}

// The index of the variant alternative a shape holds.
size_t alternativeOf(const Shape& shape) {
    // These numbers are positions in the variant of PtpValue, and the serialiser's std::get calls
    // use them too. Reordering the variant means changing all of them.
    switch (shape.kind) {
    case Kind::Signed: return shape.array ? 6 : 1;
    case Kind::Unsigned: return shape.array ? 7 : 2;
    case Kind::Int128: return shape.array ? 8 : 3;
    case Kind::Uint128: return shape.array ? 9 : 4;
    case Kind::Text: return 5;
    }
    // Index 0 is the empty alternative, which no shape holds.
    return 0;
}

int64_t readSigned(PtpBuffer::Reader& reader, size_t width) {
    switch (width) {
    case 1: return reader.readInt8();
    case 2: return reader.readInt16();
    case 4: return reader.readInt32();
    default: return reader.readInt64();
    }
}

uint64_t readUnsigned(PtpBuffer::Reader& reader, size_t width) {
    switch (width) {
    case 1: return reader.readUint8();
    case 2: return reader.readUint16();
    case 4: return reader.readUint32();
    default: return reader.readUint64();
    }
}

// Writes the low `width` bytes of the two's-complement bits.
void writeBits(PtpBuffer::Writer& writer, size_t width, uint64_t bits) {
    switch (width) {
    case 1: writer.writeUint8(static_cast<uint8_t>(bits)); break;
    case 2: writer.writeUint16(static_cast<uint16_t>(bits)); break;
    case 4: writer.writeUint32(static_cast<uint32_t>(bits)); break;
    default: writer.writeUint64(bits); break;
    }
}

// One element, or a PTP array of them whose count is checked against the bytes left.
template <typename T, typename ReadOne>
void readOneOrMany(PtpValue& result, const Shape& shape, PtpBuffer::Reader& reader, ReadOne readOne) {
    if (!shape.array) {
        result.value = readOne();
        return;
    }
    // The count is checked before the reserve, so a corrupt count cannot ask for memory far beyond
    // what the data could fill.
    const uint32_t count = reader.readArrayCount(shape.width);
    std::vector<T> values;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(readOne());
    result.value = std::move(values);
}

template <typename T, typename WriteOne>
void writeElements(PtpBuffer::Writer& writer, const std::vector<T>& values, WriteOne writeOne) {
    // An empty array still writes its count, four zero bytes.
    writer.writeUint32(static_cast<uint32_t>(values.size()));
    for (const T& value : values)
        writeOne(value);
}

}  // namespace

std::optional<PtpValue> ptpParseValue(uint16_t dataType, PtpBuffer::Reader& reader) {
    const std::optional<Shape> shape = shapeOf(dataType);
    if (!shape)
        return std::nullopt;
    PtpValue result;
    result.dataType = dataType;
    const size_t width = shape->width;
    switch (shape->kind) {
    case Kind::Signed:
        readOneOrMany<int64_t>(result, *shape, reader, [&] { return readSigned(reader, width); });
        break;
    case Kind::Unsigned:
        readOneOrMany<uint64_t>(result, *shape, reader, [&] { return readUnsigned(reader, width); });
        break;
    case Kind::Int128:
        readOneOrMany<PtpInt128>(result, *shape, reader, [&] { return reader.readInt128(); });
        break;
    case Kind::Uint128:
        readOneOrMany<PtpUint128>(result, *shape, reader, [&] { return reader.readUint128(); });
        break;
    case Kind::Text:
        result.value = reader.readString();
        break;
    }
    // Reads are not checked one by one; a short read anywhere above shows up here, and the partly
    // filled result is thrown away.
    if (!reader.ok())
        return std::nullopt;
    return result;
}

bool ptpSerialiseValue(const PtpValue& value, PtpBuffer::Writer& writer) {
    const std::optional<Shape> shape = shapeOf(value.dataType);
    // Tested before the first write, which is what leaves the writer untouched on refusal. It also
    // ensures that the std::get calls below match the held alternative.
    if (!shape || value.value.index() != alternativeOf(*shape))
        return false;
    const size_t width = shape->width;
    // The conversion to unsigned keeps the two's-complement bits, so -2 as INT16 goes out as
    // 0xFFFE.
    const auto writeSigned = [&](int64_t v) { writeBits(writer, width, static_cast<uint64_t>(v)); };
    const auto writeUnsigned = [&](uint64_t v) { writeBits(writer, width, v); };
    const auto writeInt128 = [&](const PtpInt128& v) { writer.writeInt128(v); };
    const auto writeUint128 = [&](const PtpUint128& v) { writer.writeUint128(v); };
    switch (value.value.index()) {
    case 1: writeSigned(std::get<1>(value.value)); break;
    case 2: writeUnsigned(std::get<2>(value.value)); break;
    case 3: writeInt128(std::get<3>(value.value)); break;
    case 4: writeUint128(std::get<4>(value.value)); break;
    case 5: writer.writeString(std::get<5>(value.value).view()); break;
    case 6: writeElements(writer, std::get<6>(value.value), writeSigned); break;
    case 7: writeElements(writer, std::get<7>(value.value), writeUnsigned); break;
    case 8: writeElements(writer, std::get<8>(value.value), writeInt128); break;
    case 9: writeElements(writer, std::get<9>(value.value), writeUint128); break;
    default: return false;
    }
    return true;
}

std::optional<uint64_t> ptpSerialisedSize(const PtpValue& value) {
    const std::optional<Shape> shape = shapeOf(value.dataType);
    if (!shape || value.value.index() != alternativeOf(*shape))
        return std::nullopt;
    if (shape->kind == Kind::Text) {
        const String& text = std::get<String>(value.value);
        // An empty text is a lone count byte with no terminator. Any other text pays for both: two
        // units take 1 + 4 + 2 = 7 bytes.
        if (text.empty())
            return 1;
        // Count byte, the units kept, the terminator: exactly what writeString writes.
        return 1 + 2 * ptpStringUnits(text.view()).units.size() + 2;
    }
    if (!shape->array)
        return shape->width;
    size_t count = 0;
    switch (value.value.index()) {
    case 6: count = std::get<6>(value.value).size(); break;
    case 7: count = std::get<7>(value.value).size(); break;
    case 8: count = std::get<8>(value.value).size(); break;
    case 9: count = std::get<9>(value.value).size(); break;
    }
    // The 4 is the count field. Three AUINT16 elements take 4 + 3 * 2 = 10 bytes.
    return 4 + count * shape->width;
}

}  // namespace qz
