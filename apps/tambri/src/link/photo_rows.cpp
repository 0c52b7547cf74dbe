// Photo rows by their column tables, and the texts the pages make of them.
#include "link/photo_rows.h"

#include <charconv>

#include "link/photo_files.h"

namespace tambri {

namespace {

std::string joinedCamera(const std::string& model, const std::string& serial) {
    // With one of them empty the sum is just the other, and with both empty it is "", so no
    // separator is left dangling.
    if (model.empty() || serial.empty())
        return model + serial;
    return model + " · " + serial;
}

// "#4 Studio" or "#4" for a numbered session.
std::string numberedSession(int64_t number, const std::string& name) {
    return "#" + std::to_string(number) + (name.empty() ? "" : " " + name);
}

}  // namespace

// The indexes are those of the detail query alone: the serial is column 9 here, but 16 in PhotoRow
// and 12 in LiveFrame.
PhotoDetail PhotoDetail::fromRow(const Row& row) {
    const Columns c(row);
    PhotoDetail detail;
    detail.uuid = c.text(0);
    detail.cameraFilename = c.text(1);
    detail.capturedAt = c.time(2);
    detail.recordedAt = c.time(3);
    detail.width = c.number(4);
    detail.height = c.number(5);
    detail.seqnum = c.text(6);
    detail.cameraModel = c.text(8);
    detail.cameraSerial = c.serial(9);
    detail.displayPath = c.text(10);
    detail.thumbnailPath = c.text(11);
    detail.rating = c.number(12);
    detail.culled = c.flag(13);
    detail.storedName = c.storedName(14, 1);
    // Column 14 is read twice: as it stands for the path, and together with column 1 for the
    // stored name above.
    detail.originalPath = c.text(14);
    detail.tags = c.tags(15);
    detail.sessionNumber = c.number(16);
    detail.sessionName = c.text(17);
    // A state text that transferStateFromRaw does not know counts as waiting, so the row is still
    // shown.
    detail.state = transferStateFromRaw(c.text(18)).value_or(TransferState::waiting);
    detail.bytesDone = c.number(19);
    detail.bytesTotal = c.number(20);
    return detail;
}

std::string PhotoDetail::camera() const { return joinedCamera(cameraModel, cameraSerial); }

std::string PhotoDetail::session() const {
    // Numbers from 1 up are session numbers; 0, the member's default, or less leaves only the name
    // to show.
    if (sessionNumber < 1)
        return sessionName.empty() ? "none" : sessionName;
    return numberedSession(sessionNumber, sessionName);
}

PhotoFile PhotoFile::fromRow(const Row& row) {
    const Columns c(row);
    // Filled in the order the members are declared: kind, byteSize, path, cameraFilename.
    // Reordering path and cameraFilename in the struct would compile and swap them.
    return {c.text(0), c.number(2), c.text(5), c.text(6)};
}

AddableTag AddableTag::fromRow(const Row& row) {
    const Columns c(row);
    return {c.text(0), c.time(1)};
}

LiveFrame LiveFrame::fromRow(const Row& row) {
    const Columns c(row);
    LiveFrame frame;
    frame.uuid = c.text(0);
    frame.cameraFilename = c.text(1);
    frame.capturedAt = c.time(2);
    frame.width = c.number(3);
    frame.height = c.number(4);
    frame.displayPath = c.text(5);
    frame.thumbnailPath = c.text(6);
    frame.rating = c.number(7);
    frame.storedName = c.storedName(8, 1);
    frame.originalPath = c.text(8);
    frame.culled = c.flag(9);
    frame.cameraModel = c.text(10);
    frame.cameraUuid = c.text(11);
    frame.cameraSerial = c.serial(12);
    frame.sessionNumber = c.number(13);
    frame.sessionName = c.text(14);
    return frame;
}

// Copies member by member, so a member added to LiveFrame stays at its default here until it is
// copied too. Since cameraUuid stays empty, such a frame is unequal to one of the same photo from
// fromRow that has a camera uuid.
LiveFrame LiveFrame::fromDetail(const PhotoDetail& detail) {
    LiveFrame frame;
    frame.uuid = detail.uuid;
    frame.capturedAt = detail.capturedAt;
    frame.width = detail.width;
    frame.height = detail.height;
    frame.displayPath = detail.displayPath;
    frame.thumbnailPath = detail.thumbnailPath;
    frame.rating = detail.rating;
    frame.storedName = detail.storedName;
    frame.originalPath = detail.originalPath;
    frame.culled = detail.culled;
    frame.cameraModel = detail.cameraModel;
    frame.cameraFilename = detail.cameraFilename;
    frame.cameraSerial = detail.cameraSerial;
    frame.sessionNumber = detail.sessionNumber;
    frame.sessionName = detail.sessionName;
    return frame;
}

// Looks at the disk on each call, so two calls may differ when the file or the folder comes or
// goes between them.
bool LiveFrame::displayHere() const { return PhotoFiles::here(displayPath); }
bool LiveFrame::originalHere() const { return PhotoFiles::here(originalPath); }
bool LiveFrame::away() const {
    // One path in the missing folder is enough. An empty path is never away, because it cannot
    // begin with a folder's name.
    return PhotoFiles::away(displayPath) || PhotoFiles::away(originalPath) || PhotoFiles::away(thumbnailPath);
}

LiveDevice LiveDevice::fromRow(const Row& row) {
    const Columns c(row);
    return {c.text(0), c.oneFlag(1), c.text(2)};
}

std::string PreviewFacts::camera() const { return joinedCamera(cameraModel, cameraSerial); }

std::string PreviewFacts::dimensions() const {
    if (width <= 0 || height <= 0)
        return {};
    // Each side becomes a double before the product, so large sides cannot overflow int64_t. 5184
    // by 3456 gives 17,915,904 pixels, 17.915904 here and "17.9" below.
    const double megapixels = static_cast<double>(width) * static_cast<double>(height) / 1'000'000.0;
    char figure[64];
    // to_chars ignores the locale, so the decimal sign is always a point. It writes no closing
    // zero, hence the string is built from figure up to end. Even the largest sides give about
    // 8.5e31, 34 characters with the decimal, which fits the 64.
    const auto [end, error] = std::to_chars(figure, figure + sizeof figure, megapixels, std::chars_format::fixed, 1);
    const std::string count = error == std::errc() ? std::string(figure, end) : std::string("0.0");
    return std::to_string(width) + " × " + std::to_string(height) + " · " + count + " MP";
}

std::string PreviewFacts::session() const {
    // Unlike PhotoDetail::session, a photo with neither number nor name gives "" here and not
    // "none".
    return sessionNumber < 1 ? sessionName : numberedSession(sessionNumber, sessionName);
}

}  // namespace tambri
