// PTP containers and datasets: bytes laid out by hand from the standard's layouts read into the
// expected records, and every dataset written then read gives the same record.
#include <gtest/gtest.h>

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_property.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::WireBytes;

// The number is held as uint64_t whatever its width on the wire; the type tag beside it is what
// makes it a two-byte value. Both take part in comparisons, so the same number under another tag
// is not equal.
PtpValue u16Value(uint64_t v) { return PtpValue{v, PtpDataType::UINT16}; }

// ---- containers

struct ContainerCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> paramCount;  // no value: the container does not parse
    // Where the reader must stand after the call, also when parsing fails. It shows how much was
    // consumed before the container was refused.
    size_t posAfter;
};

// The header takes twelve bytes: length 4, type 2, code 2, transaction 4. What the length claims
// beyond that, divided by four, is the parameter count, capped at five and applied only to types
// that carry parameters.
TEST(PtpContainer, ParametersFollowTheLengthAndOnlyCommandsResponsesAndEventsHaveThem) {
    // Code and transaction are the same in each case, so the loop below can check them against
    // fixed values.
    const auto header = [](uint32_t length, uint16_t type) {
        return WireBytes().u32(length).u16(type).u16(0x2001).u32(7);
    };
    // Length 20 leaves room for (20 - 12) / 4 = 2 parameters and ends at 20. Length 40 has room
    // for seven, but five are taken, ending at 12 + 20 = 32. A data container stops at 12, leaving
    // its payload to the caller. A bad length is refused once its own four bytes are read, hence
    // 4. With nine bytes in all, nothing is read, hence 0.
    const std::vector<ContainerCase> cases = {
        {"response with two parameters", header(20, 3).u32(1).u32(2), 2, 20},
        {"data container", header(500, 2).raw(std::vector<uint8_t>(488, 0)), 0, 12},
        {"seven parameters' room, five taken", header(40, 3).raw(std::vector<uint8_t>(28, 1)), 5, 32},
        {"event with one parameter", header(16, 4).u32(9), 1, 16},
        {"unknown type", header(16, 9).u32(9), 0, 12},
        {"length beyond the bytes", header(40, 3).raw(std::vector<uint8_t>(8, 0)), std::nullopt, 4},
        {"length below the header", header(8, 3).u32(0), std::nullopt, 4},
        {"fewer than twelve bytes", WireBytes().u32(11).u16(3).u16(1).u8(0), std::nullopt, 0},
    };
    for (const ContainerCase& c : cases) {
        PtpBuffer::Reader reader(c.bytes);
        const std::optional<PtpContainer> container = ptpParseContainer(reader);
        EXPECT_EQ(container.has_value(), c.paramCount.has_value()) << c.name;
        EXPECT_EQ(reader.pos(), c.posAfter) << c.name;
        // Both sides are tested because the expectation above does not stop the loop. A wrong
        // outcome is reported there without an empty optional being dereferenced here.
        if (container && c.paramCount) {
            EXPECT_EQ(container->paramCount, *c.paramCount) << c.name;
            EXPECT_EQ(container->code, 0x2001) << c.name;
            EXPECT_EQ(container->transactionId, 7u) << c.name;
        }
    }
}

TEST(PtpContainer, WrittenContainerReadsBack) {
    PtpContainer container;
    container.type = PtpContainerType::COMMAND;
    container.code = 0x1002;
    container.transactionId = 0;
    // The array has five slots and paramCount says how many go on the wire. The unused ones stay
    // zero because a parsed container is expected to have zeros there too.
    container.params = {1, 2, 3, 0, 0};
    container.paramCount = 3;
    PtpBuffer buffer;
    PtpBuffer::Writer(buffer).writeUint32(0xFFFFFFFF);  // serialising starts afresh
    ptpSerialiseContainer(container, buffer);
    // The length is worked out by the writer, since the container above never had one set: 12 + 3
    // * 4 = 24.
    const std::vector<uint8_t> expected = WireBytes().u32(24).u16(1).u16(0x1002).u32(0).u32(1).u32(2).u32(3);
    EXPECT_EQ(std::vector<uint8_t>(buffer.payload().begin(), buffer.payload().end()), expected);
    PtpBuffer::Reader reader(buffer);
    // Parsing fills in the length found on the wire, so it has to be set here before the two
    // containers can compare equal.
    container.length = 24;
    EXPECT_EQ(ptpParseContainer(reader), container);

    container.paramCount = 9;  // never more than five on the wire
    ptpSerialiseContainer(container, buffer);
    // 12 + 5 * 4 = 32; nine parameters would have made 48.
    EXPECT_EQ(buffer.payload().size(), 32u);
}

// ---- DeviceInfo

PtpDeviceInfo sampleDeviceInfo() {
    PtpDeviceInfo info;
    info.standardVersion = 100;
    info.vendorExtensionId = 0x0B;
    info.vendorExtensionVersion = 200;
    info.vendorExtensionDesc = "microsoft.com: 1.0;";
    info.functionalMode = 0;
    info.operations = {0x1001, 0x1002, 0x100E, 0x9801};
    info.events = {0x4002};
    info.deviceProperties = {0x5001, 0x500F};
    // An empty list between filled ones. It is written as a bare zero count, so the image formats
    // must be picked up directly after it.
    info.captureFormats = {};
    info.imageFormats = {0x3801, 0xB103};
    info.manufacturer = "Canon Inc.";
    info.model = "Canon EOS R5";
    info.deviceVersion = "1-1.8.1";
    info.serialNumber = "012345678901";
    return info;
}

TEST(PtpDeviceInfo, ReadsTheStandardLayout) {
    // Laid out by hand so that the parser is checked against the standard and not against the
    // test's own writer. Lists start with a 32-bit count. Strings start with a count byte and hold
    // UTF-16 units, and an empty string is that one byte, zero.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u16(100)
                                           .u32(6)
                                           .u16(110)
                                           .str(u"microsoft.com: 1.0")
                                           .u16(0)
                                           .u32(2).u16(0x1001).u16(0x1002)
                                           .u32(1).u16(0x4002)
                                           .u32(1).u16(0x5001)
                                           .u32(0)
                                           .u32(1).u16(0x3801)
                                           .str(u"Nikon Corporation")
                                           .str(u"Z 6\u2161")
                                           .str(u"V1.00")
                                           .str(u"");
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpDeviceInfo> info = ptpParseDeviceInfo(reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->standardVersion, 100);
    EXPECT_EQ(info->vendorExtensionId, 6u);
    EXPECT_EQ(info->vendorExtensionVersion, 110);
    EXPECT_EQ(info->vendorExtensionDesc, "microsoft.com: 1.0");
    EXPECT_EQ(info->operations, (std::vector<uint16_t>{0x1001, 0x1002}));
    EXPECT_EQ(info->events, (std::vector<uint16_t>{0x4002}));
    EXPECT_EQ(info->deviceProperties, (std::vector<uint16_t>{0x5001}));
    EXPECT_TRUE(info->captureFormats.empty());
    EXPECT_EQ(info->imageFormats, (std::vector<uint16_t>{0x3801}));
    EXPECT_EQ(info->manufacturer, "Nikon Corporation");
    // Strings are turned into UTF-8: the single UTF-16 unit 0x2161 becomes the three bytes E2 85
    // A1.
    EXPECT_EQ(info->model, "Z 6\xE2\x85\xA1");
    EXPECT_EQ(info->deviceVersion, "V1.00");
    EXPECT_TRUE(info->serialNumber.empty());
    // Nothing may be left over, which also shows that the empty serial number's count byte was
    // consumed.
    EXPECT_EQ(reader.remaining(), 0u);
}

// A round trip alone would miss a mistake shared by writer and parser, such as two fields swapped
// in both. The hand-laid test above covers that; this one covers values it leaves out, such as a
// non-empty serial number.
TEST(PtpDeviceInfo, RoundTrips) {
    const PtpDeviceInfo info = sampleDeviceInfo();
    const std::vector<uint8_t> bytes = test::written([&](PtpBuffer::Writer& w) { test::writeDeviceInfo(info, w); });
    PtpBuffer::Reader reader(bytes);
    EXPECT_EQ(ptpParseDeviceInfo(reader), info);
}

// ---- ObjectInfo

PtpObjectInfo sampleObjectInfo() {
    PtpObjectInfo info;
    info.storageId = 0x00010001;
    info.objectFormat = 0x3801;
    info.protectionStatus = 0;
    info.compressedSize = 8123456;
    info.thumbFormat = 0x3808;
    info.thumbCompressedSize = 12000;
    info.thumbWidth = 160;
    info.thumbHeight = 120;
    info.imageWidth = 6000;
    info.imageHeight = 4000;
    info.imageBitDepth = 24;
    info.parentObject = 0x90000001;
    info.associationType = 0;
    info.associationDesc = 0;
    info.sequenceNumber = 17;
    info.filename = "IMG_0001.JPG";
    info.captureDate = "20240315T103000";
    // Dates are carried as plain text. The fraction of a second must come back exactly as it was
    // given.
    info.modificationDate = "20240315T103001.5";
    info.keywords = "";
    return info;
}

TEST(PtpObjectInfo, ReadsTheStandardLayoutAtItsFixedOffsets) {
    // Fields are packed without padding, so a 32-bit field may start at an offset such as 14. The
    // numeric part is 52 bytes long, and the four strings after it have no fixed offsets because
    // each one's length moves the next.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u32(0x00010001)  // 0 StorageID
                                           .u16(0x3801)      // 4 ObjectFormat
                                           .u16(1)           // 6 ProtectionStatus
                                           .u32(8123456)     // 8 ObjectCompressedSize
                                           .u16(0x3808)      // 12 ThumbFormat
                                           .u32(12000)       // 14 ThumbCompressedSize
                                           .u32(160)         // 18 ThumbPixWidth
                                           .u32(120)         // 22 ThumbPixHeight
                                           .u32(6000)        // 26 ImagePixWidth
                                           .u32(4000)        // 30 ImagePixHeight
                                           .u32(24)          // 34 ImageBitDepth
                                           .u32(0x90000001)  // 38 ParentObject
                                           .u16(0x0001)      // 42 AssociationType
                                           .u32(2)           // 44 AssociationDesc
                                           .u32(17)          // 48 SequenceNumber
                                           .str(u"IMG_0001.JPG")
                                           .str(u"20240315T103000")
                                           .str(u"")
                                           .str(u"tag");
    // Checks the hand-made bytes before the parser sees them: a field of the wrong width above
    // would shift this position. The count is 13 because the twelve characters are followed by a
    // terminating zero that is counted too.
    ASSERT_EQ(bytes[52], 13);  // the file name's count byte
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpObjectInfo> info = ptpParseObjectInfo(reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->storageId, 0x00010001u);
    EXPECT_EQ(info->objectFormat, 0x3801);
    EXPECT_EQ(info->protectionStatus, 1);
    EXPECT_EQ(info->compressedSize, 8123456u);
    EXPECT_EQ(info->thumbFormat, 0x3808);
    EXPECT_EQ(info->thumbCompressedSize, 12000u);
    EXPECT_EQ(info->thumbWidth, 160u);
    EXPECT_EQ(info->thumbHeight, 120u);
    EXPECT_EQ(info->imageWidth, 6000u);
    EXPECT_EQ(info->imageHeight, 4000u);
    EXPECT_EQ(info->imageBitDepth, 24u);
    EXPECT_EQ(info->parentObject, 0x90000001u);
    EXPECT_EQ(info->associationType, 1);
    EXPECT_EQ(info->associationDesc, 2u);
    EXPECT_EQ(info->sequenceNumber, 17u);
    EXPECT_EQ(info->filename, "IMG_0001.JPG");
    EXPECT_EQ(info->captureDate, "20240315T103000");
    // The empty string lies between two filled ones, so reading the keywords correctly depends on
    // exactly one byte being taken for it.
    EXPECT_TRUE(info->modificationDate.empty());
    EXPECT_EQ(info->keywords, "tag");
}

TEST(PtpObjectInfo, RoundTrips) {
    const PtpObjectInfo info = sampleObjectInfo();
    // The writer here is the library's own, unlike the DeviceInfo round trip, whose writer comes
    // from the test support. This test therefore guards both directions of library code.
    const std::vector<uint8_t> bytes = test::written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectInfo(info, w); });
    PtpBuffer::Reader reader(bytes);
    EXPECT_EQ(ptpParseObjectInfo(reader), info);
    EXPECT_EQ(reader.remaining(), 0u);
}

// ---- StorageInfo

TEST(PtpStorageInfo, ReadsTheStandardLayoutAndRoundTrips) {
    // The two capacities are 64 bits wide and the values need it: 128000000000 is far above
    // 4294967295, so a 32-bit read would cut it short and shift what follows.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u16(0x0004)                // 0 StorageType: removable RAM
                                           .u16(0x0002)                // 2 FilesystemType: DCF
                                           .u16(0x0000)                // 4 AccessCapability
                                           .u64(128000000000)          // 6 MaxCapacity
                                           .u64(64000000000)           // 14 FreeSpaceInBytes
                                           .u32(0xFFFFFFFF)            // 22 FreeSpaceInImages
                                           .str(u"SD1")                // 26 StorageDescription
                                           .str(u"EOS_DIGITAL");       // VolumeLabel
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpStorageInfo> info = ptpParseStorageInfo(reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->storageType, 4);
    EXPECT_EQ(info->filesystemType, 2);
    EXPECT_EQ(info->maxCapacity, 128000000000u);
    EXPECT_EQ(info->freeSpace, 64000000000u);
    EXPECT_EQ(info->freeImages, 0xFFFFFFFFu);
    EXPECT_EQ(info->description, "SD1");
    EXPECT_EQ(info->volumeLabel, "EOS_DIGITAL");

    // Writing the parsed record must reproduce the hand-made bytes exactly. That ties the test's
    // writer to the standard layout as well, so the second parse is not merely the writer and
    // parser agreeing with each other.
    const std::vector<uint8_t> rewritten =
        test::written([&](PtpBuffer::Writer& w) { test::writeStorageInfo(*info, w); });
    EXPECT_EQ(rewritten, bytes);
    PtpBuffer::Reader again(rewritten);
    EXPECT_EQ(ptpParseStorageInfo(again), info);
}

// ---- DevicePropDesc

TEST(PtpDevicePropDesc, ReadsTheRangeForm) {
    // The order is code, data type, get/set, factory default, current value, form flag, form. The
    // data type sets the width of the values after it, including those in the form. Flag 1 brings
    // minimum, maximum and step, here 140, 2200 and 10.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u16(0x5007)  // F-number
                                           .u16(PtpDataType::UINT16)
                                           .u8(1)
                                           .u16(280)
                                           .u16(560)
                                           .u8(1)
                                           .u16(140)
                                           .u16(2200)
                                           .u16(10);
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpDevicePropDesc> desc = ptpParseDevicePropDesc(reader);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->code, 0x5007);
    EXPECT_EQ(desc->dataType, PtpDataType::UINT16);
    EXPECT_EQ(desc->getSet, 1);
    // The default comes before the current value on the wire. They differ here, 280 and 560, so
    // that swapping them would fail.
    EXPECT_EQ(desc->factoryDefault, u16Value(280));
    EXPECT_EQ(desc->current, u16Value(560));
    EXPECT_EQ(desc->formFlag, PtpFormFlag::RANGE);
    EXPECT_EQ(desc->form, PtpPropForm(PtpPropRange{u16Value(140), u16Value(2200), u16Value(10)}));
}

TEST(PtpDevicePropDesc, ReadsTheEnumerationFormWithItsSixteenBitCount) {
    // The count before the values is 16 bits, not the 32 used for arrays. Read as 32 bits it would
    // swallow the first two bytes of the first string.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u16(0x5003)  // image size
                                           .u16(PtpDataType::STR)
                                           .u8(0)
                                           .str(u"6000x4000")
                                           .str(u"3000x2000")
                                           .u8(2)
                                           .u16(2)
                                           .str(u"6000x4000")
                                           .str(u"3000x2000");
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpDevicePropDesc> desc = ptpParseDevicePropDesc(reader);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->current, (PtpValue{String("3000x2000"), PtpDataType::STR}));
    // std::get throws when the form holds another alternative, so a wrong form fails the test here
    // and is not read as an enumeration.
    const auto& enumeration = std::get<PtpPropEnumeration>(desc->form);
    ASSERT_EQ(enumeration.values.size(), 2u);
    EXPECT_EQ(enumeration.values[0], (PtpValue{String("6000x4000"), PtpDataType::STR}));
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PtpDevicePropDesc, AnUnknownFormKeepsEveryByteLeft) {
    // Flag 3 is neither none, range nor enumeration. Such a form carries no length the parser
    // could know, so it takes what is left in the reader. The reader must therefore hold nothing
    // beyond this one description.
    const std::vector<uint8_t> bytes =
        WireBytes().u16(0xD101).u16(PtpDataType::UINT8).u8(1).u8(0).u8(1).u8(3).u32(0xAABBCCDD);
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpDevicePropDesc> desc = ptpParseDevicePropDesc(reader);
    ASSERT_TRUE(desc);
    // The bytes are kept in wire order without interpretation: 0xAABBCCDD was laid out
    // little-endian, so DD comes first.
    EXPECT_EQ(std::get<PtpPropVendorForm>(desc->form).bytes, (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(PtpDevicePropDesc, EveryFormRoundTrips) {
    PtpDevicePropDesc none{0x5001, PtpDataType::UINT8, 0, {uint64_t{100}, PtpDataType::UINT8},
                           {uint64_t{42}, PtpDataType::UINT8}, PtpFormFlag::NONE, std::monostate{}};
    // Signed values are held as int64_t. The current value -3 travels as the two bytes of 0xFFFD
    // and must be sign-extended on reading; without that it would come back as 65533.
    PtpDevicePropDesc range{0x5010, PtpDataType::INT16, 1, {int64_t{0}, PtpDataType::INT16},
                            {int64_t{-3}, PtpDataType::INT16}, PtpFormFlag::RANGE,
                            PtpPropRange{{int64_t{-9}, PtpDataType::INT16}, {int64_t{9}, PtpDataType::INT16},
                                         {int64_t{3}, PtpDataType::INT16}}};
    // Each value is itself an array with its own count, so the enumerated values differ in size:
    // {1} takes 8 bytes and {2, 3} takes 12. The parser has to walk them one by one.
    PtpDevicePropDesc enumeration{0x500E, PtpDataType::AUINT32, 1,
                                  {std::vector<uint64_t>{1}, PtpDataType::AUINT32},
                                  {std::vector<uint64_t>{2, 3}, PtpDataType::AUINT32}, PtpFormFlag::ENUMERATION,
                                  PtpPropEnumeration{{{std::vector<uint64_t>{1}, PtpDataType::AUINT32},
                                                      {std::vector<uint64_t>{2, 3}, PtpDataType::AUINT32}}}};
    // A 128-bit type with a form flag outside the standard ones. The flag must survive as 0x80
    // along with the three raw bytes, or the comparison fails.
    PtpDevicePropDesc vendor{0xD001, PtpDataType::UINT128, 0, {PtpUint128{1, 2}, PtpDataType::UINT128},
                             {PtpUint128{3, 4}, PtpDataType::UINT128}, 0x80, PtpPropVendorForm{{9, 8, 7}}};
    for (const PtpDevicePropDesc& desc : {none, range, enumeration, vendor}) {
        const std::vector<uint8_t> bytes =
            test::written([&](PtpBuffer::Writer& w) { test::writeDevicePropDesc(desc, w); });
        PtpBuffer::Reader reader(bytes);
        EXPECT_EQ(ptpParseDevicePropDesc(reader), desc) << desc.code;
    }
}

TEST(PtpDevicePropDesc, AnUnknownDataTypeMakesTheWholeDescriptionUnreadable) {
    // Without a known type the size of the default value is unknown, so nothing after it can be
    // located. The parser gives no partial record, and it leaves the reader marked as failed.
    const std::vector<uint8_t> bytes = WireBytes().u16(0x5001).u16(0x0000).u8(0).u8(0);
    PtpBuffer::Reader reader(bytes);
    EXPECT_FALSE(ptpParseDevicePropDesc(reader));
    EXPECT_FALSE(reader.ok());
}

TEST(PtpDevicePropDesc, AnEnumerationCountBeyondTheBytesLeftIsRefused) {
    test::LogCapture log;
    // The enumeration claims 600 values of at least one byte each, with 100 bytes left. The count
    // is held against the bytes left, so a false count ends the read with one warning.
    const std::vector<uint8_t> bytes =
        WireBytes().u16(0x5001).u16(PtpDataType::UINT8).u8(0).u8(1).u8(1).u8(2).u16(600).raw(
            std::vector<uint8_t>(100, 0));
    PtpBuffer::Reader reader(bytes);
    EXPECT_FALSE(ptpParseDevicePropDesc(reader));
    EXPECT_EQ(log.count("ptp: element count 600 (1B/element min) exceeds 100 remaining bytes; aborting read"), 1u);
}

// ---- ObjectPropDesc and ObjectPropList

TEST(PtpObjectPropDesc, ReadsTheMtpLayoutAndRoundTrips) {
    // Unlike a device property, an object property has no current value: the default is followed
    // by a 32-bit group code and then the form flag. Here the empty default string is one byte, so
    // the group code begins right after it.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u16(0xDC07)  // ObjectFileName
                                           .u16(PtpDataType::STR)
                                           .u8(1)
                                           .str(u"")
                                           .u32(0x00000002)  // group code
                                           .u8(0);
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpObjectPropDesc> desc = ptpParseObjectPropDesc(reader);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->code, 0xDC07);
    EXPECT_EQ(desc->getSet, 1);
    EXPECT_EQ(desc->factoryDefault, (PtpValue{String(), PtpDataType::STR}));
    EXPECT_EQ(desc->groupCode, 2u);
    EXPECT_EQ(desc->form, PtpPropForm(std::monostate{}));

    // The group code, 7 here, sits between the default and the form, and the form's values take
    // the property's own type, as they do for device properties.
    PtpObjectPropDesc ranged{0xDC87, PtpDataType::UINT32, 0, {uint64_t{0}, PtpDataType::UINT32}, 7,
                             PtpFormFlag::RANGE,
                             PtpPropRange{{uint64_t{1}, PtpDataType::UINT32}, {uint64_t{9000}, PtpDataType::UINT32},
                                          {uint64_t{1}, PtpDataType::UINT32}}};
    const std::vector<uint8_t> written =
        test::written([&](PtpBuffer::Writer& w) { test::writeObjectPropDesc(ranged, w); });
    PtpBuffer::Reader again(written);
    EXPECT_EQ(ptpParseObjectPropDesc(again), ranged);
}

PtpObjectPropList sampleList() {
    // The list is flat: each element repeats its object's handle, so object 7 has two entries and
    // object 8 one. The data type is stated both in the element and in its value, and the two must
    // agree for the list to be written.
    PtpObjectPropList list;
    list.elements.push_back({7, 0xDC07, PtpDataType::STR, {String("IMG_0001.JPG"), PtpDataType::STR}});
    list.elements.push_back({7, 0xDC04, PtpDataType::UINT64, {uint64_t{8123456}, PtpDataType::UINT64}});
    list.elements.push_back({8, 0xDC02, PtpDataType::UINT16, {uint64_t{0x3801}, PtpDataType::UINT16}});
    return list;
}

TEST(PtpObjectPropList, ReadsTheMtpLayout) {
    // After the 32-bit count, an element is handle, property code, data type and value. The first
    // one takes 4 + 2 + 2 + 2 = 10 bytes. No element length is sent, so the type is what tells
    // where the next one starts.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u32(2)
                                           .u32(7).u16(0xDC02).u16(PtpDataType::UINT16).u16(0x3801)
                                           .u32(7).u16(0xDC07).u16(PtpDataType::STR).str(u"A.JPG");
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpObjectPropList> list = ptpParseObjectPropList(reader);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->elements.size(), 2u);
    EXPECT_EQ(list->elements[0], (PtpObjectPropElement{7, 0xDC02, PtpDataType::UINT16, u16Value(0x3801)}));
    EXPECT_EQ(list->elements[1].value, (PtpValue{String("A.JPG"), PtpDataType::STR}));
}

TEST(PtpObjectPropList, RoundTrips) {
    const PtpObjectPropList list = sampleList();
    // The helper returns the bytes, so the writer's own result is carried out of the lambda
    // through this variable.
    bool serialised = false;
    const std::vector<uint8_t> bytes =
        test::written([&](PtpBuffer::Writer& w) { serialised = ptpSerialiseObjectPropList(list, w); });
    EXPECT_TRUE(serialised);
    PtpBuffer::Reader reader(bytes);
    EXPECT_EQ(ptpParseObjectPropList(reader), list);
}

TEST(PtpObjectPropList, AnElementWhoseTypeDiffersFromItsValueStopsTheWriter) {
    PtpObjectPropList list = sampleList();
    // Written like this, the element would announce four bytes and carry eight, and a reader would
    // lose its place in the rest of the list. The writer reports failure instead.
    list.elements[1].dataType = PtpDataType::UINT32;  // the value still says UINT64
    const std::vector<uint8_t> bytes = test::written([&](PtpBuffer::Writer& w) {
        EXPECT_FALSE(ptpSerialiseObjectPropList(list, w));
    });
    // The buffer does not reveal the failure: it already holds output from before the bad element.
    // A caller has to check the returned bool before using the bytes.
    EXPECT_FALSE(bytes.empty());  // what came before stays; callers send nothing
}

TEST(PtpObjectPropList, AnUnknownDataTypeMakesTheWholeListUnreadable) {
    // The first element is well formed, yet the result is no list at all, not a list of one. The
    // second has type 0, whose value size is unknown, so callers are not handed a shortened list
    // that looks complete.
    const std::vector<uint8_t> bytes = WireBytes()
                                           .u32(2)
                                           .u32(7).u16(0xDC02).u16(PtpDataType::UINT16).u16(0x3801)
                                           .u32(7).u16(0xDC07).u16(0x0000).u32(0);
    PtpBuffer::Reader reader(bytes);
    EXPECT_FALSE(ptpParseObjectPropList(reader));
    EXPECT_FALSE(reader.ok());
}

}  // namespace
}  // namespace qz
