// The memory this test process holds, for the tests that bound what a large transfer costs.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace qz::test {

namespace detail {

// A line of /proc/self/status ("VmHWM:", "VmRSS:"), in bytes; 0 when it is not there.
inline uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    uint64_t kib = 0;
    while (status >> name) {
        if (name == field && status >> kib)
            return kib * 1024;
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace detail

// The most memory this process has held at once since the peak was last started over, in bytes.
inline uint64_t peakResidentBytes() { return detail::statusBytes("VmHWM:"); }

// Starts the peak over from the memory held now, so that a bound covers the test's own work and
// not what an earlier test in the same process held; the bytes held now. Where the kernel keeps
// the peak for the process's life, the peak stays as it was and this answers it.
inline uint64_t restartPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return peakResidentBytes();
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
