// Named points in the core's work where a test may step in: the kill tests end the process there,
// the race tests let another writer act. Nothing happens at a point unless a test set a hook, and
// a point costs one atomic load then.
#pragma once

#include <functional>
#include <string_view>

namespace qz {

// Calls the hook a test set, on the calling thread, with the point's name.
void testPoint(std::string_view name);

// Sets (or, empty, clears) the hook every point calls; for tests only.
void setTestPointHookForTests(std::function<void(std::string_view name)> hook);

}  // namespace qz
