// Waiting in the core's tests: a test waits for the condition it needs, checked every few
// milliseconds; the deadline is only a guard against a hang, never a measure of "long enough".
// Header-only, so that every test program may use it without linking anything.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qz::test {

// Long enough for a loaded machine under a sanitizer; reaching it means the condition never came.
inline constexpr std::chrono::milliseconds kWaitGuard{20'000};

// Checks the condition until it holds, running `between` after each failed check (a 5 ms sleep when
// none is given); false once the guard has passed and a last check still failed.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = kWaitGuard,
                      const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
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
