// The progress throttle: the first report always passes, then only the first report at least
// 250 ms after the last one that passed; the clock is a script, so nothing sleeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sync/qzsync_progress.h"

namespace qz {
namespace {

// The reports that pass when they come at these times (microseconds), in order.
std::vector<int64_t> admitted(const std::vector<int64_t>& times) {
    size_t next = 0;
    SyncProgressThrottle throttle([&] { return times[next]; });
    std::vector<int64_t> passed;
    for (; next < times.size(); ++next)
        if (throttle.admit())
            passed.push_back(times[next]);
    return passed;
}

TEST(SyncProgressThrottle, ReportsEveryTenthOfASecondAreStoredAtZeroPointThreeSecondSteps) {
    std::vector<int64_t> everyTenth;
    for (int64_t step = 0; step <= 12; ++step)
        everyTenth.push_back(step * 100'000);
    EXPECT_EQ(admitted(everyTenth), (std::vector<int64_t>{0, 300'000, 600'000, 900'000, 1'200'000}));
}

TEST(SyncProgressThrottle, TheFirstReportAlwaysPassesThenOnlyAfterAQuarterSecond) {
    const struct {
        const char* name;
        std::vector<int64_t> times;
        std::vector<int64_t> passed;
    } cases[] = {
        {"a clock at zero", {0, 0, 249'999, 250'000}, {0, 250'000}},
        {"a clock far from zero", {1'700'000'000'000'000, 1'700'000'000'100'000}, {1'700'000'000'000'000}},
        {"exactly a quarter second counts", {5, 250'005, 500'004, 500'005}, {5, 250'005, 500'005}},
        {"a burst at one instant", {10, 10, 10, 10}, {10}},
        {"slow reports all pass", {0, 1'000'000, 2'000'000}, {0, 1'000'000, 2'000'000}},
        {"the wait counts from the last stored report", {0, 200'000, 400'000, 600'000, 700'000}, {0, 400'000, 700'000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admitted(c.times), c.passed) << c.name;
}

}  // namespace
}  // namespace qz
