// Sessions and photo rows by their column tables; positions not named here are not read.
#include "link/library_rows.h"

namespace tambri {

SessionRow SessionRow::fromRow(const Row& row) {
    // The values fill the members in the order they are declared, so the struct and this list must
    // change together: swapping startedAt and photoCount there would still compile and mix up the
    // two.
    const Columns c(row);
    return {c.text(0), c.number(1), c.text(2), c.time(3), c.number(4), c.tags(5)};
}

std::string SessionRow::title() const {
    return "#" + std::to_string(number) + " " + (name.empty() ? std::string("(unnamed)") : name);
}

// Members are set by name, so their order in the struct is free, but each index must match the
// query's column order.
PhotoRow PhotoRow::fromRow(const Row& row) {
    const Columns c(row);
    PhotoRow photo;
    photo.uuid = c.text(0);
    photo.cameraFilename = c.text(1);
    photo.capturedAt = c.time(2);
    photo.width = c.number(3);
    photo.height = c.number(4);
    photo.cameraModel = c.text(8);
    photo.thumbnailPath = c.text(9);
    photo.rating = c.number(10);
    photo.culled = c.flag(13);
    photo.storedName = c.storedName(14, 1);
    photo.tags = c.tags(15);
    photo.cameraSerial = c.serial(16);
    photo.sessionNumber = c.number(17);
    photo.sessionName = c.text(18);
    photo.recordedAt = c.time(19);
    return photo;
}

}  // namespace tambri
