// Hostile camera data: truncated datasets, counts that cannot fit, strings without a terminator or
// with odd byte counts and lone surrogates never read out of bounds and never yield a partial
// record. A seeded sweep feeds every parser truncated, mutated and random bytes.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_datetime.h"
#include "ptp/qzptp_property.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::WireBytes;
using Payload = std::vector<uint8_t>;

// Parses one dataset from the bytes; true when a record came back. Every parser must leave its
// reader failed whenever it gives no record, and never run past the bytes it was given.
using Parser = std::function<bool(PtpBuffer::Reader&)>;

// The name serves as the label in failure messages and as the key by which the malformed cases
// look up their parser.
struct NamedParser {
    const char* name;
    Parser parse;
};

// The order matters: validSamples() pairs its datasets with the first seven entries by index, so a
// new parser belongs at the end. The three value parsers have no valid sample and meet hostile
// bytes in the malformed cases and the random sweep.
std::vector<NamedParser> everyParser() {
    return {
        {"container", [](PtpBuffer::Reader& r) { return ptpParseContainer(r).has_value(); }},
        {"DeviceInfo", [](PtpBuffer::Reader& r) { return ptpParseDeviceInfo(r).has_value(); }},
        {"ObjectInfo", [](PtpBuffer::Reader& r) { return ptpParseObjectInfo(r).has_value(); }},
        {"StorageInfo", [](PtpBuffer::Reader& r) { return ptpParseStorageInfo(r).has_value(); }},
        {"DevicePropDesc", [](PtpBuffer::Reader& r) { return ptpParseDevicePropDesc(r).has_value(); }},
        {"ObjectPropDesc", [](PtpBuffer::Reader& r) { return ptpParseObjectPropDesc(r).has_value(); }},
        {"ObjectPropList", [](PtpBuffer::Reader& r) { return ptpParseObjectPropList(r).has_value(); }},
        {"STR value", [](PtpBuffer::Reader& r) { return ptpParseValue(PtpDataType::STR, r).has_value(); }},
        {"AUINT64 value", [](PtpBuffer::Reader& r) { return ptpParseValue(PtpDataType::AUINT64, r).has_value(); }},
        {"AINT128 value", [](PtpBuffer::Reader& r) { return ptpParseValue(PtpDataType::AINT128, r).has_value(); }},
    };
}

// Runs the parser over a private copy, so a read past the end lands outside the copy's bytes
// (and under AddressSanitizer, outside its allocation).
bool parseCopy(const Parser& parse, const Payload& bytes, size_t* consumed = nullptr) {
    const Payload copy = bytes;
    PtpBuffer::Reader reader(copy);
    const bool parsed = parse(reader);
    // The position may equal the size, when all bytes were read, but never pass it.
    EXPECT_LE(reader.pos(), copy.size());
    // A refusal must also show on the reader, so code that checks only ok() notices it. The
    // reverse is not demanded: a parsed record says nothing here about ok().
    if (!parsed) {
        EXPECT_FALSE(reader.ok());
    }
    // Filled in after a refusal as well, so it means a full read only together with a true result.
    if (consumed)
        *consumed = reader.pos();
    return parsed;
}

struct HostileCase {
    const char* name;
    Parser parse;
    Payload bytes;
};

TEST(PtpHostileInput, MalformedDatasetsGiveNoRecord) {
    test::LogCapture log;  // overrun warnings stay out of the test output
    // Stops just before the operation count: version, vendor extension id, extension version, an
    // empty description and the functional mode. Being a lambda, it hands each case a fresh
    // builder to append to.
    const auto deviceInfoUpToArrays = [] { return WireBytes().u16(100).u32(6).u16(100).str(u"").u16(0); };
    // The 52 zero bytes are the fixed fields, so whatever a case appends is read as the file name.
    const auto objectInfoUpToStrings = [] { return WireBytes().raw(Payload(52, 0)); };
    // Property code, data type and the get/set byte open device and object property descriptions
    // alike, so both kinds of case start from here.
    const auto descHead = [](uint16_t type) { return WireBytes().u16(0x5001).u16(type).u8(1); };
    const std::vector<NamedParser> parsers = everyParser();
    // Looks a parser up by its name in everyParser(), so the table below does not depend on that
    // list's order.
    const auto parser = [&](const char* name) {
        for (const NamedParser& p : parsers)
            if (std::string(p.name) == name)
                return p.parse;
        // A misspelt name is reported here by its text. The empty Parser returned next throws
        // std::bad_function_call once it is called.
        ADD_FAILURE() << name;
        return Parser();
    };
    // Several counts are chosen to defeat a careless size check. 0x40000000 elements of 4 bytes
    // make 2^32, which wraps to 0 in 32 bits, and so do 0x20000000 list elements at 8 bytes of
    // handle, code and type each. Two 128-bit elements need 32 bytes where 16 came, which would
    // pass if elements were taken as 8 bytes. The container claims 4096 bytes and has 12.
    const std::vector<HostileCase> cases = {
        {"empty DeviceInfo", parser("DeviceInfo"), {}},
        {"operation count beyond the bytes", parser("DeviceInfo"), deviceInfoUpToArrays().u32(0xFFFFFFFF).u16(1)},
        {"operation count one too many", parser("DeviceInfo"), deviceInfoUpToArrays().u32(3).u16(1).u16(2).u16(3)},
        {"operation count of odd bytes", parser("DeviceInfo"), deviceInfoUpToArrays().u32(2).u16(1).u8(2)},
        {"DeviceInfo ending before the serial number", parser("DeviceInfo"),
         deviceInfoUpToArrays().u32(0).u32(0).u32(0).u32(0).u32(0).str(u"Canon").str(u"EOS").str(u"1")},
        {"file name without its terminator", parser("ObjectInfo"), objectInfoUpToStrings().units(4, {'A', 'B', 'C'})},
        {"file name with an odd byte count", parser("ObjectInfo"), objectInfoUpToStrings().units(2, {'A'}).u8(0)},
        {"file name count with nothing after it", parser("ObjectInfo"), objectInfoUpToStrings().u8(255)},
        {"ObjectInfo cut inside its fixed fields", parser("ObjectInfo"), WireBytes().raw(Payload(51, 0))},
        {"StorageInfo cut inside the free space", parser("StorageInfo"), WireBytes().raw(Payload(20, 0))},
        {"StorageInfo label without terminator", parser("StorageInfo"),
         WireBytes().raw(Payload(26, 0)).str(u"SD").units(3, {'L', 0xD800})},
        {"enumeration count beyond the bytes", parser("DevicePropDesc"),
         descHead(PtpDataType::UINT16).u16(1).u16(2).u8(2).u16(0xFFFF).u16(1)},
        {"enumeration of strings cut short", parser("DevicePropDesc"),
         descHead(PtpDataType::STR).u8(0).u8(0).u8(2).u16(2).str(u"a").units(2, {'b'})},
        {"range without its step", parser("DevicePropDesc"),
         descHead(PtpDataType::UINT32).u32(1).u32(2).u8(1).u32(0).u32(9)},
        {"array value whose count overruns", parser("DevicePropDesc"),
         descHead(PtpDataType::AUINT32).u32(0x40000000).u32(1)},
        {"unknown data type", parser("DevicePropDesc"), descHead(0x000B).u32(0).u32(0).u8(0)},
        {"UNDEF data type", parser("ObjectPropDesc"), descHead(0x0000).u32(0).u8(0)},
        {"ObjectPropDesc without its group code", parser("ObjectPropDesc"), descHead(PtpDataType::UINT8).u8(0).u16(0)},
        {"property list count beyond the bytes", parser("ObjectPropList"),
         WireBytes().u32(0x20000000).raw(Payload(16, 0))},
        {"property list element without a value", parser("ObjectPropList"),
         WireBytes().u32(1).u32(7).u16(0xDC02).u16(PtpDataType::UINT16)},
        {"property list element of unknown type", parser("ObjectPropList"),
         WireBytes().u32(1).u32(7).u16(0xDC02).u16(0x7777).u32(0)},
        {"string value with a lone count byte", parser("STR value"), WireBytes().u8(1)},
        {"string value cut inside a unit", parser("STR value"), WireBytes().u8(2).u16('x').u8(0)},
        {"64-bit array cut inside an element", parser("AUINT64 value"), WireBytes().u32(2).u64(1).u32(0)},
        {"128-bit array whose count only fits 8-byte elements", parser("AINT128 value"),
         WireBytes().u32(2).raw(Payload(16, 0))},
        {"container claiming more than it has", parser("container"), WireBytes().u32(4096).u16(2).u16(0).u32(0)},
    };
    for (const HostileCase& c : cases)
        EXPECT_FALSE(parseCopy(c.parse, c.bytes)) << c.name;
}

TEST(PtpHostileInput, LoneSurrogatesInDatasetsReadAsReplacementCharacters) {
    // The 26 zero bytes are the fixed fields; the two strings after them are the description and
    // the label. Each count includes the closing zero unit.
    const Payload bytes = WireBytes()
                              .raw(Payload(26, 0))
                              .units(4, {0xDBFF, 'x', 0xDC00, 0})
                              .units(3, {0xD83D, 0xDCF7, 0});
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpStorageInfo> info = ptpParseStorageInfo(reader);
    ASSERT_TRUE(info);
    // 0xDBFF is a high surrogate followed by a plain letter and 0xDC00 a low one with no partner,
    // so each becomes U+FFFD while the x between them survives.
    EXPECT_EQ(info->description, "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD");
    // A proper pair must still be joined: 0x10000 + (0x3D << 10) + 0xF7 = 0x1F4F7, which is these
    // four bytes in UTF-8.
    EXPECT_EQ(info->volumeLabel, "\xF0\x9F\x93\xB7");
}

// Valid encodings of every dataset, for the truncation and mutation sweeps.
std::vector<std::pair<NamedParser, Payload>> validSamples() {
    PtpDeviceInfo deviceInfo;
    deviceInfo.operations = {0x1001, 0x1002};
    deviceInfo.manufacturer = "Nikon";
    deviceInfo.model = "Z 8";
    PtpObjectInfo objectInfo;
    objectInfo.filename = "DSC_0001.NEF";
    objectInfo.captureDate = "20240315T103000";
    PtpStorageInfo storageInfo;
    storageInfo.description = "CFexpress";
    const PtpValue strings{String("a"), PtpDataType::STR};
    PtpDevicePropDesc enumDesc{0x5003, PtpDataType::STR, 1, strings, strings, PtpFormFlag::ENUMERATION,
                               PtpPropEnumeration{{strings, strings}}};
    // The values are held as 64-bit numbers whatever the element type; the tag beside them,
    // AUINT16, says how they go on the wire.
    const PtpValue arrays{std::vector<uint64_t>{1, 2}, PtpDataType::AUINT16};
    // The default, minimum, maximum and step are all arrays, so the sweeps reach counts nested
    // inside a range form.
    PtpObjectPropDesc rangeDesc{0xDC87, PtpDataType::AUINT16, 0, arrays, 1, PtpFormFlag::RANGE,
                                PtpPropRange{arrays, arrays, arrays}};
    PtpObjectPropList list;
    list.elements.push_back({7, 0xDC07, PtpDataType::STR, {String("IMG.JPG"), PtpDataType::STR}});
    list.elements.push_back({7, 0xDC04, PtpDataType::AINT128, {std::vector<PtpInt128>{{1, -1}}, PtpDataType::AINT128}});
    PtpContainer container;
    container.type = PtpContainerType::RESPONSE;
    container.code = 0x2001;
    // Three parameters make the container 24 bytes long, 12 of header and 12 of parameters. A cut
    // to 12, 16 or 20 bytes would look like a container with fewer parameters, were it not for the
    // length field that still says 24.
    container.paramCount = 3;
    PtpBuffer containerBuffer;
    ptpSerialiseContainer(container, containerBuffer);

    // The indexes below follow the order in everyParser(); a mismatch shows up in the truncation
    // test, which first parses each sample whole.
    const std::vector<NamedParser> parsers = everyParser();
    return {
        {parsers[0], Payload(containerBuffer.payload().begin(), containerBuffer.payload().end())},
        {parsers[1], test::written([&](PtpBuffer::Writer& w) { test::writeDeviceInfo(deviceInfo, w); })},
        {parsers[2], test::written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectInfo(objectInfo, w); })},
        {parsers[3], test::written([&](PtpBuffer::Writer& w) { test::writeStorageInfo(storageInfo, w); })},
        {parsers[4], test::written([&](PtpBuffer::Writer& w) { test::writeDevicePropDesc(enumDesc, w); })},
        {parsers[5], test::written([&](PtpBuffer::Writer& w) { test::writeObjectPropDesc(rangeDesc, w); })},
        {parsers[6], test::written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectPropList(list, w); })},
    };
}

TEST(PtpHostileInput, EveryTruncationOfAValidDatasetIsRefused) {
    test::LogCapture log;
    for (const auto& [parser, bytes] : validSamples()) {
        size_t consumed = 0;
        ASSERT_TRUE(parseCopy(parser.parse, bytes, &consumed)) << parser.name;
        // The sample must be used up to its last byte. With an unread tail, a cut inside that tail
        // would still parse and the refusals below would prove nothing.
        ASSERT_EQ(consumed, bytes.size()) << parser.name;
        // Runs from the empty payload to one byte short; the full length was checked just above.
        for (size_t length = 0; length < bytes.size(); ++length) {
            const Payload cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_FALSE(parseCopy(parser.parse, cut)) << parser.name << " cut to " << length;
        }
    }
}

TEST(PtpHostileInput, MutatedAndRandomBytesNeverReadOutOfBounds) {
    test::LogCapture log;
    // The seed is fixed and the standard defines this generator's output, so a failing round can
    // be repeated.
    std::mt19937 random(20240315);
    const std::vector<NamedParser> parsers = everyParser();
    const auto samples = validSamples();
    for (int round = 0; round < 3000; ++round) {
        Payload bytes;
        // Even rounds damage a valid dataset, odd rounds make up bytes, 1500 of each.
        if (round % 2 == 0) {
            // A valid dataset with a few bytes changed: counts and lengths turn hostile.
            bytes = samples[random() % samples.size()].second;
            // Changes one to four bytes of this round's copy, so damage does not pile up in the
            // samples. The empty check keeps the modulo below from dividing by zero.
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0 && !bytes.empty(); --flips)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        } else {
            // Lengths run from 0 to 95, so the empty payload is covered too.
            bytes.resize(random() % 96);
            // About a quarter of the bytes are 0xFF and the rest lie between 0 and 7. Small values
            // pass as short counts and known types, which lets a parser get further in before a
            // huge count meets it.
            for (uint8_t& byte : bytes)
                byte = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random() % 8);
        }
        // Each parser gets the bytes, also those that began as another dataset. The result is
        // ignored, since a changed dataset may still be valid; the checks are the ones inside
        // parseCopy().
        for (const NamedParser& parser : parsers)
            parseCopy(parser.parse, bytes);
        // The view carries its length and has no terminator behind it, so the decoder has to stop
        // by the size alone.
        ptpDecodeDateTime(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
}

}  // namespace
}  // namespace qz
