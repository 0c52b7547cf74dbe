// Settling a cold body: one connect of a temporary device over the executor, timed and logged,
// with the PTP layer opened for the call only when it was closed.
#include <gtest/gtest.h>

#include "ptp/qzptp_context.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "transport/qztransport_context.h"

namespace qz {
namespace {

TEST(TransportSettle, ConnectsOnceAndLeavesAClosedPtpLayerClosed) {
    test::LogCapture log;
    setenv("QZ_PTP_DATA", QZ_SHIPPED_PROFILE_DIR, 1);
    test::ScriptedExecutor camera(test::connectSteps(test::cameraInfo("Canon Inc.", "EOS R5")));
    camera.append({{PtpOperation::CLOSE_SESSION}});
    transportSettleColdBody(camera);
    EXPECT_FALSE(ptpIsOpen());
    EXPECT_TRUE(log.contains("[INFO] transport: settled a cold Canon body in "));
    EXPECT_TRUE(log.contains("ms (connect ok)"));
    EXPECT_TRUE(log.contains("ptp: loaded 0 vendor/model profile layer(s)"));
    unsetenv("QZ_PTP_DATA");
}

TEST(TransportSettle, AnOpenPtpLayerStaysOpenAndAFailedConnectIsLogged) {
    test::LogCapture log;
    test::ProfileFolder profiles;
    test::ScriptedExecutor camera({{PtpOperation::OPEN_SESSION, std::nullopt, std::nullopt}});
    camera.queueResetResults({false});
    transportSettleColdBody(camera);
    EXPECT_TRUE(ptpIsOpen());
    EXPECT_TRUE(log.contains("ms (connect failed)"));
}

}  // namespace
}  // namespace qz
