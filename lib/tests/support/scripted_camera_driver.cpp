/*
 * Plays a CameraScript back to the engine: events leave the script as they are reported, while
 * files stay in it and can be read repeatedly. Calls are counted in the same script, which the
 * driver holds by reference. The free functions build events to put in the script's ticks.
 */
#include "support/scripted_camera_driver.h"

namespace qz::test {

std::vector<CameraDriverEvent> ScriptedCameraDriver::tick(std::chrono::steady_clock::time_point) {
    // Once the script runs out, further ticks are quiet rather than failures.
    if (m_script.ticks.empty())
        return {};
    std::vector<CameraDriverEvent> events = std::move(m_script.ticks.front());
    m_script.ticks.pop_front();
    return events;
}

std::vector<CameraPropertyInfo> ScriptedCameraDriver::readProperties() {
    ++m_script.propertyReads;
    return {CameraPropertyInfo{CameraProperty::Iso, true, true, "100", {{"100", "100", 100}}}};
}

std::optional<CameraDownloadedObject> ScriptedCameraDriver::downloadObject(uint64_t handle) {
    // Counted before the lookup, so a read that fails counts too.
    ++m_script.downloads[handle];
    auto found = m_script.files.find(handle);
    if (found == m_script.files.end())
        return std::nullopt;
    return found->second;
}

CameraDriverEvent scriptedFinished(uint64_t id, uint8_t status) {
    CameraDriverEvent event;
    event.kind = CameraDriverEvent::Finished;
    event.requestId = id;
    event.status = static_cast<CameraDriverStatus>(status);
    return event;
}

CameraDriverEvent scriptedObject(uint64_t handle, const char* name, uint64_t group, bool primary, uint8_t format,
                                 const char* groupName) {
    CameraDriverEvent event;
    event.kind = CameraDriverEvent::ObjectAdded;
    event.handle = handle;
    event.filename = name;
    event.format = format;
    event.fetchNow = true;
    event.inBuffer = true;  // in the camera's memory, as a frame shot to the computer is
    event.groupId = group;
    // A non-zero group always announces two files, so a test has to script both to complete it.
    event.groupCount = group ? 2 : 1;
    event.groupPrimary = primary;
    event.groupFormat = 2;
    event.groupName = groupName;
    event.capturedAt = group ? 1'700'000'000'000'000 : 0;
    return event;
}

}  // namespace qz::test
