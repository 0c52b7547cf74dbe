// Waiting in the core's tests: a test waits for the condition it needs, checked every few
// milliseconds; the deadline is only a guard against a hang, never a measure of "long enough".
// Every guard, the default one or a test's own, is stretched here by how much slower a sanitizer
// build runs the same work. Header-only, so that every test program may use it without linking.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qz::test {

// How many times longer the same work takes in this build: ThreadSanitizer runs a threaded core
// several times slower than the plain build (more on two busy cores), AddressSanitizer about twice.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = 5;
#elif __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// A guard written for the plain build, stretched for this one. Every wait of the tests' support
// applies it to the guard it is given, so a test writes the bound the plain build needs.
constexpr std::chrono::milliseconds waitGuard(std::chrono::milliseconds plain) { return plain * kSanitizerSlowdown; }

// Long enough for a loaded machine; reaching it (stretched) means the condition never came.
inline constexpr std::chrono::milliseconds kWaitGuard{20'000};

// Checks the condition until it holds, running `between` after each failed check (a 5 ms sleep when
// none is given); false once the guard, stretched for this build, has passed and a last check
// still failed.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = kWaitGuard,
                      const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + waitGuard(guard);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qz::test
