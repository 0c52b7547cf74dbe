// Cameras and the device's sync level as the application sees them: a known camera with its
// counters, the attached camera's identity, one camera property with its values (decoded from the
// blob the core stores), and how much of the account's photos this computer keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/row_columns.h"

namespace tambri {

struct CameraBody {
    std::string uuid;
    std::string make;
    std::string model;
    std::string serial;
    int64_t shutterCount = 0;
    int64_t photoCount = 0;
    int64_t firstCapture = 0;
    int64_t lastCapture = 0;

    static CameraBody fromRow(const Row& row);
    bool operator==(const CameraBody&) const = default;
};

struct CameraRow {
    std::string uuid;
    std::string make;
    std::string model;
    std::string serial;
    static CameraRow fromRow(const Row& row);
};

struct CameraSetting {
    struct Choice {
        std::string id;
        std::string label;
        bool operator==(const Choice&) const = default;
    };
    std::string id;
    std::string label;
    bool writable = false;
    std::string current;
    std::string currentLabel;  // the first choice's label whose id is current, else current itself
    std::vector<Choice> values;

    // From one stored property blob; none for an empty blob or one the bridge refuses. Every text
    // is copied, so the blob may go afterwards.
    static std::optional<CameraSetting> fromBlob(std::span<const uint8_t> blob);
    bool operator==(const CameraSetting&) const = default;
};

// In the order of the core's levels: a level's position is what the core takes.
enum class SyncLevel { ingest, library, thumbnails, display, originals };

// The stored name of a level, exact and case-sensitive; nothing, "" or any other text is
// thumbnails.
SyncLevel syncLevelFromSql(const std::optional<std::string>& text);

}  // namespace tambri
