// The one door of the core's HTTP traffic: synchronous requests that hand back every HTTP answer
// (any status, the body byte for byte) and an empty optional only when no answer came. Only such
// transport failures are logged here, once, at WARNING; what a status means is the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/qzcore_string.h"

namespace qz {

struct HttpResponse {
    int status = 0;
    String body;  // byte for byte, not checked as UTF-8; empty when the answer had none
};

struct HttpBytesResponse {
    int status = 0;
    Bytes body;
};

// Why a body streamed into a file was cut off as it came: an answer, not a transport failure.
enum class HttpFileRefusal : uint8_t {
    None,
    LargerThanRoom,  // more than the caller had room for, announced or counted
    LargerThanSaid,  // a 200 answer longer than the size the caller was told
};

// An answer streamed into a file (HttpClient::getToFile). With a refusal the file holds nothing
// worth keeping. `writeFailed`: the file could not be written, for the errno `writeError` (0 when
// it is not known), which tells a full or read-only folder from a broken disk. `cut`: the server
// answered and then stopped sending before the body's end (the connection closed, was reset or
// broke), so the file holds only its start; an answer the client itself ended (a stall, a trickle,
// a close) is no answer at all.
struct HttpFileResponse {
    int status = 0;
    uint64_t bytes = 0;   // body bytes written
    std::string sha256;   // lower-case hex of those bytes; complete only for a whole answer
    HttpFileRefusal refusal = HttpFileRefusal::None;
    bool writeFailed = false;
    int writeError = 0;
    bool cut = false;
};

// Bytes done and bytes in all.
using HttpProgress = std::function<void(uint64_t, uint64_t)>;
using HttpHeaders = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // POST of JSON text with "Content-Type" and "Accept" of application/json.
    virtual std::optional<HttpResponse> postJson(std::string_view url, std::string_view body,
                                                 std::string_view bearerToken) = 0;
    // POST of bytes; each extra header replaces one of the same name, "Content-Type" and
    // "Authorization" included.
    virtual std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                                  std::string_view contentType, std::string_view bearerToken,
                                                  HttpHeaders extraHeaders) = 0;
    // The same, then progress(n, n) once with the body's size when an answer came.
    virtual std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                                  std::string_view contentType, std::string_view bearerToken,
                                                  HttpHeaders extraHeaders, const HttpProgress& progress);
    // GET from the server itself, never from a cache.
    virtual std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken) = 0;
    // The same, then progress(n, n) once with the answer body's size when an answer came.
    virtual std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken,
                                                      const HttpProgress& progress);
    // GET whose body goes to the file `partial` (made or emptied, its folder made) as it comes,
    // hashed on the way, then progress(n, n) once when an answer came; only a fixed buffer is held,
    // whatever the size. A body over `roomBytes`, or over `expectedBytes` (0: unknown) in a 200
    // answer, announced or counted, ends the request with a refusal; a body the server broke off is
    // an answer marked `cut` (its transport failure logged as for no answer). Empty when no answer
    // came; the caller removes `partial` in every case it does not keep it.
    virtual std::optional<HttpFileResponse> getToFile(std::string_view url, std::string_view bearerToken,
                                                      const std::filesystem::path& partial, uint64_t expectedBytes,
                                                      uint64_t roomBytes, const HttpProgress& progress);
    // POST of `size` bytes read from the open file `fd` from its start, in fixed pieces as they go
    // out, then progress(n, n) once when an answer came; the descriptor stays the caller's.
    virtual std::optional<HttpResponse> postFile(std::string_view url, int fd, uint64_t size,
                                                 std::string_view contentType, std::string_view bearerToken,
                                                 HttpHeaders extraHeaders, const HttpProgress& progress) = 0;
    // GET of a JSON answer, which is held to kHttpJsonLimitBytes. This default reads the answer
    // whole and refuses it afterwards; a client that can stop reading at the cap does so.
    virtual std::optional<HttpBytesResponse> getJson(std::string_view url, std::string_view bearerToken);
    // Ends every running and later request of this client at once, as a transport failure.
    virtual void abort() {}
};

// How long an exchange may stall (less than kHttpStallProgressBytes moving either way, connecting
// included) before it ends as a transport failure; and, so that a trickle just above the stall rule
// cannot hold a request for days, the least it must move on average over the last `paceAfterMs`,
// looked at once that long has passed since its first byte: a large file goes on as long as it
// moves at an honest pace, a slow mobile link's 4 KiB a second among them, and a fast start does
// not pay for a trickle after it.
struct HttpTimeouts {
    uint32_t postStallMs = 30'000;
    uint32_t getStallMs = 60'000;
    uint32_t paceAfterMs = 60'000;
    uint32_t leastBytesPerSecond = 2 * 1024;
};

// Less than this over a whole stall window is a stall: a trickle holds a request as long as silence.
inline constexpr uint64_t kHttpStallProgressBytes = 1024;

// An answer held in memory above this, announced or counted, ends the request as a transport
// failure; a body streamed into a file is held to the room its caller has instead.
inline constexpr uint64_t kHttpBodyLimitBytes = uint64_t(1) << 30;
// The same for the answer of a JSON route (postJson, getJson): no honest page comes near it, and
// parsing costs many times the text's size. Nothing beyond it is read or held.
inline constexpr uint64_t kHttpJsonLimitBytes = uint64_t(16) << 20;

// Whether a request may go to this address: https (or wss) to any host, plain http (or ws) only to
// this computer (127.0.0.0/8, ::1, localhost), so that a token never crosses a network in clear
// text. False for anything else, a user part or an address that does not parse included.
bool httpAddressAllowed(std::string_view url);
// Whether a host as an address names it (IPv6 with or without brackets) is this computer.
bool httpLoopbackHost(std::string_view host);

// An empty pointer when no client could be made. caFile names PEM certificates to trust in place
// of the system's (a private server's own authority); empty for the system's.
std::unique_ptr<HttpClient> makeHttpClient(HttpTimeouts timeouts = {}, const String& caFile = {});

// The address of a path under a server's base: one trailing "/" of the base dropped, then each
// path segment percent-encoded (RFC 3986 unreserved characters kept), then the query with its
// names and values encoded the same way. Segments are joined with "/".
String httpUrl(std::string_view base, std::initializer_list<std::string_view> segments,
               std::initializer_list<std::pair<std::string_view, std::string_view>> query = {});
// One text percent-encoded: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string httpEscape(std::string_view text);

}  // namespace qz
