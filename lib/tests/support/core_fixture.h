// The core opened through qzlib.h in a temp data folder, without camera backends, with every event
// recorded; closed again after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/event_recorder.h"
#include "support/temp_dir.h"

namespace qz::test {

class CoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static uint64_t send(const std::vector<uint8_t>& message);

    TempDir dir;
    EventRecorder recorder;
};

}  // namespace qz::test
