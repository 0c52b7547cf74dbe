// Qt's event loop as the model tests turn it: one application for the whole run, and turning
// until a condition holds, a queued call has run or a timer has fired.
#pragma once

#include <chrono>
#include <functional>

namespace tambri::test {

// The one QCoreApplication of the test run, made on first use.
void ensureApplication();
// Turns the event loop until done() holds; false when the limit passed first. The limit is the
// one the plain build needs: it is stretched for a sanitizer build as the core's waits are
// (qz::test::waitGuard), so a default or explicit limit never has to guess the build.
bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Turns the event loop until a call queued now has run: whatever was queued before it ran first.
bool turnQueued();
// Turns the event loop until a timer started now for `span` has fired: the timers started before
// it and due sooner have fired by then, however late the machine runs.
bool turnPastTimers(std::chrono::milliseconds span);

}  // namespace tambri::test
