// The virtual camera backend without threads: its slots as a scan reports them, its control
// requests, its refused opens, and the object store of one camera.
#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "transport/qztransport_virtual.h"

namespace qz {
namespace {

using test::requestMessage;

// Control requests and scans are two separate steps here: submitRequest takes a message and
// answers with a status, while the sink is handed to scan alone and so learns of changes there.
// The tests therefore scan, ask, scan again and then read the slots the sink recorded. The ids
// that the sink gives out are what a removal names. The store tests skip the backend and call a
// VirtualExecutor directly, setting its faults through an object that both share.
constexpr uint32_t kOk = 0x100, kFailed = 0x101;

// Gives every key a fresh device id (from 1) and records what it was told.
class RecordingSink final : public TransportBackendSink {
public:
    uint32_t deviceAttached(uint64_t key) override {
        attached.push_back(key - VIRTUAL_CAMERA_KEY_BASE);
        // Counting up before returning makes the first id 1, so 0 stays free to mean every camera
        // in a removal. After a first scan of three cameras, slots 0, 1 and 2 hold ids 1, 2 and 3.
        return ++lastId;
    }
    void deviceDetached(uint64_t key) override { detached.push_back(key - VIRTUAL_CAMERA_KEY_BASE); }

    std::vector<uint64_t> attached;  // slots
    std::vector<uint64_t> detached;
    uint32_t lastId = 0;
};

uint32_t control(VirtualBackend& backend, VirtualCameraControlT op, uint32_t device = 0) {
    const std::vector<uint8_t> message = requestMessage(std::move(op), device);
    return backend.submitRequest(message);
}

// The action keeps its default, which is the one that adds cameras.
VirtualCameraControlT add(uint32_t count) {
    VirtualCameraControlT op;
    op.count = count;
    return op;
}

VirtualCameraControlT removal() {
    VirtualCameraControlT op;
    op.action = 1;
    return op;
}

TEST(VirtualBackend, CountAboveSixtyFourGivesSlotsZeroToSixtyThree) {
    VirtualBackend backend(100);
    RecordingSink sink;
    backend.scan(sink);
    ASSERT_EQ(sink.attached.size(), 64u);
    EXPECT_EQ(sink.attached.front(), 0u);
    EXPECT_EQ(sink.attached.back(), 63u);
    backend.scan(sink);
    EXPECT_EQ(sink.attached.size(), 64u);  // attached slots are not offered again
}

TEST(VirtualBackend, AddedCamerasTakeTheLowestFreeSlotsAndAttachAtTheNextScan) {
    VirtualBackend backend(2);
    RecordingSink sink;
    backend.scan(sink);
    // Asking for none succeeds and changes nothing: 2 + 0 + 3 gives the five slots expected below.
    EXPECT_EQ(control(backend, add(0)), kOk);
    EXPECT_EQ(control(backend, add(3)), kOk);
    backend.scan(sink);
    EXPECT_EQ(sink.attached, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
}

TEST(VirtualBackend, AskingForMoreThanTheFreeSlotsAddsNoneAndFails) {
    test::LogCapture log;
    VirtualBackend backend(62);
    // 62 slots are taken and 64 is the limit, so 3 do not fit in the 2 left. The request fails
    // whole instead of filling those 2, which the scan below confirms.
    EXPECT_EQ(control(backend, add(3)), kFailed);
    EXPECT_TRUE(log.contains("[WARNING] virtual camera: asked for 3 more, room for 2"));
    RecordingSink sink;
    backend.scan(sink);
    EXPECT_EQ(sink.attached.size(), 62u);
}

TEST(VirtualBackend, RemovingByDeviceDetachesThatCameraAndDeviceZeroDetachesEvery) {
    VirtualBackend backend(3);
    RecordingSink sink;
    backend.scan(sink);
    EXPECT_EQ(control(backend, removal(), 2), kOk);  // slot 1
    // No camera was given id 99, so the removal fails and the next scan reports slot 1 alone.
    EXPECT_EQ(control(backend, removal(), 99), kFailed);
    backend.scan(sink);
    EXPECT_EQ(sink.detached, (std::vector<uint64_t>{1}));
    EXPECT_EQ(control(backend, removal(), 0), kOk);
    backend.scan(sink);
    // The list adds up over all scans: slot 1 from before, then 0 and 2. A camera already gone is
    // not detached twice.
    EXPECT_EQ(sink.detached, (std::vector<uint64_t>{1, 0, 2}));
}

TEST(VirtualBackend, OtherRequestsAreLeftToTheTransportAndUnknownActionsFail) {
    VirtualBackend backend(1);
    // Zero means the backend did not take the message, which differs from kFailed, where it took
    // the request and turned it down.
    EXPECT_EQ(backend.submitRequest({}), 0u);
    EXPECT_EQ(backend.submitRequest(requestMessage(ScanDevicesT{})), 0u);
    EXPECT_EQ(backend.submitRequest(test::requestWithoutOp()), 0u);
    VirtualCameraControlT unknown;
    unknown.action = 7;
    EXPECT_EQ(control(backend, unknown), kFailed);
}

TEST(VirtualBackend, FailOpensRefusesThatManyOpensThenOpens) {
    test::LogCapture log;
    VirtualBackend backend(1);
    VirtualCameraControlT faults;
    faults.action = 2;
    faults.fail_opens = 2;
    ASSERT_EQ(control(backend, faults), kOk);
    EXPECT_EQ(backend.open(VIRTUAL_CAMERA_KEY_BASE), nullptr);
    EXPECT_EQ(backend.open(VIRTUAL_CAMERA_KEY_BASE), nullptr);
    EXPECT_EQ(log.count("[INFO] virtual camera: slot 0 refused to open"), 2u);
    EXPECT_NE(backend.open(VIRTUAL_CAMERA_KEY_BASE), nullptr);
    // Slot 64 lies past the last possible slot, 63, so this open gives null although no refusals
    // are left.
    EXPECT_EQ(backend.open(VIRTUAL_CAMERA_KEY_BASE + 64), nullptr);
}

class VirtualStore : public testing::Test {
protected:
    // Must stay above the store, since members are built in declaration order and the store takes
    // this pointer.
    std::shared_ptr<VirtualFaults> faults = std::make_shared<VirtualFaults>();
    VirtualExecutor store{faults};
    test::TempDir dir;
};

TEST_F(VirtualStore, UnreadableFilesAreRefusedAndLogged) {
    test::LogCapture log;
    const std::string empty = (dir / "empty.jpg").string();
    std::ofstream(empty).close();
    for (const std::string& path : {empty, dir.str(), (dir / "missing.jpg").string()}) {
        EXPECT_FALSE(store.injectFile(String(path), String())) << path;
        EXPECT_TRUE(log.contains("[WARNING] virtual camera: cannot read \"" + path + "\" to inject")) << path;
    }
    EXPECT_TRUE(store.takeAnnounced().empty());
}

TEST_F(VirtualStore, NamesAreTheLastPathComponentWhateverTheSeparator) {
    test::writeFile(dir / "a.jpg", "jpeg");
    ASSERT_TRUE(store.injectFile(String((dir / "a.jpg").string()), String()));
    ASSERT_TRUE(store.injectBytes(String("C:\\DCIM\\IMG_2.JPG"), Bytes("x", 1)));
    ASSERT_TRUE(store.injectBytes(String("../../escape.jpg"), Bytes("x", 1)));
    // The last component decides: ".." is no usable name, while "../../escape.jpg" above is
    // accepted as "escape.jpg".
    EXPECT_FALSE(store.injectBytes(String("photos/.."), Bytes("x", 1)));
    EXPECT_FALSE(store.injectBytes(String(), Bytes("x", 1)));
    EXPECT_FALSE(store.injectBytes(String("a.jpg"), Bytes()));
    const std::vector<VirtualExecutor::Announced> announced = store.takeAnnounced();
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[0].name.str(), "a.jpg");
    EXPECT_EQ(announced[1].name.str(), "IMG_2.JPG");
    EXPECT_EQ(announced[2].name.str(), "escape.jpg");
    EXPECT_EQ(announced[2].handle, 3u);
}

TEST_F(VirtualStore, AnObjectStaysUntilForgottenAndAFailedReadKeepsIt) {
    ASSERT_TRUE(store.injectBytes(String("a.jpg"), Bytes("one", 3)));
    ASSERT_TRUE(store.injectBytes(String("a.jpg"), Bytes("two", 3)));  // same name, new handle
    // The first read uses up this one failure, so the same handle reads well straight after.
    faults->failReads = 1;
    EXPECT_FALSE(store.readObject(1));
    const std::optional<Bytes> first = store.readObject(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->span().begin(), first->span().end()), "one");
    EXPECT_TRUE(store.readObject(1)) << "read again until the engine has it on disk";
    store.forgetObject(1);
    EXPECT_FALSE(store.readObject(1));
    // Both objects are named a.jpg, yet forgetting handle 1 leaves handle 2 readable, as objects
    // are found by handle.
    EXPECT_TRUE(store.readObject(2));
}

TEST(VirtualFaultCounters, TakeCountsDownToZero) {
    std::atomic<uint32_t> counter{2};
    EXPECT_TRUE(faultsTake(counter));
    EXPECT_TRUE(faultsTake(counter));
    // At zero the counter must stay put; an unsigned count taken down once more would wrap round
    // to a huge number of faults.
    EXPECT_FALSE(faultsTake(counter));
    EXPECT_EQ(counter.load(), 0u);
}

}  // namespace
}  // namespace qz
