// The relay's fetch service: reads the server's relay messages as JSON, finds or renders the asked
// file, and posts it (or an error code) to the fetch-result address. Only a request id a header can
// carry whole reaches one; every upload drives one transfers row of the photo. A library file is
// streamed from the descriptor its checks opened, or mapped to render from: never read whole.
#include "sync/qzsync_relay.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzimage_render.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_watch.h"
#include "sync/qzsync_progress.h"
#include "sync/qzsync_pull.h"

namespace qz {

namespace {

constexpr uint8_t kFormatJpeg = 1;
constexpr uint8_t kFormatHeif = 3;
constexpr int kRelayJpegQuality = 88;
// The answer to a fetch that cannot be served as asked: its id, photo uuid or kind is unusable.
constexpr std::string_view kMalformedError = "malformed-request";

// The topic of the warnings of asks that cannot be served: each cause is written once until a
// fetch is served again, so that a server asking over and over cannot fill the log.
constexpr std::string_view kUnservedTopic = "qzsync/relay unserved";

// The topic of the warnings of fetch results the server did not take, forgotten once it takes one.
constexpr std::string_view kResultTopic = "qzsync/relay result";

// Logs the warning of an ask that cannot be served, once per kind of cause: the cause never holds
// a value the server chose.
void logUnserved(std::string_view cause, const String& text) {
    logPrintOnce(QZ_LOG_WARNING, kUnservedTopic, cause, text);
}

String fetchResultUrl(std::string_view apiBase) { return httpUrl(apiBase, {"api", "device", "fetch-result"}); }

// The photo's first rendition of exactly this kind, in the order they were added.
std::optional<RenditionT> findRenditionByKind(const String& photoUuid, std::string_view kind) {
    for (RenditionT& rendition : dmGetRenditions(photoUuid))
        if (rendition.kind == kind)
            return std::move(rendition);
    return std::nullopt;
}

// A file of the library to hand out: one under the photo folder only when reached without a link
// and while the folder is there (what lies at its path while it is missing is not the library's),
// a file kept in place where the user's folder holds it only when it is no link itself. Anything
// else reads as missing.
std::unique_ptr<CameraOpenFile> openFile(const RenditionT& rendition) {
    const std::filesystem::path path = pathFromUtf8(rendition.path);
    if (rendition.referenced)
        return cameraOpenFileNoLink(path);
    if (folderPhotoFileAway(path))
        return nullptr;
    return cameraOpenFileInside(pathFromUtf8(cameraDownloadDir()), path);
}

const char* renderSourceText(RenderSource source) {
    switch (source) {
        case RenderSource::EmbeddedJpeg: return "embedded JPEG";
        case RenderSource::EncodedFromPixels: return "encoded from pixels";
        case RenderSource::DecodedAndReencoded: return "decoded and re-encoded";
    }
    return "rendered";
}

bool accepted(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<RelayMessage> relayReadMessage(std::string_view text) {
    const nlohmann::json message = pull::parseJsonBody(text);
    if (!message.is_object())
        return std::nullopt;
    return RelayMessage{pull::fieldString(message, "type"), pull::fieldString(message, "request_id"),
                        pull::fieldString(message, "photo_uuid"), pull::fieldString(message, "kind")};
}

bool relayRequestIdValid(std::string_view requestId) {
    if (requestId.empty() || requestId.size() > kRelayRequestIdMaxBytes)
        return false;
    // A header value loses spaces at its ends; inside, a space travels as it is.
    if (requestId.front() == ' ' || requestId.back() == ' ')
        return false;
    for (const char c : requestId) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            return false;
    }
    return true;
}

std::string_view relayContentTypeForPath(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    const std::string extension = strToLower(String(path.substr(dot + 1))).str();
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "hif" || extension == "heif" || extension == "heic")
        return "image/heif";
    if (extension == "png")
        return "image/png";
    for (const char* raw : {"arw", "nef", "cr2", "cr3", "dng", "raf", "orf", "rw2"})
        if (extension == raw)
            return "image/x-raw";
    return "application/octet-stream";
}

bool isRelayChangedMessage(std::string_view message) {
    const std::optional<RelayMessage> read = relayReadMessage(message);
    return read && read->type == "changed";
}

bool postRelayError(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                    std::string_view errorCode) {
    const std::optional<HttpResponse> answer =
        http.postBytes(fetchResultUrl(apiBase), {}, "application/octet-stream", token,
                       {{"X-Relay-Request-Id", requestId}, {"X-Relay-Error", errorCode}});
    return answer && accepted(answer->status);
}

namespace {

using RelaySend = std::function<std::optional<HttpResponse>(std::string_view endpoint, const HttpProgress&)>;

// The reason on an upload that ended without an answer because the file it sent was cut short
// while it went out: this device ended it, not the server.
constexpr std::string_view kSourceChangedReason = "The file changed on this computer while it was sent";
constexpr std::string_view kUnreachableReason = "The server could not be reached";

// Whether the open file no longer holds the `size` bytes its upload set out to send.
bool sourceCutShort(int fd, uint64_t size) {
    struct stat status {};
    return ::fstat(fd, &status) != 0 || uint64_t(status.st_size) < size;
}

// Posts what `send` sends, of `size` bytes, as postRelayResult tells; `cutShort` (when given) tells
// whether the source was cut short under a post that got no answer.
bool postRelay(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
               std::string_view photoUuid, TransferKind kind, uint64_t size, const RelaySend& send,
               const std::function<bool()>& cutShort = {}) {
    const String photo(photoUuid);
    const auto total = static_cast<int64_t>(size);
    dmBeginTransferBatch(TransferDirection::Up, nowMicros());
    dmBeginTransfer(photo, kind, TransferDirection::Up, total, nowMicros());

    const String endpoint = fetchResultUrl(apiBase);
    SyncProgressThrottle throttle(nowMicros);
    const std::optional<HttpResponse> answer = send(endpoint.view(), [&](uint64_t done, uint64_t all) {
        if (throttle.admit())
            dmSetTransferProgress(photo, kind, TransferDirection::Up, static_cast<int64_t>(done),
                                  static_cast<int64_t>(all));
    });
    if (!answer) {
        if (cutShort && cutShort()) {
            logPrintf(QZ_LOG_WARNING, "qzsync/relay: the {} bytes of photo {} changed while they were sent - not sent",
                      size, loggable(photoUuid));
            dmFailTransfer(photo, kind, TransferDirection::Up, kSourceChangedReason, nowMicros());
            return false;
        }
        logPrintOnce(QZ_LOG_WARNING, kResultTopic, "transport",
                     qz::format("qzsync/relay: POST {} transport failure", endpoint));
        dmFailTransfer(photo, kind, TransferDirection::Up, kUnreachableReason, nowMicros());
        return false;
    }
    if (accepted(answer->status)) {
        dmFinishTransfer(photo, kind, TransferDirection::Up, total, nowMicros());
        logForgetCauses(kUnservedTopic);
        logForgetCauses(kResultTopic);
        return true;
    }
    logPrintOnce(QZ_LOG_WARNING, kResultTopic, std::to_string(answer->status),
                 qz::format("qzsync/relay: POST {} -> {}", endpoint, answer->status));
    if (answer->status == 413)
        logPrintOnce(QZ_LOG_WARNING, kResultTopic, "too large",
                     qz::format("qzsync/relay: the server (or its proxy) refused {} bytes as too large - check nginx "
                                "client_max_body_size",
                                total));
    postRelayError(http, apiBase, token, requestId, qz::format("upload-rejected-{}", answer->status));
    const String reason = answer->status == 413
                              ? String("The server refused the file as too large")
                              : qz::format("The server refused the file (HTTP {})", answer->status);
    dmFailTransfer(photo, kind, TransferDirection::Up, reason, nowMicros());
    return false;
}

}  // namespace

bool postRelayResult(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                     std::string_view photoUuid, TransferKind kind, std::span<const uint8_t> bytes,
                     std::string_view contentType) {
    return postRelay(http, apiBase, token, requestId, photoUuid, kind, bytes.size(),
                     [&](std::string_view endpoint, const HttpProgress& progress) {
                         return http.postBytes(endpoint, bytes, contentType, token,
                                               {{"X-Relay-Request-Id", requestId}}, progress);
                     });
}

bool postRelayFile(HttpClient& http, std::string_view apiBase, std::string_view token, std::string_view requestId,
                   std::string_view photoUuid, TransferKind kind, int fd, uint64_t size, std::string_view contentType) {
    return postRelay(
        http, apiBase, token, requestId, photoUuid, kind, size,
        [&](std::string_view endpoint, const HttpProgress& progress) {
            return http.postFile(endpoint, fd, size, contentType, token, {{"X-Relay-Request-Id", requestId}},
                                 progress);
        },
        [&] { return sourceCutShort(fd, size); });
}

bool serveOriginalPreview(HttpClient& http, std::string_view apiBase, std::string_view token,
                          std::string_view requestId, std::string_view photoUuid) {
    const String photo(photoUuid);
    const auto post = [&](std::span<const uint8_t> bytes, std::string_view contentType) {
        return postRelayResult(http, apiBase, token, requestId, photoUuid, TransferKind::Display, bytes, contentType);
    };
    const auto postFile = [&](const CameraOpenFile& file, std::string_view contentType) {
        return postRelayFile(http, apiBase, token, requestId, photoUuid, TransferKind::Display, file.fd(), file.size(),
                             contentType);
    };

    // A display copy wins, as a JPEG whatever its name says; a refused post does not fall through.
    if (const std::optional<RenditionT> display = findRenditionByKind(photo, "original-display"))
        if (const std::unique_ptr<CameraOpenFile> file = openFile(*display)) {
            const bool sent = postFile(*file, "image/jpeg");
            if (sent)
                logPrintf(QZ_LOG_INFO, "qzsync/relay: served preview (display rendition, {}x{}) photo {} ({} bytes)",
                          display->width, display->height, loggable(photoUuid), file->size());
            return sent;
        }

    if (const std::optional<RenditionT> preview = findRenditionByKind(photo, "original-preview"))
        if (const std::unique_ptr<CameraOpenFile> file = openFile(*preview)) {
            if (preview->format != kFormatHeif) {
                const bool sent = postFile(*file, relayContentTypeForPath(preview->path));
                if (sent)
                    logPrintf(QZ_LOG_INFO, "qzsync/relay: served preview (from rendition) photo {} ({} bytes)",
                              loggable(photoUuid), file->size());
                return sent;
            }
            if (const std::optional<RenderedJpeg> jpeg =
                    imageRenderJpeg(file->map(), EmbeddedImageKind::FullSize, kRelayJpegQuality)) {
                const bool sent = post(jpeg->jpeg.span(), "image/jpeg");
                if (sent)
                    logPrintf(QZ_LOG_INFO,
                              "qzsync/relay: served preview (HEIF rendition transcoded, {}x{}) photo {} ({} bytes)",
                              jpeg->width, jpeg->height, loggable(photoUuid), jpeg->jpeg.size());
                return sent;
            }
        }

    const std::optional<RenditionT> original = findRenditionByKind(photo, "original");
    if (!original) {
        logUnserved("no original", qz::format("qzsync/relay: no preview AND no original for photo {}", loggable(photoUuid)));
        postRelayError(http, apiBase, token, requestId, "not-found");
        return false;
    }
    const std::unique_ptr<CameraOpenFile> file = openFile(*original);
    if (!file) {
        logUnserved("original file missing", qz::format("qzsync/relay: original file missing at {} for photo {}",
                                                        loggable(original->path), loggable(photoUuid)));
        postRelayError(http, apiBase, token, requestId, "not-found");
        return false;
    }
    if (original->format == kFormatJpeg) {
        const std::string_view contentType = relayContentTypeForPath(original->path);
        const bool sent = postFile(*file, contentType);
        if (sent)
            logPrintf(QZ_LOG_INFO, "qzsync/relay: served preview (original is {}) photo {} ({} bytes)", contentType,
                      loggable(photoUuid), file->size());
        return sent;
    }
    // Upright, as every picture the library shows.
    const std::optional<RenderedJpeg> jpeg =
        imageRenderRendition(file->map(), EmbeddedImageKind::Display, kRelayJpegQuality);
    if (!jpeg) {
        logUnserved("no preview", qz::format("qzsync/relay: no preview can be produced for photo {} ({})",
                                             loggable(photoUuid), loggable(original->path)));
        postRelayError(http, apiBase, token, requestId, "no-preview");
        return false;
    }
    const bool sent = post(jpeg->jpeg.span(), "image/jpeg");
    if (sent)
        logPrintf(QZ_LOG_INFO, "qzsync/relay: served preview ({}, {}x{}) photo {} ({} bytes)",
                  renderSourceText(jpeg->source), jpeg->width, jpeg->height, loggable(photoUuid), jpeg->jpeg.size());
    return sent;
}

bool handleRelayFetchMessage(std::string_view message, std::string_view apiBase, std::string_view token,
                             HttpClient& http) {
    const std::optional<RelayMessage> read = relayReadMessage(message);
    if (!read || read->type != "fetch")
        return false;
    const std::string_view requestId = read->requestId.view();
    const std::string_view photoUuid = read->photoUuid.view();
    const std::string_view kind = read->kind.view();
    if (!relayRequestIdValid(requestId) || photoUuid.empty() || kind.empty()) {
        logUnserved("malformed", qz::format("qzsync/relay: malformed fetch envelope: {}", loggable(message)));
        // The server hears of it all the same; an id no header can carry is left out.
        postRelayError(http, apiBase, token, relayRequestIdValid(requestId) ? requestId : std::string_view(),
                       kMalformedError);
        return false;
    }
    if (kind == "original-preview")
        return serveOriginalPreview(http, apiBase, token, requestId, photoUuid);

    const String photo(photoUuid);
    const std::optional<RenditionT> rendition = findRenditionByKind(photo, kind);
    if (!rendition) {
        logUnserved("no rendition",
                    qz::format("qzsync/relay: no rendition kind={} for photo {}", loggable(kind), loggable(photoUuid)));
        postRelayError(http, apiBase, token, requestId, "not-found");
        return false;
    }
    const std::unique_ptr<CameraOpenFile> file = openFile(*rendition);
    if (!file) {
        logUnserved("file missing",
                    qz::format("qzsync/relay: file missing at {} for photo {}", loggable(rendition->path),
                               loggable(photoUuid)));
        postRelayError(http, apiBase, token, requestId, "not-found");
        return false;
    }
    const TransferKind transferKind = dmTransferKindFor(kind).value_or(TransferKind::Original);
    const bool sent = postRelayFile(http, apiBase, token, requestId, photoUuid, transferKind, file->fd(), file->size(),
                                    relayContentTypeForPath(rendition->path));
    if (sent)
        logPrintf(QZ_LOG_INFO, "qzsync/relay: served photo {} kind={} ({} bytes)", loggable(photoUuid), loggable(kind),
                  file->size());
    return sent;
}

}  // namespace qz
