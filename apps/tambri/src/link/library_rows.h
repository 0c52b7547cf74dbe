// A capture session and a photo of the photo browser's list, as the library's rows give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/row_columns.h"

namespace tambri {

struct SessionRow {
    std::string uuid;
    int64_t number = 0;
    std::string name;
    int64_t startedAt = 0;
    int64_t photoCount = 0;
    std::vector<std::string> tags;

    static SessionRow fromRow(const Row& row);
    // "#12 Studio", or "#3 (unnamed)".
    std::string title() const;
    bool operator==(const SessionRow&) const = default;
};

struct PhotoRow {
    std::string uuid;
    std::string cameraFilename;
    int64_t capturedAt = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string cameraModel;
    std::string thumbnailPath;
    int64_t rating = 0;
    bool culled = false;
    std::string storedName;
    std::vector<std::string> tags;
    std::string cameraSerial;
    int64_t sessionNumber = 0;
    std::string sessionName;
    int64_t recordedAt = 0;

    static PhotoRow fromRow(const Row& row);
    bool operator==(const PhotoRow&) const = default;
};

}  // namespace tambri
