// What the application hands the core when it opens it, and the open record built from it. One
// function builds the record, so what the core would be told is checked without opening it.
#pragma once

#include <filesystem>
#include <string>

#include "qzlib.h"

namespace tambri {

inline constexpr uint32_t kVirtualCameraTransport = 2;  // the virtual cameras only
inline constexpr uint32_t kUsbTransport = 4;            // the USB cameras
inline constexpr int32_t kOpeningSyncLevel = 2;         // thumbnails; the library keeps its own level

struct CoreOpening {
    std::string libraryFolder;  // the core's data folder: database and log
    std::string photoFolder;
    std::string deviceName;
    std::string token;         // empty when not paired, as are the two below
    std::string serverLetter;
    std::string accountId;
    bool virtualCamera = false;
    QzEventCallback eventCallback = nullptr;
    void* eventContext = nullptr;
};

// The record for qzOpen. Its texts point into `opening`, which must outlive it; the texts that
// are empty when not paired are handed over as none.
QzOpenOptions openOptions(const CoreOpening& opening);

// This computer's name as the user knows it: the pretty host name of /etc/machine-info, else the
// host name, else "Linux".
std::string deviceName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The application's resources, "resources" beside its executable.
std::filesystem::path resourceFolder();

}  // namespace tambri
