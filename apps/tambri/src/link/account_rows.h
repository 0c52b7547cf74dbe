// The account the library is paired with and who holds a photo's original: a device of the
// account, what this library holds by kind of file, whether other devices hold an original, and a
// pending question whether to free a photo's space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/row_columns.h"

namespace tambri {

struct AccountDevice {
    std::string name;
    std::string platform;
    bool live = false;
    bool reportsCameras = false;
    std::string cameras;
    std::string deviceId;
    int64_t pairedAt = 0;
    int64_t lastSeenAt = 0;
    int64_t heldOriginals = 0;
    int64_t heldOriginalBytes = 0;
    int64_t heldDisplays = 0;

    static AccountDevice fromRow(const Row& row);
    bool operator==(const AccountDevice&) const = default;
};

struct Holdings {
    struct Held {
        int64_t files = 0;
        int64_t bytes = 0;
        bool operator==(const Held&) const = default;
    };
    std::map<std::string, Held> kinds;  // a later row of a kind replaces an earlier one

    static Holdings fromRows(const std::vector<Row>& rows);
    bool operator==(const Holdings&) const = default;
};

// Whether other devices hold a photo's original: named ones (each once, first met first), none, not
// known, or not asked at all since this computer is not paired.
struct HolderAnswer {
    enum class Kind { elsewhere, lone, unchecked, unpaired };
    Kind kind = Kind::unchecked;
    std::vector<std::string> names;  // for elsewhere only, never empty there

    static HolderAnswer elsewhere(std::vector<std::string> names) { return {Kind::elsewhere, std::move(names)}; }
    static HolderAnswer lone() { return {Kind::lone, {}}; }
    static HolderAnswer unchecked() { return {Kind::unchecked, {}}; }
    static HolderAnswer unpaired() { return {Kind::unpaired, {}}; }
    bool operator==(const HolderAnswer&) const = default;
};

struct FreeSpaceAsk {
    std::string uuid;
    HolderAnswer answer;
    bool operator==(const FreeSpaceAsk&) const = default;
};

}  // namespace tambri
