// The memory this test process holds, for the tests that bound what a large transfer costs.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace qz::test {

// The most memory this process has held at once, in bytes.
inline uint64_t peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

// False under AddressSanitizer: its guard zones around every allocation and its quarantine of
// freed memory grow the process by more than the bounds these tests set on our code.
constexpr bool memoryIsOurs() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

}  // namespace qz::test
