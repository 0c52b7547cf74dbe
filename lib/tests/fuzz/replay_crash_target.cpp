// A harness for the test of the replay driver: it aborts, as a fuzz target's check does, on any
// input that starts with "crash", and writes the size of every other input to standard error
// (unbuffered, so the lines survive an abort in their order).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 5 && std::memcmp(data, "crash", 5) == 0) std::abort();
    std::fprintf(stderr, "ran %zu bytes\n", size);
    return 0;
}
