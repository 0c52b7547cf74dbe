// Card access through a connected device: absent stores are never handed out, listings pass the
// parent through, and thumbnails and partial reads count only when the camera answered OK.
#include <gtest/gtest.h>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_operations.h"
#include "support/ptp_camera.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::PTP_OK;
using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;

// A PTP array as the camera sends it: a 32-bit count, then the values. handles({5, 6}) is twelve
// bytes: 2, 5 and 6, four bytes each.
Payload handles(std::vector<uint32_t> values) {
    test::WireBytes bytes;
    bytes.u32(static_cast<uint32_t>(values.size()));
    for (uint32_t value : values)
        bytes.u32(value);
    return bytes;
}

std::vector<uint8_t> bytesOf(const Bytes& bytes) { return {bytes.span().begin(), bytes.span().end()}; }

// Connects a device to a scripted camera before each test. A test appends the steps it expects,
// then makes the calls that use them up in the same order.
class PtpCard : public testing::Test {
protected:
    void SetUp() override {
        camera.append(test::connectSteps(test::cameraInfo("Acme", "Snap 1")));
        ASSERT_TRUE(device.connect());
    }
    // Runs before the members are destroyed, so the closing step is in the script by the time
    // device goes. Members die in reverse order, which is why camera must stay declared above
    // device.
    void TearDown() override { camera.append({{PtpOperation::CLOSE_SESSION}}); }

    test::ProfileFolder profiles;
    test::ScriptedExecutor camera;
    PtpDevice device{camera};
};

TEST_F(PtpCard, StoragesLeaveOutAbsentStores) {
    // The low 16 bits of a storage ID number the store within its slot, and zero there means no
    // card. 0x00020000 is therefore dropped, while 0x00020001 from the same slot stays.
    camera.append({{PtpOperation::GET_STORAGE_IDS, Params{}, PTP_OK, {}, handles({0x00010001, 0x00020000, 0x00020001})}});
    EXPECT_EQ(device.cardStorages(), (std::vector<uint32_t>{0x00010001, 0x00020001}));
}

TEST_F(PtpCard, FailedStorageListingIsAnEmptyList) {
    // A refused listing gives an empty list, so callers cannot tell it from a camera without
    // cards. cardChildren differs: it returns no value on failure.
    camera.append({{PtpOperation::GET_STORAGE_IDS, Params{}, 0x2002}});
    EXPECT_EQ(device.cardStorages(), std::vector<uint32_t>{});
}

TEST_F(PtpCard, ChildrenAreListedUnderTheParentGiven) {
    // The parameters go out as storage, format filter, parent. The filter is 0, and 0xFFFFFFFF
    // reaches the camera unchanged.
    camera.append({{PtpOperation::GET_OBJECT_HANDLES, Params{0x10001, 0, 0xFFFFFFFF}, PTP_OK, {}, handles({5, 6})},
                   {PtpOperation::GET_OBJECT_HANDLES, Params{0x10001, 0, 5}, 0x201A}});
    EXPECT_EQ(device.cardChildren(0x10001, 0xFFFFFFFF), (std::vector<uint32_t>{5, 6}));
    EXPECT_FALSE(device.cardChildren(0x10001, 5).has_value());
}

TEST_F(PtpCard, ObjectInformationOrNothing) {
    PtpObjectInfo info;
    info.filename = "DSC_0001.NEF";
    info.compressedSize = 25'000'000;
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{5}, PTP_OK, {}, test::objectInfoPayload(info)},
                   {PtpOperation::GET_OBJECT_INFO, Params{6}, 0x2009}});
    EXPECT_EQ(device.cardObject(5), info);
    EXPECT_FALSE(device.cardObject(6).has_value());
}

TEST_F(PtpCard, ThumbnailNeedsOkAndAtLeastOneByte) {
    // Handle 6 answers OK with no bytes, and handle 8 sends a byte with a response other than OK.
    // Neither condition is enough alone.
    camera.append({{PtpOperation::GET_THUMB, Params{5}, PTP_OK, {}, Payload{0xFF, 0xD8}},
                   {PtpOperation::GET_THUMB, Params{6}, PTP_OK, {}, Payload{}},
                   {PtpOperation::GET_THUMB, Params{7}},
                   {PtpOperation::GET_THUMB, Params{8}, 0x2010, {}, Payload{1}}});
    std::optional<Bytes> thumbnail = device.cardThumbnail(5);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(bytesOf(*thumbnail), (Payload{0xFF, 0xD8}));
    EXPECT_FALSE(device.cardThumbnail(6).has_value());
    EXPECT_FALSE(device.cardThumbnail(7).has_value());
    EXPECT_FALSE(device.cardThumbnail(8).has_value());
}

TEST_F(PtpCard, PartialReadGivesTheBytesOrEmptyBytesOnAnEmptyOk) {
    // Parameters are handle, offset and length. An OK without data yields a present but empty
    // value, so a caller can tell it from a failed read, which yields none.
    camera.append({{PtpOperation::GET_PARTIAL_OBJECT, Params{5, 1024, 4}, PTP_OK, {4}, Payload{1, 2, 3, 4}},
                   {PtpOperation::GET_PARTIAL_OBJECT, Params{5, 4096, 4}, PTP_OK, {0}},
                   {PtpOperation::GET_PARTIAL_OBJECT, Params{5, 0, 4}, 0x2009}});
    std::optional<Bytes> read = device.cardRead(5, 1024, 4);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(bytesOf(*read), (Payload{1, 2, 3, 4}));
    std::optional<Bytes> past = device.cardRead(5, 4096, 4);
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->empty());
    EXPECT_FALSE(device.cardRead(5, 0, 4).has_value());
}

TEST_F(PtpCard, StandardDriverLetsBrowsingStart) {
    EXPECT_TRUE(device.openCard());
    device.closeCard();
}

// Without the fixture the device is never connected. The empty sent list shows that neither call
// reached the camera.
TEST(PtpCardWithoutDriver, CannotOpenAndClosingDoesNothing) {
    test::ScriptedExecutor camera;
    PtpDevice device(camera);
    EXPECT_FALSE(device.openCard());
    device.closeCard();
    EXPECT_TRUE(camera.sent().empty());
}

}  // namespace
}  // namespace qz
