// The PTP camera driver browsing and reading a memory card over the USB backend, against the
// simulated camera's card: storages without the absent ones, root and folder listings, objects
// as the engine sees them, thumbnails, partial reads in pieces and past the end, and an operation
// that fails once.
#include <gtest/gtest.h>

#include <string>

#include "camera/qzcamera_ptp_driver.h"
#include "ptp/qzptp_datetime.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using test::FakeCardFile;
using Handles = std::vector<uint32_t>;

// In a PTP storage id the upper 16 bits name the physical slot and the lower 16 the logical store
// in it, zero meaning no card. 0x00020000 and 0x00020001 are therefore the same second slot, empty
// and filled.
constexpr uint32_t kCard = 0x00010001, kEmptySlot = 0x00020000, kSecondCard = 0x00020001;
constexpr size_t kMebibyte = 1024 * 1024;
const std::string kShotAt = "20260314T101530";

// Clamps the offset before the length, so the subtraction cannot wrap below zero. With 3000 bytes,
// offset 2500 and length 1000 give the last 500 bytes; offset 5000 is pulled back to 3000 and
// gives an empty vector.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    offset = std::min(offset, bytes.size());
    length = std::min(length, bytes.size() - offset);
    return {bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + length)};
}

// Copies the bytes into a vector so that gtest compares and prints contents. The braces pick the
// iterator-range constructor, since pointers do not convert to uint8_t.
std::vector<uint8_t> vectorOf(const Bytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

// Starts each test with a connected driver and an open card. Teardown ends the card first, then
// the driver, and then asks the simulated camera whether the conversation kept to the protocol and
// left nothing open.
class CardOverUsb : public testing::Test {
protected:
    void SetUp() override {
        test::FakeCameraSetup setup;
        setup.vendorId = 0x054C;  // not a Canon body, which would get a waking session first
        camera = rig.bus.plug(setup);
        camera->addStorage(kCard);
        camera->addStorage(kEmptySlot);
        camera->addStorage(kSecondCard);
        // Parent 0 puts an entry in the root. The first card holds DCIM/100TEST with three files,
        // plus NOTES.TXT beside DCIM; the second card holds one file in its root.
        dcim = camera->addFolder(kCard, 0, "DCIM");
        folder = camera->addFolder(kCard, dcim, "100TEST");
        // The one file with dimensions and a thumbnail. The others leave trailing fields out,
        // which the object and thumbnail tests rely on for their "none" cases.
        jpeg = camera->addFile(kCard, folder,
                               {"IMG_0001.JPG", jpegBytes, 0x3801, kShotAt, 6000, 4000, thumbnailBytes});
        raw = camera->addFile(kCard, folder, {"IMG_0002.CR3", test::fakeObjectBytes(2, 5000), 0xB108, kShotAt});
        big = camera->addFile(kCard, folder, {"IMG_0003.JPG", bigBytes, 0x3801});
        notes = camera->addFile(kCard, 0, {"NOTES.TXT", {'h', 'i'}, 0x3004});
        heif = camera->addFile(kSecondCard, 0, {"IMG_0004.HIF", test::fakeObjectBytes(4, 900), 0xB10B, "bad date"});
        // A fatal failure from here on skips the test body, but gtest still runs TearDown, so the
        // driver may be null there while the camera is already set.
        std::unique_ptr<IccExecutor> executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        driver = std::make_unique<CameraPtpDriver>(std::move(executor), nullptr);
        ASSERT_TRUE(driver->connect());
        ASSERT_TRUE(driver->openCard());
    }

    void TearDown() override {
        if (driver)
            driver->closeCard();
        // The driver owns the executor, so destroying it lets go of the USB device. The
        // open-handle count below would not be final before that.
        driver.reset();
        EXPECT_EQ(camera->protocolErrors(), 0);
        EXPECT_EQ(camera->openHandles(), 0);
    }

    // The whole file read in pieces of `piece` bytes, until a read comes back short.
    std::optional<std::vector<uint8_t>> readInPieces(uint32_t handle, uint32_t piece) {
        std::vector<uint8_t> whole;
        for (;;) {
            // The bytes gathered so far are also the next offset, so the pieces join without gap
            // or overlap.
            std::optional<Bytes> read = driver->cardRead(handle, whole.size(), piece);
            if (!read)
                return std::nullopt;
            whole.insert(whole.end(), read->data(), read->data() + read->size());
            // 3000 bytes in pieces of 777 take three full reads and one of 669, which ends the
            // loop; a length that is an exact multiple needs one more, empty read. The piece must
            // be above zero, since no read is shorter than zero bytes and the loop would not end.
            if (read->size() < piece)
                return whole;
        }
    }

    const std::vector<uint8_t> jpegBytes = test::fakeObjectBytes(1, 3000);
    const std::vector<uint8_t> thumbnailBytes = test::fakeObjectBytes(9, 700);
    // Three full mebibyte reads and a short one of 123 bytes, so a whole read crosses several
    // large transfers and still ends on a partial one.
    const std::vector<uint8_t> bigBytes = test::fakeObjectBytes(3, 3 * kMebibyte + 123);
    test::LogCapture log;
    test::ProfileFolder profiles;
    test::UsbRig rig;
    // Shared with the simulated bus, so the camera's counters can still be read after the driver
    // has gone.
    std::shared_ptr<test::FakeCamera> camera;
    std::unique_ptr<CameraPtpDriver> driver;
    uint32_t dcim = 0, folder = 0, jpeg = 0, raw = 0, big = 0, notes = 0, heif = 0;
};

TEST_F(CardOverUsb, StoragesLeaveOutEmptySlots) {
    EXPECT_EQ(driver->cardStorages(), (Handles{kCard, kSecondCard}));
}

TEST_F(CardOverUsb, ChildrenOfARootOrAFolderAreListedInCardOrder) {
    struct Case {
        uint32_t storage;
        uint32_t parent;
        Handles children;
    };
    const std::vector<Case> cases = {
        {kCard, 0, {dcim, notes}},           // 0 asks for the root, not every object
        {kCard, dcim, {folder}},
        {kCard, folder, {jpeg, raw, big}},
        {kSecondCard, 0, {heif}},
        {kCard, jpeg, {}},                   // a file is no folder: the camera refuses
    };
    // An empty expected list stands for a refused call, which must give no value at all instead of
    // an empty list. The handle of a JPEG as parent is such a case.
    for (const Case& c : cases) {
        const std::optional<Handles> children = driver->cardChildren(c.storage, c.parent);
        if (c.children.empty())
            EXPECT_FALSE(children) << c.parent;
        else
            EXPECT_EQ(children, c.children) << c.parent;
    }
    // The slot left out of the storage list also refuses to be listed when asked for by its id.
    EXPECT_FALSE(driver->cardChildren(kEmptySlot, 0));
}

TEST_F(CardOverUsb, ObjectsCarryKindSizeTimeAndDimensions) {
    // The expected time comes from the same decoder the PTP layer offers. Zero means "no time" in
    // the rows below, so a failed decode has to stop the test here; otherwise a missing time would
    // match a missing time.
    const int64_t shotAt = ptpDecodeDateTime(kShotAt).value_or(0);
    ASSERT_NE(shotAt, 0);
    struct Case {
        uint32_t handle;
        CameraCardObject expected;
    };
    // The values after the name are folder flag, format, size, time, width and height. In these
    // rows format 1 goes with the JPEG, 2 with the CR3, 3 with the HIF, and 0 with the text file
    // and the folder.
    const std::vector<Case> cases = {
        {dcim, {dcim, kCard, "DCIM", true, 0, 0, 0, 0, 0}},
        {jpeg, {jpeg, kCard, "IMG_0001.JPG", false, 1, 3000, shotAt, 6000, 4000}},
        {raw, {raw, kCard, "IMG_0002.CR3", false, 2, 5000, shotAt, 0, 0}},  // an unknown code: by name
        {notes, {notes, kCard, "NOTES.TXT", false, 0, 2, 0, 0, 0}},
        {heif, {heif, kSecondCard, "IMG_0004.HIF", false, 3, 900, 0, 0, 0}},  // an unreadable date is none
    };
    for (const Case& c : cases) {
        // Fields are compared one by one so that a failure names the field and, through the
        // streamed text, the file.
        const std::optional<CameraCardObject> object = driver->cardObject(c.handle);
        ASSERT_TRUE(object) << c.handle;
        EXPECT_EQ(object->handle, c.expected.handle);
        EXPECT_EQ(object->storage, c.expected.storage);
        EXPECT_EQ(object->filename, c.expected.filename);
        const std::string name(c.expected.filename.view());
        EXPECT_EQ(object->isFolder, c.expected.isFolder) << name;
        EXPECT_EQ(object->format, c.expected.format) << name;
        EXPECT_EQ(object->byteSize, c.expected.byteSize) << name;
        EXPECT_EQ(object->capturedAt, c.expected.capturedAt) << name;
        EXPECT_EQ(object->width, c.expected.width) << name;
        EXPECT_EQ(object->height, c.expected.height) << name;
    }
    // A handle the card does not hold gives no value, not an object with blank fields.
    EXPECT_FALSE(driver->cardObject(0x7777));
}

// A missing thumbnail must come back as no value, for a file that was given none as well as for a
// folder, so a caller can tell it from image data.
TEST_F(CardOverUsb, ThumbnailIsTheCamerasOrNone) {
    const std::optional<Bytes> thumbnail = driver->cardThumbnail(jpeg);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(vectorOf(*thumbnail), thumbnailBytes);
    EXPECT_FALSE(driver->cardThumbnail(raw));
    EXPECT_FALSE(driver->cardThumbnail(dcim));
}

TEST_F(CardOverUsb, PartialReadsGiveTheSliceAndNothingPastTheEnd) {
    struct Case {
        uint64_t offset;
        uint32_t length;
    };
    // The edges of a 3000-byte file: a read cut short at 2500, the very last byte at 2999, one
    // starting exactly at the end, one well beyond it, and a length of zero. The last three must
    // succeed with no bytes.
    const std::vector<Case> cases = {
        {0, 1000}, {1000, 1000}, {2500, 1000}, {2999, 1}, {3000, 10}, {5000, 10}, {0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<Bytes> read = driver->cardRead(jpeg, c.offset, c.length);
        ASSERT_TRUE(read) << c.offset;  // past the end the camera answers OK with no bytes
        EXPECT_EQ(vectorOf(*read), slice(jpegBytes, c.offset, c.length)) << c.offset;
    }
    EXPECT_EQ(readInPieces(jpeg, 512), jpegBytes);  // whole packets, then the empty read at the end
    EXPECT_EQ(readInPieces(jpeg, 777), jpegBytes);
    // An unknown handle is a failure, unlike a read past the end, which is a success with nothing
    // in it. readInPieces depends on that difference to tell an error from the end of the file.
    EXPECT_FALSE(driver->cardRead(0x7777, 0, 10));
}

TEST_F(CardOverUsb, MebibyteReadsCarryAWholeLargeFile) {
    // One full-size read is checked by itself first, so a fault in a single large transfer shows
    // apart from one in joining the pieces.
    const std::optional<Bytes> first = driver->cardRead(big, 0, kMebibyte);
    ASSERT_TRUE(first);
    EXPECT_EQ(vectorOf(*first), slice(bigBytes, 0, kMebibyte));
    EXPECT_EQ(readInPieces(big, kMebibyte), bigBytes);
}

// Each call is made twice after one armed failure: the first must report it and the second must
// succeed, which shows that the driver neither remembers the failure nor loses its session over
// it.
TEST_F(CardOverUsb, OperationFailedOnceFailsOnlyThatCall) {
    struct Case {
        uint16_t operation;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {PtpOperation::GET_OBJECT_HANDLES, [&] { return driver->cardChildren(kCard, 0).has_value(); }},
        {PtpOperation::GET_OBJECT_INFO, [&] { return driver->cardObject(jpeg).has_value(); }},
        {PtpOperation::GET_THUMB, [&] { return driver->cardThumbnail(jpeg).has_value(); }},
        {PtpOperation::GET_PARTIAL_OBJECT, [&] { return driver->cardRead(jpeg, 0, 10).has_value(); }},
        {PtpOperation::GET_STORAGE_IDS, [&] { return !driver->cardStorages().value_or(Handles{}).empty(); }},
    };
    for (const Case& c : cases) {
        camera->failOn(c.operation);
        EXPECT_FALSE(c.call()) << std::hex << c.operation;
        EXPECT_TRUE(c.call()) << std::hex << c.operation;
    }
}

}  // namespace
}  // namespace qz
