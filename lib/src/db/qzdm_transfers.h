// Transfers between this device and the server: one row per photo, kind and direction that a new
// attempt overwrites, a batch start per direction, and the number of days finished transfers are
// kept. Active transfers are never pruned or cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// Stored as "thumbnail", "display" and "original"; an unknown text reads as Original.
enum class TransferKind : uint8_t { Thumbnail = 0, Display = 1, Original = 2 };
// Stored as "down" (to this device) and "up"; an unknown text reads as Down.
enum class TransferDirection : uint8_t { Down = 0, Up = 1 };
// Stored as "active", "done" and "failed"; an unknown text reads as Failed.
enum class TransferOutcome : uint8_t { Active = 0, Done = 1, Failed = 2 };

struct TransferT {
    String photo_uuid;
    TransferKind kind = TransferKind::Original;
    TransferDirection direction = TransferDirection::Down;
    TransferOutcome outcome = TransferOutcome::Active;
    String reason;  // the failure sentence; '' unless failed
    int64_t bytes_done = 0;
    int64_t bytes_total = 0;
    int64_t started_at = 0;
    int64_t finished_at = 0;  // 0 while active
};

// The transfer kind of a rendition kind ("original-thumbnail", "original-display" and
// "original-preview", "original"); empty for any other text.
std::optional<TransferKind> dmTransferKindFor(std::string_view renditionKind);

bool dmBeginTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesTotal,
                     int64_t startedAt);
// Changes only an active transfer.
bool dmSetTransferProgress(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesDone,
                           int64_t bytesTotal);
// An active transfer keeps its start; one recorded only at its end starts when it finished.
bool dmFinishTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytes,
                      int64_t finishedAt);
// A failure repeated with the same reason keeps the times of the first one.
bool dmFailTransfer(const String& photoUuid, TransferKind kind, TransferDirection direction, std::string_view reason,
                    int64_t failedAt);
// Every active transfer fails as "Interrupted" and every wanted pull's progress is reset.
bool dmEndInterruptedTransfers(int64_t endedAt);
// Moves the direction's batch start only while nothing moves in that direction.
bool dmBeginTransferBatch(TransferDirection direction, int64_t startedAt);

// 7 when no days are stored.
int64_t dmGetTransferHistoryDays();
// 0 keeps finished transfers for ever; a negative count is refused.
bool dmSetTransferHistoryDays(int64_t days);
// Deletes finished transfers older than the kept days.
bool dmPruneTransfers(int64_t now);
// Deletes every finished transfer and forgets when stopped wanted pulls were stopped.
bool dmClearTransferHistory();
std::vector<TransferT> dmGetTransfers();

}  // namespace qz
