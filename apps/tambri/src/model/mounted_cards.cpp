#include "model/mounted_cards.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace tambri {

namespace fs = std::filesystem;

namespace {

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9' && c - '0' < base)
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A mount of the table: its device number, the folder of the volume mounted ("/" for the whole
// volume, another folder for a bind mount), its mount point and its source.
struct Mount {
    std::string device;  // "major:minor"
    std::string root;
    std::string point;
    std::string source;
};

std::vector<Mount> mounts(const fs::path& proc) {
    std::vector<Mount> found;
    std::ifstream table(proc / "self" / "mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source))
            continue;
        found.push_back({device, decodedMountText(root), decodedMountText(point), decodedMountText(source)});
    }
    return found;
}

bool hidden(const fs::path& point) {
    for (const fs::path& component : point)
        if (component.native().size() > 1 && component.native()[0] == '.')
            return true;
    return false;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A block device whose disk the kernel calls removable, or that sits on a USB or MMC bus. Network
// and pseudo file systems have no block device and never count.
bool removableBlockDevice(const fs::path& sys, const std::string& device) {
    std::error_code error;
    const fs::path node = fs::canonical(sys / "dev" / "block" / device, error);
    if (error)
        return false;
    const fs::path disk = fs::exists(node / "partition", error) ? node.parent_path() : node;
    if (firstLine(disk / "removable") == "1")
        return true;
    for (const fs::path& component : node) {
        const std::string& name = component.native();
        if (name.rfind("usb", 0) == 0 || name.rfind("mmc", 0) == 0)
            return true;
    }
    return false;
}

// The label whose link in dev/disk/by-label leads to the source device; "" without one.
std::string labelOf(const fs::path& dev, const std::string& source) {
    if (source.rfind("/dev/", 0) != 0)
        return "";
    std::error_code error;
    const fs::path device = fs::canonical(dev / source.substr(5), error);
    if (error)
        return "";
    for (fs::directory_iterator entry(dev / "disk" / "by-label", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code resolved;
        if (fs::canonical(entry->path(), resolved) == device && !resolved)
            return decodedMountText(entry->path().filename().string());
    }
    return "";
}

}  // namespace

std::string decodedMountText(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            if (text[i + 1] == 'x') {
                const int high = digitValue(text[i + 2], 16), low = digitValue(text[i + 3], 16);
                if (high >= 0 && low >= 0) {
                    decoded += static_cast<char>(high * 16 + low);
                    i += 3;
                    continue;
                }
            }
            const int a = digitValue(text[i + 1], 8), b = digitValue(text[i + 2], 8), c = digitValue(text[i + 3], 8);
            if (a >= 0 && b >= 0 && c >= 0 && a < 4) {
                decoded += static_cast<char>(a * 64 + b * 8 + c);
                i += 3;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

std::vector<MountedCard> MountedCard::all(const MountRoots& roots) {
    std::vector<MountedCard> cards;
    std::set<std::string> devices;
    for (const Mount& mount : mounts(roots.proc)) {
        const fs::path point(mount.point);
        // A bind mount shows a folder of a volume, not the volume: the card is where its root is.
        if (mount.root != "/" || devices.count(mount.device) || hidden(point) ||
            !removableBlockDevice(roots.sys, mount.device))
            continue;
        std::error_code error;
        if (!fs::is_directory(point / "DCIM", error))
            continue;
        devices.insert(mount.device);
        std::string name = labelOf(roots.dev, mount.source);
        if (name.empty())
            name = point.filename().empty() ? point.parent_path().filename().string() : point.filename().string();
        cards.push_back({mount.point, name});
    }
    return cards;
}

}  // namespace tambri
