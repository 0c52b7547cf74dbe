// What the Transfers page and the account page show of files moving between this computer and
// the account: one photo's activity with what was moved for it, the totals and sync status over
// the page, the account page's two counts, the update checker's count, and the state of a photo's
// original on this computer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/row_columns.h"
#include "link/sync_state.h"

namespace tambri {

enum class TransferState { gone, here, downloading, failed, waiting, notWanted };

inline constexpr RawValues<TransferState, 6> kTransferStateTexts = {{
    {TransferState::gone, "gone"},
    {TransferState::here, "here"},
    {TransferState::downloading, "downloading"},
    {TransferState::failed, "failed"},
    {TransferState::waiting, "waiting"},
    {TransferState::notWanted, "not wanted"},
}};

inline std::optional<TransferState> transferStateFromRaw(std::string_view text) {
    return fromRawValue(kTransferStateTexts, text);
}

enum class ActivityState { downloading, uploading, queued, waiting, failed, notUploaded, stopped, rest };

inline constexpr RawValues<ActivityState, 8> kActivityStateTexts = {{
    {ActivityState::downloading, "downloading"},
    {ActivityState::uploading, "uploading"},
    {ActivityState::queued, "queued"},
    {ActivityState::waiting, "waiting"},
    {ActivityState::failed, "failed"},
    {ActivityState::notUploaded, "not uploaded"},
    {ActivityState::stopped, "stopped"},
    {ActivityState::rest, ""},
}};

inline std::optional<ActivityState> activityStateFromRaw(std::string_view text) {
    return fromRawValue(kActivityStateTexts, text);
}

// The display word of a state ("Downloading"); none for rest.
std::optional<std::string> word(ActivityState state);

struct MovedFile {
    std::string kind;     // "thumbnail", "display" or "original"
    bool up = false;      // sent up, else brought down
    std::string outcome;  // as stored: "active", "done" or "failed"
    bool operator==(const MovedFile&) const = default;
};

struct Activity {
    std::string uuid;
    std::string storedName;
    std::string cameraFilename;
    int64_t capturedAt = 0;
    ActivityState state = ActivityState::rest;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    int64_t byteSize = 0;
    std::string thumbnailPath;
    std::string cameraModel;
    std::string sessionName;
    int64_t width = 0;
    int64_t height = 0;
    std::vector<std::string> tags;
    std::string cameraSerial;
    int64_t sessionNumber = 0;
    int64_t lastActivityAt = 0;
    bool upward = false;
    std::string reason;
    std::vector<MovedFile> moved;

    static Activity fromRow(const Row& row);
    // A failed download or a stopped transfer either way.
    bool retriable() const;
    bool stoppable() const;
    // Done over total, at most 1, while bytes move and a total is known.
    std::optional<double> progress() const;
    bool operator==(const Activity&) const = default;
};

struct ActivityStatus {
    int64_t downActive = 0;
    int64_t downQueued = 0;
    int64_t downDone = 0;
    int64_t downDoneBytes = 0;
    int64_t downMoved = 0;
    int64_t downFlightDone = 0;
    int64_t downFlightTotal = 0;
    int64_t upActive = 0;
    int64_t upDone = 0;
    int64_t upMoved = 0;
    int64_t upFlightDone = 0;
    int64_t upFlightTotal = 0;
    int64_t waiting = 0;
    int64_t failed = 0;
    int64_t notUploaded = 0;
    int64_t todayFiles = 0;
    int64_t todayBytes = 0;
    int64_t lastFinishedAt = 0;
    SyncState syncState = SyncState::off;
    int64_t historyDays = 7;
    bool connected = false;
    bool serverInTrouble = false;  // files wait for the server to send files again

    // From the first row of the status query; none: every counter 0, off, 7 days, not connected.
    static ActivityStatus fromRow(const std::optional<Row>& row);
    bool operator==(const ActivityStatus&) const = default;
};

struct TransferTotals {
    int64_t photos = 0;
    int64_t toArrive = 0;
    static TransferTotals fromRow(const std::optional<Row>& row);
    bool operator==(const TransferTotals&) const = default;
};

struct TransferCounts {
    int64_t downloading = 0;
    static TransferCounts fromRow(const std::optional<Row>& row);
    bool operator==(const TransferCounts&) const = default;
};

}  // namespace tambri
