// Mounted volumes that look like camera cards: local and removable, with a "DCIM" folder at the
// root. Read from the kernel's mount table and sysfs, so it runs on any thread and keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tambri {

// Where the kernel's views are; tests hand fixture trees.
struct MountRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
};

struct MountedCard {
    std::string path;  // the mount point, also the card's source id
    std::string name;  // the volume label, else the mount point's last component

    // The cards mounted now, in mount order, each device once; empty when nothing can be read.
    static std::vector<MountedCard> all(const MountRoots& roots = MountRoots());
    bool operator==(const MountedCard&) const = default;
};

// The text with the mount table's octal escapes (\040 for a space) and the label links' hex
// escapes (\x20) decoded.
std::string decodedMountText(const std::string& text);

}  // namespace tambri
