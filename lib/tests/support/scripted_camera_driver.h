// A camera driver of the test's own making, for tests of the camera engine: each tick reports the
// next scripted events, a download answers the scripted file of its handle (none: the read fails),
// and every call the engine makes about a frame is counted. The script outlives the driver, so a
// test reads it after the engine is gone.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "camera/qzcamera_driver.h"

namespace qz::test {

struct CameraScript {
    std::deque<std::vector<CameraDriverEvent>> ticks;  // what each tick reports
    std::map<uint64_t, CameraDownloadedObject> files;
    int propertyReads = 0;
    bool lost = false;
    std::optional<uint64_t> shutterCount = 1234;
    std::vector<CameraPropertyTarget> targets;  // of every property set, in order
    std::map<uint64_t, int> downloads;          // reads asked, by handle
    std::vector<uint64_t> held;                 // objectHeld calls, in order
    std::vector<uint64_t> kept;                 // objectKept calls, in order
    std::set<uint64_t> handedOver;              // handles a whole read hands over (offered no more)
    bool keepsForNextConnection = false;
};

class ScriptedCameraDriver : public CameraDriver {
public:
    explicit ScriptedCameraDriver(CameraScript& script) : m_script(script) {}
    bool connect() override { return true; }
    CameraIdentity identity() const override { return {"Acme", "Snap 2", "77"}; }
    bool lost() const override { return m_script.lost; }
    std::optional<uint64_t> shutterCount() override { return m_script.shutterCount; }
    void capture(uint64_t) override {}
    void autofocus(uint64_t) override {}
    void setProperty(uint64_t, CameraProperty, const CameraPropertyTarget& target) override {
        m_script.targets.push_back(target);
    }
    void cancel(uint64_t) override {}
    std::vector<CameraDriverEvent> tick(std::chrono::steady_clock::time_point) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::optional<CameraDownloadedObject> downloadObject(uint64_t handle) override;
    void objectHeld(uint64_t handle) override { m_script.held.push_back(handle); }
    void objectKept(uint64_t handle) override { m_script.kept.push_back(handle); }
    bool offersAgainAfterRead(uint64_t handle) const override { return !m_script.handedOver.contains(handle); }
    bool keepsUnkeptForNextConnection() const override { return m_script.keepsForNextConnection; }

private:
    CameraScript& m_script;
};

// A request's end as the driver reports it.
CameraDriverEvent scriptedFinished(uint64_t id, uint8_t status);
// A file in the camera's memory to fetch now; in a capture group of two when `group` is not 0.
CameraDriverEvent scriptedObject(uint64_t handle, const char* name, uint64_t group, bool primary, uint8_t format,
                                 const char* groupName = "");

}  // namespace qz::test
