// The core opened through qzlib.h with one simulated body of some maker on the fake USB bus: the
// USB backend over the fake bus stands in for the one the flags would choose, the profile folder
// is the shipped one or the standard layer plus the test's layers, and SetUp returns once the
// camera is attached and registered in the library. The body is plugged at construction, so a
// derived fixture's constructor can arrange it before the core opens. Every helper waits bounded;
// everything of FileImportTest (requests, library texts, log lines) applies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_property_state_generated.h"
#include "support/file_import_fixture.h"
#include "support/usb_rig.h"
#include "support/vendor_body.h"

namespace qz::test {

class VendorCameraTest : public FileImportTest {
protected:
    // No layers: the shipped profile folder; otherwise a folder of the shipped standard layer and
    // these layer texts.
    explicit VendorCameraTest(std::unique_ptr<VendorBody> body,
                              std::optional<std::vector<std::string>> profileLayers = std::nullopt);

    void SetUp() override;
    void TearDown() override;
    // Opens the core over the test's folders; a fixture may put them elsewhere first.
    virtual void openLibrary() { FileImportTest::SetUp(); }

    VendorBody& body() { return *m_body; }

    // Sends the request and waits until it completes; its id (0 when the core refused it).
    uint64_t sendAndWait(const std::vector<uint8_t>& message);
    // Sends the request without waiting; its id.
    uint64_t send(const std::vector<uint8_t>& message);
    // The status the request completed with, waiting for it; Cancelled when it did not complete.
    Status completion(uint64_t requestId);

    Status capture();
    Status focus();
    void cancel(uint64_t requestId);  // qzCancelRequest
    Status setProperty(const std::string& id, const std::string& value);
    Status setPropertyRaw(const std::string& id, int64_t raw);
    // The camera's property states in the library, decoded, in stored order.
    std::vector<CameraPropertyStateT> propertyStates() const;
    // The state of one property; none when the library holds none.
    std::optional<CameraPropertyStateT> propertyState(const std::string& id) const;
    // The current value of the property; "<no state>" when the library holds none.
    std::string currentValue(const std::string& id) const;
    // Waits until the library holds the property with that current value.
    bool waitForState(const std::string& id, const std::string& current) const;
    // The values of the property's options, in order; empty when the library holds no state.
    std::vector<std::string> optionValues(const std::string& id) const;

    // Waits (bounded, 20 s) until the condition holds.
    static bool eventually(const std::function<bool()>& condition);

    // Waits until the camera has at least `count` photos, each with its original file in place.
    bool waitForPhotos(size_t count);
    // The paths of the camera's original files, oldest photo first.
    std::vector<std::string> originalFiles() const;
    // Whether the original file of the camera's photo at `index` (oldest first) holds exactly the
    // bytes of the test data file named; says how it differs when it does not.
    testing::AssertionResult originalHolds(size_t index, const std::string& dataFile) const;

    Status scanCard();
    // Every listed object when no handles are given.
    Status importCard(const std::vector<uint32_t>& handles = {});

    // Pulls the cable and waits for the core to report the camera gone.
    bool unplug();
    // Closes the core, joining every thread; the library texts stay readable.
    void closeCore();
    // After closeCore: opens the core again over the same library, photo folder and body, and
    // waits until the camera is attached again; `device` then names it.
    void reopenCore();

    UsbRig rig;
    std::shared_ptr<FakeCamera> camera;  // the body's camera, plugged into rig.bus
    uint32_t device = 0;                 // the camera's device id, for requests to it
    uint64_t cameraRowid = 0;            // from its CameraRowid event
    std::string cameraUuid;              // its row in the library's cameras table

private:
    std::unique_ptr<VendorBody> m_body;
    std::optional<std::vector<std::string>> m_profileLayers;
    std::unique_ptr<IccBackend> m_reopenedBackend;  // the reopened core's, over rig.bus
};

}  // namespace qz::test
