// The main-thread queue: only the initial thread pumps, and work handed to it runs there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

TEST(MainThread, PumpOffTheMainThreadReturnsAtOnceAndRunsNothing) {
    // Off the main thread a pump waits for nothing: with nothing queued it ends long before its
    // two minutes, and what is queued stays for the main thread.
    auto empty = std::async(std::launch::async, [] { pumpMainThread(120'000); });
    EXPECT_EQ(empty.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::atomic<bool> ran{false};
    runOnMainThread([&] { ran = true; });
    std::async(std::launch::async, [] { pumpMainThread(120'000); }).get();
    EXPECT_FALSE(ran);
    pumpMainThread(0);  // on the main thread, a pump whose time is up still runs what waits
    EXPECT_TRUE(ran);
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
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!ran && Clock::now() < deadline)
        pumpMainThread(10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, PumpWaitsForWorkQueuedDuringTheWait) {
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        // Most likely while the pump below waits; queued before it, the work runs all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runOnMainThread([&] { ran = true; });
    });
    pumpMainThread(60'000);  // returns as soon as the work has run
    worker.join();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qz
