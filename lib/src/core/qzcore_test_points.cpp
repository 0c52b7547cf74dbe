// The test points' hook: set by a test, read at every point under a mutex only while one is set.
#include "core/qzcore_test_points.h"

#include <atomic>
#include <mutex>

namespace qz {
namespace {

std::atomic<bool> hookSet{false};
std::mutex hookLock;  // guards hook
std::function<void(std::string_view)> hook;

}  // namespace

void testPoint(std::string_view name) {
    if (!hookSet.load(std::memory_order_acquire))
        return;
    std::function<void(std::string_view)> called;
    {
        std::lock_guard lock(hookLock);
        called = hook;
    }
    if (called)
        called(name);
}

void setTestPointHookForTests(std::function<void(std::string_view name)> given) {
    std::lock_guard lock(hookLock);
    hook = std::move(given);
    hookSet.store(static_cast<bool>(hook), std::memory_order_release);
}

}  // namespace qz
