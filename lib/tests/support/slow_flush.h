// A disk whose flushes take seconds, as an SD card's or a USB 2 disk's do, or whose files take
// seconds to close (a FUSE or network disk that flushes at each close), with no call failing:
// every fsync, fdatasync and syncfs (and, when asked, close) of this process on a file of the chosen
// disk is held for the delay before it runs, one at a time as a disk's cache is flushed, while those
// on other disks run at once. Made with a seccomp filter whose calls a thread of the test answers,
// so it binds the whole process for good: for a test's child run only (test_in_child.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace qz::test {

// Slows the flushes of the disk that `folder` lies on by `delay` each, from now until the process
// ends. Fails when this kernel or process does not allow it, or when calls are slowed already.
testing::AssertionResult slowFlushesOf(const std::filesystem::path& folder, std::chrono::milliseconds delay);
// The same for the closes of the disk's files, each held `delay`; its flushes run at once.
testing::AssertionResult slowClosesOf(const std::filesystem::path& folder, std::chrono::milliseconds delay);
// How many flushes were held so far.
uint64_t slowedFlushes();

// The slowed calls held so far (begun) and let go (ended), one at a time in order: while begun is
// past ended, the call numbered ended + 1 is being held, and the file it is on is `file`.
struct HeldCalls {
    uint64_t begun = 0;
    uint64_t ended = 0;
    std::filesystem::path file;
};
HeldCalls heldCalls();
// Looked at every 100 ms while a flush is held (on the thread that holds it); a flush during which it
// answered true every time is counted. For "is the library's write lock held": a transaction that
// waits on the disk's flush holds it throughout, one of rows alone for milliseconds. Once it
// returns, the watch it replaced is never called again.
void watchFlushes(std::function<bool()> heldThroughout);
uint64_t flushesHeldThroughout();

// Watches, through a connection of its own, whether the library at `library` has its write lock
// held throughout each held call (a write of its own that cannot begin at once); the connection is
// closed by `stopWatchingTheLibraryLock`, after which it is looked at no more.
testing::AssertionResult watchTheLibraryLock(const std::filesystem::path& library);
void stopWatchingTheLibraryLock();

}  // namespace qz::test
