/*
 * Sends plug-in and pull-out requests to the core as flatbuffers, and reads from the session the
 * device id a pull-out needs.
 */
#include "support/virtual_cameras.h"

#include <gtest/gtest.h>

#include "link/session.h"
#include "qz_generated.h"
#include "qzlib.h"

namespace tambri::test {

namespace {

constexpr uint8_t kAdd = 0;
constexpr uint8_t kRemove = 1;

void control(uint8_t action, uint32_t device) {
    flatbuffers::FlatBufferBuilder builder;
    const auto op = qz::CreateVirtualCameraControl(builder, action, 1);
    builder.Finish(qz::CreateRequest(builder, device, qz::RequestOp::VirtualCameraControl, op.Union()));
    // ASSERT_NE returns from this function alone, which must therefore stay void; the calling test
    // runs on, marked failed.
    ASSERT_NE(qzSendRequest(builder.GetBufferPointer(), builder.GetSize()), 0u);
}

}  // namespace

void plugIn() { control(kAdd, 0); }
void pullOut(uint32_t device) { control(kRemove, device); }

uint32_t attachedDevice(const Session& session) {
    const std::optional<Session::AttachedCamera> camera = session.attachedCamera();
    if (!camera) {
        // The test goes on after this failure, and the 0 passed to pullOut would mean every
        // camera.
        ADD_FAILURE() << "no camera is attached";
        return 0;
    }
    return camera->device;
}

}  // namespace tambri::test
