// The relay: the server's text messages on the relay WebSocket, a change notice or a fetch request
// for one of this device's photo files. A fetch is answered by one POST to the fetch-result
// address, the file or an error code, tagged with the request id; each file sent is recorded as an
// up transfer of the photo. Messages are read as JSON; a request id is answered only when a header
// carries it whole (1 to 128 printable ASCII characters, no space at either end), so it can never
// write a header of its own. Nothing here keeps state; every call does its whole work, upload
// included, on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdm_transfers.h"
#include "sync/qzsync_http.h"

namespace qz {

inline constexpr size_t kRelayRequestIdMaxBytes = 128;

// True when the message's "type" string is exactly "changed".
bool isRelayChangedMessage(std::string_view message);

// Handles one relay text message that is not a change notice: a fetch request is answered, any
// other message is ignored without a log line. A fetch whose request id, photo uuid or kind is
// missing, not a string or empty, or whose request id fails relayRequestIdValid, is logged at
// WARNING as a malformed envelope and answered with the error "malformed-request", under its request
// id when that is valid, else under an empty one. True only when a file was served and the server
// accepted it.
bool handleRelayFetchMessage(std::string_view message, std::string_view apiBase, std::string_view token,
                             HttpClient& http);

// Answers a fetch of kind "original-preview" with the first usable of: the display copy, the
// preview rendition (a HEIF one made JPEG), the original (a JPEG as it is, anything else rendered
// to a JPEG); every answer is recorded as a display transfer. Same result as above.
bool serveOriginalPreview(HttpClient& http, std::string_view apiBase, std::string_view token,
                          std::string_view requestId, std::string_view photoUuid);

// Posts one answer file and records it as an up transfer of the kind: active with its size, its
// progress at most every 250 ms, then done, or failed with a sentence for the user. A refused file
// is answered "upload-rejected-<status>"; when no answer came, nothing more is sent. True when the
// server accepted it (2xx).
bool postRelayResult(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                     std::string_view photoUuid, TransferKind kind, std::span<const uint8_t> bytes,
                     std::string_view contentType);
// The same for a file of the library, streamed from its descriptor a piece at a time. A file cut
// short under its upload fails it with that reason, not as a server out of reach.
bool postRelayFile(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                   std::string_view photoUuid, TransferKind kind, int fd, uint64_t size, std::string_view contentType);

// Posts an empty error answer with the code in "X-Relay-Error". Records nothing, logs nothing.
// True when the server accepted it.
bool postRelayError(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                    std::string_view errorCode);

// The members of a relay message the relay uses, JSON escapes decoded; each is empty when the
// message lacks it or holds a value of another type there.
struct RelayMessage {
    String type;
    String requestId;  // "request_id"
    String photoUuid;  // "photo_uuid"
    String kind;
};

// Reads a relay text message with the JSON library; none when the text is not one JSON object.
std::optional<RelayMessage> relayReadMessage(std::string_view text);

// 1 to 128 bytes, each from 0x20 to 0x7E, the first and last not a space.
bool relayRequestIdValid(std::string_view requestId);

// The content type of a file by the text after the last "." of its path, letter case ignored:
// image/jpeg, image/heif, image/png, image/x-raw for the raw extensions, else
// application/octet-stream.
std::string_view relayContentTypeForPath(std::string_view path);

}  // namespace qz
