// The memory decodes share: a decode that would take more than is left waits until others end,
// while one alone, and one within another on the same thread, always goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "camera/qzimage_decode_memory.h"
#include "support/wait_until.h"

namespace qz {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

TEST(DecodeMemory, ADecodeWaitsForRoomUnlessItIsAloneOrWithinAnother) {
    ASSERT_EQ(decodeMemoryHeld(), 0u);
    {
        const DecodeMemory alone(2 * kSharedDecodeBytes);  // more than the share, with nothing else held
        const DecodeMemory within(kSharedDecodeBytes);     // on the same thread: never waits for itself
        EXPECT_EQ(decodeMemoryHeld(), 3 * kSharedDecodeBytes);
    }
    EXPECT_EQ(decodeMemoryHeld(), 0u);

    std::optional<DecodeMemory> first(std::in_place, kSharedDecodeBytes - 100 * kMiB);
    std::atomic<bool> secondHeld{false};
    std::atomic<bool> release{false};
    std::thread second([&] {
        const DecodeMemory fits(100 * kMiB);  // exactly what is left: no wait
        const DecodeMemory more(1);           // within, on the same thread
        secondHeld = true;
        while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(test::waitUntil([&] { return secondHeld.load(); }));
    std::thread third([&] { const DecodeMemory over(1); });
    ASSERT_TRUE(test::waitUntil([] { return decodeMemoryWaiting() == 1; }));
    EXPECT_EQ(decodeMemoryHeld(), kSharedDecodeBytes + 1);
    first.reset();
    third.join();  // its room came once the first ended
    EXPECT_EQ(decodeMemoryWaiting(), 0);
    release = true;
    second.join();
    EXPECT_EQ(decodeMemoryHeld(), 0u);
}

}  // namespace
}  // namespace qz
