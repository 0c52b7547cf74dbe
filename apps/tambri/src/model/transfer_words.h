// The Transfers page's sentences: how long a finished transfer stays listed, and the one line under
// a running batch with its rate, the bytes in flight and the time left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tambri {

// One direction's batch as its block shows it: files done and left, the queued ones behind those in
// flight, the bytes of the flight, the bytes of the files done, and the rate (bytes per second).
struct Batch {
    int64_t done = 0;
    int64_t left = 0;
    int64_t queued = 0;
    int64_t flightDone = 0;
    int64_t flightTotal = 0;
    int64_t doneBytes = 0;
    std::optional<double> rate;
};

// "It stays for 7 days afterwards; Settings changes that."; below 1 day, until cleared.
std::string transferStays(int64_t days);

// "2.5 MB/s · 4 MB of 10 MB · about 6 min left", each part only when known; "" with none.
std::string batchFacts(const Batch& batch);

// The bar's share of the batch: done plus the moved share of the flight, out of the files in the
// batch (at least 1).
double batchShare(const Batch& batch);
double batchTotal(const Batch& batch);

}  // namespace tambri
