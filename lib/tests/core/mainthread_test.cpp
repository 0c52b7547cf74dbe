// The main-thread queue: only the initial thread pumps, and work handed to it runs there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/qzcore_mainthread.h"

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;

TEST(MainThread, TestsRunOnTheMainThreadAndOthersAreNot) {
    EXPECT_TRUE(onMainThread());
    bool other = true;
    std::thread([&] { other = onMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(MainThread, PumpOffTheMainThreadOrWithZeroReturnsAtOnce) {
    const auto start = Clock::now();
    std::thread([] { pumpMainThread(100); }).join();
    pumpMainThread(0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(90));
}

TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainThreadWhenPumped) {
    std::atomic<bool> ran{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        runOnMainThread([&] {
            ranOnMain = onMainThread();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran);  // nothing runs until the main thread pumps
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ran && Clock::now() < deadline)
        pumpMainThread(10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, PumpWaitsForWorkQueuedDuringTheWait) {
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runOnMainThread([&] { ran = true; });
    });
    pumpMainThread(5000);
    worker.join();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qz
