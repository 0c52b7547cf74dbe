// Where a camera's photos go, in a photographer's words: the storage-mode values the panel knows,
// and the choices it offers in a fixed order whatever order the camera lists them in.
#pragma once

#include <string>
#include <vector>

#include "link/camera_rows.h"

namespace tambri {

struct StorageWorded {
    std::string name;
    std::string consequence;  // "" for a value the table does not know
    bool operator==(const StorageWorded&) const = default;
};

// The words of a storage value; an unknown value keeps the camera's own label.
StorageWorded storageWorded(const std::string& value, const std::string& label);

// The known values first ("both", "host", "card", each its first listing), then the camera's
// others in its own order, without repeats of a value already taken.
std::vector<CameraSetting::Choice> storageChoices(const CameraSetting& storage);

}  // namespace tambri
