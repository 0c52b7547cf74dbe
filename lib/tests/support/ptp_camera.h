// Building blocks for scripted PTP cameras: the DeviceInfo of a made-up body, the steps of a
// connect, the payloads of ObjectInfo and DevicePropDesc, and a profile folder (the shipped
// standard layer plus layers of the test) opened as the PTP layer's profile folder for one test.
#pragma once

#include <string>
#include <vector>

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_property.h"
#include "support/scripted_executor.h"
#include "support/temp_dir.h"

namespace qz::test {

inline constexpr uint16_t PTP_OK = 0x2001;

PtpDeviceInfo cameraInfo(const char* manufacturer, const char* model, uint32_t vendorExtensionId = 0);

// OpenSession, then GetDeviceInfo answered with the info.
std::vector<ScriptedStep> connectSteps(const PtpDeviceInfo& info);

// An event container as the camera's interrupt pipe delivers it.
PtpContainer cameraEvent(uint16_t code, std::vector<uint32_t> params);

std::vector<uint8_t> objectInfoPayload(const PtpObjectInfo& info);
std::vector<uint8_t> propDescPayload(const PtpDevicePropDesc& desc);

// A UINT16 property with an enumeration of the values, the first being current.
PtpDevicePropDesc enumeratedDesc(uint16_t code, std::vector<uint64_t> values, uint16_t dataType = 0x0004);

// Sets $QZ_PTP_DATA to a fresh folder holding the shipped standard.toml and the given layers, and
// opens the PTP layer; closes it and unsets the variable at the end of scope.
class ProfileFolder {
public:
    explicit ProfileFolder(const std::vector<std::string>& layers = {});
    ~ProfileFolder();
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

private:
    TempDir m_folder;
};

}  // namespace qz::test
