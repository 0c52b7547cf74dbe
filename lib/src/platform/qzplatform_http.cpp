// The HTTP client on libcurl: one easy handle per request, driven by its own multi handle so that
// the calling thread can end it at once on abort(), when less than 1 KiB has moved over the stall
// time-out (connecting included), or when, a minute after its first byte, the last minute moved
// less than its least pace. An answer body is held in memory up to its cap (1 GiB, a JSON answer
// 16 MiB) or streamed into a file through the file sink's few pieces, up to the room its caller
// has; a file upload is read in fixed pieces.
// Plain http goes only to this computer, redirects included. Only transport failures are logged,
// at WARNING, once per kind until an answer comes.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/qzcore_log.h"
#include "folder/qzfolder_watch.h"
#include "platform/qzplatform_file_sink.h"
#include "sync/qzsync_http.h"

namespace qz {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting request looks at its stall clock and the abort flag.
constexpr int kPollMs = 50;
constexpr long kMaxRedirects = 10;
// A posted file is read in pieces of this size.
constexpr size_t kFilePieceBytes = size_t{256} << 10;
// How often the pace window takes a sample of the bytes moved, at most.
constexpr int kPaceSampleMs = 250;
constexpr std::string_view kTransportTopic = "http transport";
// Why a request ended that abort() ended.
constexpr const char* kStoppedReason = "the client was stopped";

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The request's headers by name, later ones replacing earlier ones of the same name.
class HeaderList {
public:
    void set(std::string_view name, std::string_view value) {
        for (auto& header : m_headers)
            if (sameName(header.first, name)) {
                header.second = std::string(value);
                return;
            }
        m_headers.emplace_back(std::string(name), std::string(value));
    }
    // Headers curl would add by itself that this request must not carry.
    void drop(std::string_view name) { m_dropped.emplace_back(name); }

    curl_slist* build() const {
        curl_slist* list = nullptr;
        for (const auto& [name, value] : m_headers)
            // "Name;" is curl's way of sending a header with an empty value.
            list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
        for (const std::string& name : m_dropped)
            list = curl_slist_append(list, (name + ":").c_str());
        return list;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::vector<std::string> m_dropped;
};

// "1 GiB", "16 MiB": a body cap as the log names it.
std::string limitText(uint64_t bytes) {
    return (bytes % (uint64_t(1) << 30) == 0 ? qz::format("{} GiB", bytes >> 30) : qz::format("{} MiB", bytes >> 20)).str();
}

// What one transfer keeps while it runs; its callbacks run on the calling thread.
struct Transfer {
    CURL* easy = nullptr;
    const std::atomic<bool>* aborted = nullptr;
    uint64_t bodyLimit = kHttpBodyLimitBytes;  // for a body streamed into a file, the caller's room
    std::vector<uint8_t> body;
    // A body streamed into a file: where it goes, the bytes taken, and the size a 200 answer may
    // not pass (0: unknown).
    FileSink* sink = nullptr;
    uint64_t expectedBytes = 0;
    uint64_t taken = 0;
    bool writeFailed = false;
    HttpFileRefusal refusal = HttpFileRefusal::None;
    bool cut = false;  // the server broke the body off after its answer began
    // A file posted from its descriptor, and how far it was read.
    int source = -1;
    uint64_t sourceSize = 0;
    uint64_t sourceAt = 0;
    // Download and upload bytes together when the stall clock last started again, and when.
    uint64_t markedBytes = 0;
    Clock::time_point markedAt = Clock::now();
    uint64_t movedBytes = 0;  // download and upload bytes together, since the start
    // When the first byte moved: the pace is judged only from a window after it, so that
    // connecting, a slow server's thinking and its answer's head never count against a slow link.
    std::optional<Clock::time_point> firstByteAt;
    // The bytes moved at moments of the last pace window, oldest first.
    std::deque<std::pair<Clock::time_point, uint64_t>> paceSamples;
    std::string failure;  // our own reason to stop, when we stopped it
};

int responseStatus(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

size_t keepBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    std::vector<uint8_t>& body = transfer->body;
    if (body.size() + bytes > transfer->bodyLimit) {
        transfer->failure = "the answer is larger than " + limitText(transfer->bodyLimit);
        return 0;
    }
    // Grown by what came, never past the cap, so memory follows the bytes and not the server's word.
    if (body.capacity() < body.size() + bytes)
        body.reserve(static_cast<size_t>(std::min<uint64_t>(std::max(body.capacity() * 2, body.size() + bytes),
                                                            transfer->bodyLimit)));
    body.insert(body.end(), data, data + bytes);
    return bytes;
}

// Takes body bytes into the file, the caps checked before they count; they are hashed and written
// on the sink's threads. The abort flag is looked at on every call, so a close never waits for a
// fast stream.
size_t keepInFile(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    if (transfer->aborted->load()) {
        transfer->failure = kStoppedReason;  // not the disk's doing
        return 0;
    }
    const uint64_t after = transfer->taken + bytes;
    if (after > transfer->bodyLimit) {
        transfer->refusal = HttpFileRefusal::LargerThanRoom;
        return 0;
    }
    if (transfer->expectedBytes != 0 && after > transfer->expectedBytes && responseStatus(transfer->easy) == 200) {
        transfer->refusal = HttpFileRefusal::LargerThanSaid;
        return 0;
    }
    if (!transfer->sink->take(data, bytes)) {
        transfer->writeFailed = true;
        return 0;
    }
    transfer->taken = after;
    return bytes;
}

// Hands curl the next piece of the posted file; the abort flag is looked at between pieces.
size_t readSource(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->aborted->load()) {
        transfer->failure = kStoppedReason;
        return CURL_READFUNC_ABORT;
    }
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>({size * count, kFilePieceBytes, transfer->sourceSize - transfer->sourceAt}));
    ssize_t got = 0;
    do
        got = ::pread(transfer->source, buffer, want, static_cast<off_t>(transfer->sourceAt));
    while (got < 0 && errno == EINTR);
    if (want > 0 && got <= 0) {
        transfer->failure = "the file could not be read";
        return CURL_READFUNC_ABORT;
    }
    transfer->sourceAt += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

// A redirect that keeps the body reads the file again from its start.
int seekSource(void* context, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(context);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > transfer->sourceSize)
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->sourceAt = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t readHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    constexpr std::string_view kLength = "content-length:";
    if (line.size() > kLength.size() && sameName(line.substr(0, kLength.size()), kLength)) {
        const uint64_t announced = std::strtoull(std::string(line.substr(kLength.size())).c_str(), nullptr, 10);
        const bool streamed = transfer->sink != nullptr;
        if (announced > transfer->bodyLimit) {
            if (streamed)
                transfer->refusal = HttpFileRefusal::LargerThanRoom;
            else
                transfer->failure = "the answer announces more than " + limitText(transfer->bodyLimit);
            return 0;
        }
        if (streamed && transfer->expectedBytes != 0 && announced > transfer->expectedBytes &&
            responseStatus(transfer->easy) == 200) {
            transfer->refusal = HttpFileRefusal::LargerThanSaid;
            return 0;
        }
    }
    return bytes;
}

// The stall clock starts again each time another kHttpStallProgressBytes have moved.
int watchProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    const auto moved = static_cast<uint64_t>(downloaded + uploaded);
    transfer->movedBytes = moved;
    if (moved > 0 && !transfer->firstByteAt)
        transfer->firstByteAt = Clock::now();
    if (moved < transfer->markedBytes) {
        transfer->markedBytes = moved;  // a redirect counts from nothing again
    } else if (moved - transfer->markedBytes >= kHttpStallProgressBytes) {
        transfer->markedBytes = moved;
        transfer->markedAt = Clock::now();
    }
    return 0;
}

constexpr std::string_view kPlainHttpRefused = "plain http goes only to this computer - the server must use https";

// Runs on every connection made or reused, redirects included, before its request is sent.
int checkConnection(void* context, char* primaryIp, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(context);
    const char* scheme = nullptr;
    curl_easy_getinfo(transfer->easy, CURLINFO_SCHEME, &scheme);
    if ((scheme && sameName(scheme, "https")) || httpLoopbackHost(primaryIp))
        return CURL_PREREQFUNC_OK;
    transfer->failure = kPlainHttpRefused;
    return CURL_PREREQFUNC_ABORT;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(HttpTimeouts timeouts, String caFile) : m_timeouts(timeouts), m_caFile(std::move(caFile)) {}

    std::optional<HttpResponse> postJson(std::string_view url, std::string_view body,
                                         std::string_view bearerToken) override {
        HeaderList headers;
        headers.set("Content-Type", "application/json");
        headers.set("Accept", "application/json");
        headers.drop("Expect");  // the body goes at once, never after a 100 Continue
        authorise(headers, bearerToken);
        Transfer transfer;
        transfer.bodyLimit = kHttpJsonLimitBytes;
        std::optional<Answer> answer = run(
            "POST", url, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), headers, transfer);
        if (!answer)
            return std::nullopt;
        return HttpResponse{answer->status, String(std::string_view(
                                                reinterpret_cast<const char*>(answer->body.data()), answer->body.size()))};
    }

    std::optional<HttpResponse> postBytes(std::string_view url, std::span<const uint8_t> body,
                                          std::string_view contentType, std::string_view bearerToken,
                                          HttpHeaders extraHeaders) override {
        const HeaderList headers = postHeaders(contentType, bearerToken, extraHeaders);
        Transfer transfer;
        std::optional<Answer> answer = run("POST", url, body, headers, transfer);
        if (!answer)
            return std::nullopt;
        return HttpResponse{answer->status, String(std::string_view(
                                                reinterpret_cast<const char*>(answer->body.data()), answer->body.size()))};
    }

    std::optional<HttpResponse> postFile(std::string_view url, int fd, uint64_t size, std::string_view contentType,
                                         std::string_view bearerToken, HttpHeaders extraHeaders,
                                         const HttpProgress& progress) override {
        const HeaderList headers = postHeaders(contentType, bearerToken, extraHeaders);
        Transfer transfer;
        transfer.bodyLimit = kHttpJsonLimitBytes;  // the server's word on a file, not a file
        transfer.source = fd;
        transfer.sourceSize = size;
        std::optional<Answer> answer = run("POST", url, {}, headers, transfer);
        if (!answer)
            return std::nullopt;
        // As for a body posted from memory: the progress once, when an answer came.
        if (progress)
            progress(size, size);
        return HttpResponse{answer->status, String(std::string_view(
                                                reinterpret_cast<const char*>(answer->body.data()), answer->body.size()))};
    }

    std::optional<HttpFileResponse> getToFile(std::string_view url, std::string_view bearerToken,
                                              const std::filesystem::path& partial, uint64_t expectedBytes,
                                              uint64_t roomBytes, const HttpProgress& progress) override {
        // Made only under the photo folder as it was chosen, never the photo folder itself; a
        // folder that could not be made (the photo folder gone, another disk at its place) is not
        // written into. The caller names the file it could not write.
        if (!folderMakePhotoSubfolder(partial.parent_path()))
            return HttpFileResponse{0, 0, {}, {}, true, errno};
        const int sink = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (sink < 0)
            return HttpFileResponse{0, 0, {}, {}, true, errno};
        HeaderList headers;
        headers.drop("Accept");
        authorise(headers, bearerToken);
        std::optional<Answer> answer;
        Transfer transfer;
        bool written = false;
        int writeError = 0;
        std::string sha256;
        {
            FileSink file(sink);
            transfer.sink = &file;
            transfer.bodyLimit = roomBytes;
            transfer.expectedBytes = expectedBytes;
            answer = run("GET", url, {}, headers, transfer);
            const bool finished = file.finish();
            written = finished && !transfer.writeFailed;
            writeError = file.writeError();
            sha256 = file.sha256Hex();
        }
        // Closed once whatever happened: a full disk often shows only here.
        if (::close(sink) != 0 && written) {
            written = false;
            writeError = errno;
        }
        if (!answer)
            return std::nullopt;
        if (progress)
            progress(transfer.taken, transfer.taken);
        return HttpFileResponse{answer->status, transfer.taken, sha256,    transfer.refusal,
                                !written,       writeError,     transfer.cut};
    }

    std::optional<HttpBytesResponse> getBytes(std::string_view url, std::string_view bearerToken) override {
        return get(url, bearerToken, kHttpBodyLimitBytes);
    }

    std::optional<HttpBytesResponse> getJson(std::string_view url, std::string_view bearerToken) override {
        return get(url, bearerToken, kHttpJsonLimitBytes);
    }

    void abort() override {
        std::lock_guard lock(m_runningLock);
        m_aborted = true;
        for (CURLM* multi : m_running)
            curl_multi_wakeup(multi);
    }

private:
    struct Answer {
        int status = 0;
        std::vector<uint8_t> body;
    };

    static void authorise(HeaderList& headers, std::string_view bearerToken) {
        if (!bearerToken.empty())
            headers.set("Authorization", std::string("Bearer ").append(bearerToken));
    }

    // The headers of a POST of bytes: its type, no Accept, no 100 Continue, the token, then the
    // caller's, each replacing one of the same name.
    static HeaderList postHeaders(std::string_view contentType, std::string_view bearerToken,
                                  HttpHeaders extraHeaders) {
        HeaderList headers;
        headers.set("Content-Type", contentType);
        headers.drop("Accept");
        headers.drop("Expect");
        authorise(headers, bearerToken);
        for (const auto& [name, value] : extraHeaders)
            headers.set(name, value);
        return headers;
    }

    std::optional<HttpBytesResponse> get(std::string_view url, std::string_view bearerToken, uint64_t bodyLimit) {
        HeaderList headers;
        headers.drop("Accept");
        authorise(headers, bearerToken);
        Transfer transfer;
        transfer.bodyLimit = bodyLimit;
        std::optional<Answer> answer = run("GET", url, {}, headers, transfer);
        if (!answer)
            return std::nullopt;
        return HttpBytesResponse{answer->status, Bytes(std::move(answer->body))};
    }

    // The log topic of the requests of one method to one route of one server: the scheme and host,
    // then the path with every segment holding a digit (an id the server chose) as "*", no query.
    static std::string transportTopic(const char* method, std::string_view url) {
        const size_t hostStart = url.find("//") == std::string_view::npos ? 0 : url.find("//") + 2;
        const size_t pathStart = std::min(url.find('/', hostStart), url.size());
        const size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
        std::string topic = std::string(kTransportTopic) + " " + method + " " + std::string(url.substr(0, pathStart));
        for (size_t at = pathStart; at < pathEnd;) {
            const size_t next = std::min(url.find('/', at + 1), pathEnd);
            const std::string_view segment = url.substr(at, next - at);
            topic += segment.find_first_of("0123456789") == std::string_view::npos ? std::string(segment) : "/*";
            at = next;
        }
        return topic;
    }

    // Logs a transport failure once per route (as transportTopic groups them) and kind of reason
    // (its numbers left out) until a request of that route is answered again: a server down or
    // trickling is told once, not on every pass, however its other routes fare.
    static void fail(const char* method, std::string_view url, std::string_view reason) {
        std::string cause;
        std::copy_if(reason.begin(), reason.end(), std::back_inserter(cause),
                     [](char c) { return c < '0' || c > '9'; });
        logPrintOnce(QZ_LOG_WARNING, transportTopic(method, url), cause,
                     qz::format("http: {} {} failed: {}", method, loggable(url), loggable(reason)));
    }

    // The reason to send nothing to this address, as libcurl reads it; empty when it may go.
    static std::string refusal(const std::string& address) {
        CURLU* parsed = curl_url();
        if (!parsed || curl_url_set(parsed, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
            curl_url_cleanup(parsed);
            return "not a URL";
        }
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        const bool plainElsewhere = scheme && host && sameName(scheme, "http") && !httpLoopbackHost(host);
        curl_free(scheme);
        curl_free(host);
        curl_url_cleanup(parsed);
        return plainElsewhere ? std::string(kPlainHttpRefused) : std::string();
    }

    // Runs one request with the transfer's sink, source and caps. An answer refused as too large
    // while streamed into a file is an answer (the transfer says why); a file the disk would not
    // take ends the request, which then answers with the status it had; so does a streamed body the
    // server broke off (the transfer marks it cut).
    std::optional<Answer> run(const char* method, std::string_view url, std::span<const uint8_t> body,
                              const HeaderList& headers, Transfer& transfer) {
        const std::string address(url);
        if (const std::string refused = refusal(address); !refused.empty()) {
            fail(method, url, refused);
            return std::nullopt;
        }
        if (!curlReady()) {
            fail(method, url, "libcurl could not start");
            return std::nullopt;
        }
        CURL* easy = curl_easy_init();
        CURLM* multi = curl_multi_init();
        curl_slist* headerList = headers.build();
        transfer.easy = easy;
        transfer.aborted = &m_aborted;
        char error[CURL_ERROR_SIZE] = {};
        const bool post = std::strcmp(method, "POST") == 0;
        const uint32_t stallMs = post ? m_timeouts.postStallMs : m_timeouts.getStallMs;

        curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, transfer.sink ? keepInFile : keepBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watchProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, checkConnection);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
        if (!m_caFile.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, m_caFile.c_str());
        if (post && transfer.source >= 0) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, readSource);
            curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekSource);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kFilePieceBytes));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.sourceSize));
        } else if (post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // An empty span may hand a null pointer; curl then reads nothing.
            static const uint8_t kNothing = 0;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? &kNothing : body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        curl_multi_add_handle(multi, easy);

        const bool started = enter(multi);
        int running = started ? 1 : 0;
        std::string reason = started ? "" : kStoppedReason;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                reason = "libcurl failed";
                break;
            }
            if (running == 0)
                break;
            if (aborted()) {
                reason = kStoppedReason;
                break;
            }
            if (transfer.writeFailed || transfer.refusal != HttpFileRefusal::None)
                break;  // curl reports these on its next turn; the answer is known now
            if (Clock::now() - transfer.markedAt > std::chrono::milliseconds(stallMs)) {
                reason = qz::format("less than {} bytes moved in {} ms", kHttpStallProgressBytes, stallMs);
                break;
            }
            if (const std::string slow = tooSlow(transfer); !slow.empty()) {
                reason = slow;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
        leave(multi);

        std::optional<Answer> answer;
        if (reason.empty()) {
            int left = 0;
            CURLcode result = CURLE_OK;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if ((transfer.refusal != HttpFileRefusal::None || transfer.writeFailed) && status != 0) {
                answer = Answer{static_cast<int>(status), {}};
            } else if (result != CURLE_OK) {
                reason = !transfer.failure.empty() ? transfer.failure
                         : error[0] != '\0'        ? std::string(error)
                                                   : std::string(curl_easy_strerror(result));
                // The server answered and broke its body off, whatever broke it (a close before
                // the length it announced, a reset, a broken chunk): for a streamed body an answer
                // of its own, which the caller judges; a reason of ours is never a cut.
                transfer.cut = transfer.sink && status != 0 && transfer.failure.empty();
                if (transfer.cut)
                    answer = Answer{static_cast<int>(status), {}};
            } else if (status == 0) {
                reason = "no HTTP answer";
            } else {
                answer = Answer{static_cast<int>(status), std::move(transfer.body)};
            }
            if (answer && !transfer.cut)
                logForgetCauses(transportTopic(method, url));
        }
        curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        if (!answer || transfer.cut)
            fail(method, url, reason);
        return answer;
    }

    // Why the transfer ends for its pace: empty before its first byte (the stall rule watches that
    // wait), while it is younger than a window, or while the last window moved at least the least
    // pace. Samples are taken here, at most every kPaceSampleMs, and only one before the window kept.
    std::string tooSlow(Transfer& transfer) const {
        if (!transfer.firstByteAt)
            return {};
        const Clock::time_point now = Clock::now();
        const auto window = std::chrono::milliseconds(m_timeouts.paceAfterMs);
        const auto spacing = std::chrono::milliseconds(
            std::max<uint32_t>(1, std::min<uint32_t>(kPaceSampleMs, m_timeouts.paceAfterMs / 8)));
        auto& samples = transfer.paceSamples;
        if (!samples.empty() && transfer.movedBytes < samples.back().second)
            samples.clear();  // a redirect counts from nothing again
        if (samples.empty() || now - samples.back().first >= spacing)
            samples.emplace_back(now, transfer.movedBytes);
        while (samples.size() > 1 && samples[1].first <= now - window)
            samples.pop_front();
        if (now - *transfer.firstByteAt <= window || samples.front().first > now - window)
            return {};
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - samples.front().first);
        const uint64_t moved = transfer.movedBytes - samples.front().second;
        if (moved * 1000 >= uint64_t(span.count()) * m_timeouts.leastBytesPerSecond)
            return {};
        return qz::format("{} bytes moved in the last {} ms, less than {} bytes a second", moved, span.count(),
                          m_timeouts.leastBytesPerSecond)
            .str();
    }

    // Registers a running request so abort() can wake it; false once the client was stopped.
    bool enter(CURLM* multi) {
        std::lock_guard lock(m_runningLock);
        if (m_aborted)
            return false;
        m_running.insert(multi);
        return true;
    }
    void leave(CURLM* multi) {
        std::lock_guard lock(m_runningLock);
        m_running.erase(multi);
    }
    bool aborted() const { return m_aborted.load(); }

    const HttpTimeouts m_timeouts;
    const String m_caFile;
    std::mutex m_runningLock;  // guards m_running; m_aborted is set under it too
    std::set<CURLM*> m_running;
    std::atomic<bool> m_aborted = false;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(HttpTimeouts timeouts, const String& caFile) {
    if (!curlReady())
        return nullptr;
    return std::make_unique<CurlHttpClient>(timeouts, caFile);
}

}  // namespace qz
