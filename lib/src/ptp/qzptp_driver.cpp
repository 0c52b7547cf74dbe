// The labels of the program's standard wire ids. Vendor values of the same properties are labelled
// by the device profiles instead.
#include "ptp/qzptp_driver.h"

namespace qz {

// Maps pairs of camera property and value id to display labels, which the lookup below finds by
// scanning the rows from the top. An id is unique only within its property: "auto" stands under
// white balance, focus mode and program mode, so both columns identify a row. The array size is
// part of the type: a row beyond 32 does not compile until the number is raised, and a removed row
// without a lower number leaves a blank entry at the end.
const std::array<CameraPropertyValueMeta, 32> CAMERA_PROPERTY_VALUE_META = {{
    {CameraProperty::StorageMode, "card", "Card"},
    {CameraProperty::StorageMode, "host", "Host (computer)"},
    {CameraProperty::StorageMode, "both", "Card + Host"},
    {CameraProperty::WhiteBalance, "auto", "Auto"},
    {CameraProperty::WhiteBalance, "manual", "Manual"},
    {CameraProperty::WhiteBalance, "auto-onepush", "One-push Auto"},
    {CameraProperty::WhiteBalance, "daylight", "Daylight"},
    {CameraProperty::WhiteBalance, "fluorescent", "Fluorescent"},
    {CameraProperty::WhiteBalance, "tungsten", "Tungsten"},
    {CameraProperty::WhiteBalance, "flash", "Flash"},
    {CameraProperty::FocusMode, "manual", "Manual"},
    {CameraProperty::FocusMode, "auto", "Auto"},
    {CameraProperty::FocusMode, "auto-macro", "Auto Macro"},
    {CameraProperty::MeteringMode, "average", "Average"},
    {CameraProperty::MeteringMode, "center-weighted", "Center-weighted"},
    {CameraProperty::MeteringMode, "multi-spot", "Multi-spot"},
    {CameraProperty::MeteringMode, "center-spot", "Center-spot"},
    {CameraProperty::ProgramMode, "manual", "Manual"},
    {CameraProperty::ProgramMode, "auto", "Auto"},
    {CameraProperty::ProgramMode, "aperture-priority", "Aperture Priority"},
    {CameraProperty::ProgramMode, "shutter-priority", "Shutter Priority"},
    {CameraProperty::ProgramMode, "program-creative", "Program Creative"},
    {CameraProperty::ProgramMode, "program-action", "Program Action"},
    {CameraProperty::ProgramMode, "portrait", "Portrait"},
    {CameraProperty::DriveMode, "single", "Single"},
    {CameraProperty::DriveMode, "continuous", "Continuous"},
    {CameraProperty::DriveMode, "timelapse", "Time-lapse"},
    {CameraProperty::DriveMode, "continuous-high", "Continuous (High)"},
    {CameraProperty::DriveMode, "continuous-medium", "Continuous (Medium)"},
    {CameraProperty::DriveMode, "continuous-low", "Continuous (Low)"},
    {CameraProperty::ControlMode, "computer", "Computer"},
    {CameraProperty::ControlMode, "camera", "Camera"},
}};

// The comparison is exact, including case. FocusMode with "auto-macro" gives "Auto Macro", while
// MeteringMode with "auto" matches no row and gives an empty string, so callers can tell an
// unknown id by the empty result.
String cameraPropertyValueLabel(CameraProperty property, std::string_view id) {
    for (const CameraPropertyValueMeta& meta : CAMERA_PROPERTY_VALUE_META)
        if (meta.property == property && id == meta.id)
            return String(meta.label);
    return String();
}

}  // namespace qz
