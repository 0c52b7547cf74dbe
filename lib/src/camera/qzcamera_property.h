// The camera's settable properties as the rest of the system names them: a 16-bit number, an id
// text that requests, stored property states and the application use, and a label to show. The
// table holds one row per property, in property order; a number without a row has no id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/qzcore_string.h"

namespace qz {

// Values beyond ColorTemperature may arrive from outside; they name no property.
enum class CameraProperty : uint16_t {
    Aperture = 0,
    ShutterSpeed = 1,
    Iso = 2,
    ExposureCompensation = 3,
    ImageQuality = 4,
    WhiteBalance = 5,
    FocusMode = 6,
    DriveMode = 7,
    MeteringMode = 8,
    ProgramMode = 9,
    StorageMode = 10,
    ControlMode = 11,
    ColorTemperature = 12,
};

struct CameraPropertyMeta {
    CameraProperty property;
    const char* id;
    const char* label;
};

inline constexpr std::array<CameraPropertyMeta, 13> CAMERA_PROPERTY_META = {{
    {CameraProperty::Aperture, "aperture", "Aperture"},
    {CameraProperty::ShutterSpeed, "shutter-speed", "Shutter Speed"},
    {CameraProperty::Iso, "iso", "ISO"},
    {CameraProperty::ExposureCompensation, "exposure-compensation", "Exposure Compensation"},
    {CameraProperty::ImageQuality, "image-quality", "Image Quality"},
    {CameraProperty::WhiteBalance, "white-balance", "White Balance"},
    {CameraProperty::FocusMode, "focus-mode", "Focus Mode"},
    {CameraProperty::DriveMode, "drive-mode", "Drive Mode"},
    {CameraProperty::MeteringMode, "metering-mode", "Metering Mode"},
    {CameraProperty::ProgramMode, "program-mode", "Program Mode"},
    {CameraProperty::StorageMode, "storage-mode", "Storage Mode"},
    {CameraProperty::ControlMode, "control-mode", "Control Mode"},
    {CameraProperty::ColorTemperature, "color-temperature", "Color Temperature"},
}};

// The property's id text; empty for a number that names no property.
inline const char* cameraPropertyId(CameraProperty property) {
    const auto index = static_cast<uint16_t>(property);
    return index < CAMERA_PROPERTY_META.size() ? CAMERA_PROPERTY_META[index].id : "";
}

// The wanted value of a property: the id of a choice, a raw number, both or neither; the driver
// decides which it uses.
struct CameraPropertyTarget {
    std::optional<String> value;
    std::optional<int64_t> raw;
};

}  // namespace qz
