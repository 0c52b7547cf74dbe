// Transfer rows by their column tables.
#include "link/transfer_rows.h"

#include <algorithm>

namespace tambri {

namespace {

// Positions 29 to 34 hold six outcomes, so a column inserted before them in the row moves this
// number.
constexpr size_t kFirstMovedPosition = 29;  // thumbnail, display, original down; then the same up
constexpr const char* kMovedKinds[] = {"thumbnail", "display", "original"};
constexpr int64_t kDefaultHistoryDays = 7;

}  // namespace

// The states are listed without a default label, so a compiler can warn when a new one is left
// out; the last return serves values outside the enum.
std::optional<std::string> word(ActivityState state) {
    switch (state) {
    case ActivityState::downloading: return "Downloading";
    case ActivityState::uploading: return "Uploading";
    case ActivityState::queued: return "Queued";
    case ActivityState::waiting: return "Waiting";
    case ActivityState::failed: return "Failed";
    case ActivityState::notUploaded: return "Not uploaded";
    case ActivityState::stopped: return "Stopped";
    case ActivityState::rest: return std::nullopt;
    }
    return std::nullopt;
}

// Reads by position, so the row's column order must match these numbers; positions not read here,
// such as 9 and 11 to 16, still count.
Activity Activity::fromRow(const Row& row) {
    const Columns c(row);
    Activity activity;
    activity.uuid = c.text(0);
    activity.storedName = c.storedName(1, 2);
    activity.cameraFilename = c.text(2);
    activity.capturedAt = c.time(3);
    // A state text that is not recognised becomes waiting, which stoppable() accepts and
    // retriable() refuses.
    activity.state = activityStateFromRaw(c.text(4)).value_or(ActivityState::waiting);
    activity.bytesDone = c.number(5);
    activity.bytesTotal = c.number(6);
    activity.byteSize = c.number(7);
    activity.thumbnailPath = c.text(8);
    activity.cameraModel = c.text(10);
    activity.sessionName = c.text(17);
    activity.width = c.number(20);
    activity.height = c.number(21);
    activity.tags = c.tags(23);
    activity.cameraSerial = c.serial(24);
    activity.sessionNumber = c.number(25);
    activity.lastActivityAt = c.time(26);
    // Any text but exactly "up", the empty one included, counts as downward, and retriable()
    // depends on this for failed rows.
    activity.upward = c.text(27) == "up";
    activity.reason = c.text(28);
    // The remainder picks the kind and the half picks the direction: i = 4 reads position 33, kind
    // 1, upward, so a display file. An empty outcome adds no entry.
    for (size_t i = 0; i < 6; ++i)
        if (const std::string& outcome = c.text(kFirstMovedPosition + i); !outcome.empty())
            activity.moved.push_back(MovedFile{kMovedKinds[i % 3], i >= 3, outcome});
    return activity;
}

// A failed upload is refused, while a stopped transfer qualifies in either direction.
bool Activity::retriable() const {
    return (state == ActivityState::failed && !upward) || state == ActivityState::stopped;
}

bool Activity::stoppable() const {
    return state == ActivityState::downloading || state == ActivityState::queued || state == ActivityState::waiting;
}

// The total is checked before dividing, so zero gives none. 30 of 120 bytes gives 0.25, and 130 of
// 120 is capped at 1.0.
std::optional<double> Activity::progress() const {
    if ((state != ActivityState::downloading && state != ActivityState::uploading) || bytesTotal <= 0)
        return std::nullopt;
    return std::min(1.0, static_cast<double>(bytesDone) / static_cast<double>(bytesTotal));
}

ActivityStatus ActivityStatus::fromRow(const std::optional<Row>& row) {
    ActivityStatus status;
    if (!row)
        return status;
    const Columns c(*row);
    // The order here is the column order, 0 to 16: waiting is the thirteenth, so it reads column
    // 12. A counter added or moved shifts those after it, and the fixed positions from 17 on must
    // follow.
    int64_t* counters[] = {&status.downActive,   &status.downQueued,     &status.downDone,    &status.downDoneBytes,
                           &status.downMoved,    &status.downFlightDone, &status.downFlightTotal, &status.upActive,
                           &status.upDone,       &status.upMoved,        &status.upFlightDone, &status.upFlightTotal,
                           &status.waiting,      &status.failed,         &status.notUploaded, &status.todayFiles,
                           &status.todayBytes};
    for (size_t i = 0; i < std::size(counters); ++i)
        *counters[i] = c.number(i);
    status.lastFinishedAt = c.time(17);
    // The match is case-sensitive, so "On" reads as off, like an unknown text.
    status.syncState = syncStateFromRaw(c.text(18)).value_or(SyncState::off);
    // Only a number that parses counts: "0" reads 0, an empty or unparsable text the default.
    status.historyDays = parseNumber(c.text(19)).value_or(kDefaultHistoryDays);
    status.connected = c.oneFlag(20);
    status.serverInTrouble = c.oneFlag(21);
    return status;
}

TransferTotals TransferTotals::fromRow(const std::optional<Row>& row) {
    if (!row)
        return {};
    const Columns c(*row);
    // Filled by position, so the order of the members in the struct decides which one gets column
    // 0 and which column 8.
    return {c.number(0), c.number(8)};
}

TransferCounts TransferCounts::fromRow(const std::optional<Row>& row) {
    if (!row)
        return {};
    return {Columns(*row).number(3)};
}

}  // namespace tambri
