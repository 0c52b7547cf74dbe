// Settling a cold body: one connect of a temporary device over the executor (the Canon handshake
// and farewell for a Canon body), timed and logged, with the PTP layer opened for the call only
// when it was closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ptp/qzptp_context.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "transport/qztransport_context.h"

namespace qz {
namespace {

// The vendor and model layers shipped beside the standard one.
size_t shippedLayers() {
    size_t layers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QZ_SHIPPED_PROFILE_DIR))
        layers += entry.path().extension() == ".toml" && entry.path().filename() != "standard.toml" ? 1 : 0;
    return layers;
}

TEST(TransportSettle, ConnectsOnceAndLeavesAClosedPtpLayerClosed) {
    test::LogCapture log;
    setenv("QZ_PTP_DATA", QZ_SHIPPED_PROFILE_DIR, 1);
    test::ScriptedExecutor camera(test::connectSteps(test::cameraInfo("Canon Inc.", "EOS R5")));
    using Params = std::vector<uint32_t>;
    const std::vector<uint8_t> emptyInfoEx(16, 0);
    const std::vector<uint8_t> terminatorOnly = {8, 0, 0, 0, 0, 0, 0, 0};
    // The Canon handshake (the shipped profile names no CaptureDestination wire, so none is
    // written), then its farewell when the throwaway device goes.
    camera.append({{0x9108, Params{}, test::PTP_OK, {}, emptyInfoEx},
                   {0x9114, Params{1}},
                   {0x9115, Params{1}},
                   {0x9127, Params{0xD1AF}},
                   {0x9114, Params{1}},
                   {0x9115, Params{1}},
                   {0x911A, Params{0x4FFFFFFF, 0x1000, 1}},
                   {0x9127, Params{0xD1AF}},
                   {0x9116, Params{}, test::PTP_OK, {}, terminatorOnly},
                   {0x9129, Params{2}},
                   {0x9129, Params{1}},
                   {0x9114, Params{0}},
                   {0x9115, Params{0}}});
    camera.append({{PtpOperation::CLOSE_SESSION}});
    transportSettleColdBody(camera);
    EXPECT_FALSE(ptpIsOpen());
    EXPECT_EQ(camera.stepsLeft(), 0u);
    EXPECT_TRUE(log.contains("[INFO] transport: settled a cold Canon body in "));
    EXPECT_TRUE(log.contains("ms (connect ok)"));
    EXPECT_FALSE(log.contains("handshake failed"));
    EXPECT_TRUE(log.contains("ptp: loaded " + std::to_string(shippedLayers()) + " vendor/model profile layer(s)"));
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
