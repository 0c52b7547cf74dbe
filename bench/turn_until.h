// How the benches over the application wait: the Qt event loop turned, as the program turns it,
// until a condition holds, for at most a bound. A wait that runs out says on stderr what it waited
// for and for how long, and answers false, so that the bench ends failed instead of spinning.
// Header-only.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <functional>

namespace qz::bench {

// Turns the event loop until `done` holds; false, with "gave up after <n> s waiting for <what>" on
// stderr, once `limit` has passed.
inline bool turnUntil(const char* what, std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "gave up after %lld s waiting for %s\n", static_cast<long long>(limit.count()), what);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Turns the event loop for that long, as a pause between steps that lets the program work.
inline void turnFor(std::chrono::milliseconds pause) {
    const auto end = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

}  // namespace qz::bench
