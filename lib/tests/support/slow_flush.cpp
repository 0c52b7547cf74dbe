// The flushes (or closes) of one disk held in the test's own thread: the filter hands each such call
// to the listener, which answers those on other disks at once and lets the others go on one at a
// time, each after the delay. The call itself then runs unchanged. Neither thread closes a file: a
// close of theirs would wait on themselves.
#include "support/slow_flush.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sqlite3.h>

namespace qz::test {
namespace {

struct Slowing {
    static constexpr int kNotYet = -2;  // the filter is being placed; -1 when it could not be
    int listener = kNotYet;             // set under the lock, once
    dev_t disk = 0;
    std::chrono::milliseconds delay{0};
    bool closes = false;  // close is held, else the flushes
    std::mutex lock;
    std::condition_variable queued;
    std::deque<std::pair<uint64_t, std::filesystem::path>> waiting;  // held calls: notification id, file
    std::atomic<uint64_t> slowed{0};
    std::mutex watching;          // held while the watch is set and while it is looked at
    std::function<bool()> watch;  // set before the flushes it looks at, called by the flushing thread
    std::atomic<uint64_t> heldThroughout{0};
    HeldCalls held;  // under the lock
};

Slowing* g_slowing = nullptr;  // lives until the process ends, as the filter does

void answer(int listener, uint64_t id) {
    seccomp_notif_resp response{};
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

// The file of the call's file descriptor when it lies on the slowed disk.
std::optional<std::filesystem::path> onDisk(const Slowing& slowing, const seccomp_notif& call) {
    const std::string fd = "/proc/" + std::to_string(call.pid) + "/fd/" + std::to_string(call.data.args[0]);
    struct stat status {};
    if (::stat(fd.c_str(), &status) != 0 || status.st_dev != slowing.disk)
        return std::nullopt;
    std::error_code error;
    return std::filesystem::read_symlink(fd, error);
}

// Waits until the filter is placed or refused; true when it binds the process.
bool filterPlaced(Slowing* slowing) {
    std::unique_lock hold(slowing->lock);
    slowing->queued.wait(hold, [&] { return slowing->listener != Slowing::kNotYet; });
    return slowing->listener >= 0;
}

void listen(Slowing* slowing) {
    if (!filterPlaced(slowing))
        return;
    for (;;) {
        seccomp_notif call{};
        if (::ioctl(slowing->listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return;
        }
        std::optional<std::filesystem::path> file = onDisk(*slowing, call);
        if (!file) {
            answer(slowing->listener, call.id);
            continue;
        }
        std::lock_guard hold(slowing->lock);
        slowing->waiting.emplace_back(call.id, std::move(*file));
        slowing->queued.notify_one();
    }
}

void flushOneAtATime(Slowing* slowing) {
    if (!filterPlaced(slowing))
        return;
    for (;;) {
        uint64_t id = 0;
        {
            std::unique_lock hold(slowing->lock);
            slowing->queued.wait(hold, [&] { return !slowing->waiting.empty(); });
            id = slowing->waiting.front().first;
            ++slowing->held.begun;
            slowing->held.file = std::move(slowing->waiting.front().second);
            slowing->waiting.pop_front();
        }
        // The delay in slices, the watch looked at in each; a watch taken away meanwhile is never
        // called again, so that what it looks at may go once watchFlushes returns.
        bool held = true;
        constexpr auto kSlice = std::chrono::milliseconds(100);
        for (auto left = slowing->delay; left.count() > 0; left -= kSlice) {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kSlice)));
            std::lock_guard looking(slowing->watching);
            held = held && slowing->watch && slowing->watch();
        }
        slowing->heldThroughout += held ? 1 : 0;
        ++slowing->slowed;
        answer(slowing->listener, id);
        std::lock_guard hold(slowing->lock);
        ++slowing->held.ended;
    }
}

// At the process's end the filter stops waiting for answers: the leak check that follows stops
// every thread, the answering ones too, and then closes files of its own. The listener is closed
// (close_range is not held) and one held call of ours lets its thread see it; from then on every
// call the filter takes fails at once with ENOSYS instead of waiting.
void letGoAtExit() {
    const int listener = g_slowing->listener;
    ::syscall(__NR_close_range, listener, listener, 0);
    if (g_slowing->closes)
        ::close(-1);
    else
        ::fsync(-1);
}

testing::AssertionResult slowCallsOf(const std::filesystem::path& folder, std::chrono::milliseconds delay,
                                     bool closes) {
    if (g_slowing)
        return testing::AssertionFailure() << "flushes are slowed already";
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return testing::AssertionFailure() << folder << ": " << std::strerror(errno);
    // The calls held: the three flushes, or close alone.
    const auto flushOr = [closes](int flush) { return static_cast<__u32>(closes ? __NR_close : flush); };
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flushOr(__NR_fsync), 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flushOr(__NR_fdatasync), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flushOr(__NR_syncfs), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return testing::AssertionFailure() << "no_new_privs: " << std::strerror(errno);
    // The threads that answer start before the filter binds: starting a thread may itself close a
    // file (the undefined-behaviour sanitizer's look at an object's memory does), and with the filter
    // in place and no one to answer, that close would wait forever.
    auto* slowing = new Slowing;
    slowing->disk = status.st_dev;
    slowing->delay = delay;
    slowing->closes = closes;
    std::thread listening(listen, slowing);
    std::thread flushing(flushOneAtATime, slowing);
    const long listener = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_TSYNC |
                                        SECCOMP_FILTER_FLAG_TSYNC_ESRCH,
                                    &program);
    const int error = errno;
    {
        std::lock_guard hold(slowing->lock);
        slowing->listener = listener < 0 ? -1 : static_cast<int>(listener);
    }
    slowing->queued.notify_all();
    if (listener < 0) {
        listening.join();
        flushing.join();
        delete slowing;
        return testing::AssertionFailure() << "seccomp: " << std::strerror(error);
    }
    listening.detach();
    flushing.detach();
    g_slowing = slowing;
    std::atexit(letGoAtExit);
    return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult slowFlushesOf(const std::filesystem::path& folder, std::chrono::milliseconds delay) {
    return slowCallsOf(folder, delay, false);
}

testing::AssertionResult slowClosesOf(const std::filesystem::path& folder, std::chrono::milliseconds delay) {
    return slowCallsOf(folder, delay, true);
}

uint64_t slowedFlushes() { return g_slowing ? g_slowing->slowed.load() : 0; }

HeldCalls heldCalls() {
    if (!g_slowing)
        return {};
    std::lock_guard hold(g_slowing->lock);
    return g_slowing->held;
}

void watchFlushes(std::function<bool()> heldThroughout) {
    if (!g_slowing)
        return;
    std::lock_guard looking(g_slowing->watching);
    g_slowing->watch = std::move(heldThroughout);
}

uint64_t flushesHeldThroughout() { return g_slowing ? g_slowing->heldThroughout.load() : 0; }

namespace {
sqlite3* g_lockProbe = nullptr;  // the connection watchTheLibraryLock looks through, on the test's thread
}  // namespace

testing::AssertionResult watchTheLibraryLock(const std::filesystem::path& library) {
    stopWatchingTheLibraryLock();
    if (sqlite3_open_v2(library.c_str(), &g_lockProbe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(g_lockProbe);
        g_lockProbe = nullptr;
        return testing::AssertionFailure() << "could not open " << library;
    }
    watchFlushes([probe = g_lockProbe] {
        const bool held = sqlite3_exec(probe, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK;
        if (!held)
            sqlite3_exec(probe, "ROLLBACK;", nullptr, nullptr, nullptr);
        return held;
    });
    return testing::AssertionSuccess();
}

void stopWatchingTheLibraryLock() {
    watchFlushes(nullptr);  // the probe is looked at no more once it returns
    sqlite3_close_v2(g_lockProbe);
    g_lockProbe = nullptr;
}

}  // namespace qz::test
