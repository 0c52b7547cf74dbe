// A PTP session already open on a scripted camera, for the operation tests: the OpenSession is
// scripted and made at set-up, and the closing CloseSession is scripted at tear-down.
#pragma once

#include <gtest/gtest.h>

#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_session.h"
#include "support/scripted_executor.h"

namespace qz::test {

class ScriptedSessionTest : public testing::Test {
protected:
    void SetUp() override {
        camera.append({{PtpOperation::OPEN_SESSION, std::vector<uint32_t>{1}}});
        ASSERT_TRUE(session.openSession());
    }
    void TearDown() override { camera.append({{PtpOperation::CLOSE_SESSION}}); }

    ScriptedExecutor camera;
    PtpSession session{camera};
};

}  // namespace qz::test
