// The HTTP client over real sockets to the loopback account server: what each request carries,
// every status handed back, transport failures logged once and never passed off as answers, stall
// time-outs, body caps, abort, progress, escaping, TLS, and plain http kept to this computer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_sha256.h"
#include "support/account_server.h"
#include "support/log_capture.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "sync/qzsync_http.h"
#include "sync/qzsync_ws.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::AccountServer;
using test::RouteFault;

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string textOf(const Bytes& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// A server's reading of an escaped text: %XX is the byte, anything else itself.
std::string unescaped(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) && std::isxdigit(text[i + 2])) {
            plain += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    return plain;
}

// The parts of a text split at each separator, each unescaped.
std::vector<std::string> splitUnescaped(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(unescaped(text.substr(start, end - start)));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

class HttpClientTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    std::string url(std::initializer_list<std::string_view> segments) {
        return httpUrl(server.baseUrl(), segments).str();
    }
    test::RecordedRequest last() {
        const std::vector<test::RecordedRequest> all = server.requests();
        return all.empty() ? test::RecordedRequest{} : all.back();
    }

    AccountServer server;
    // Short stalls, so a failure shows in a second or two.
    std::unique_ptr<HttpClient> client = makeHttpClient({1'000, 1'000});
};

TEST_F(HttpClientTest, RequestsCarryTheirMethodHeadersAndBodies) {
    const std::string json = R"({"uuid":"p1","rating":4})";
    const std::string binary("\x00\x01\xFF\x7F\r\n", 6);
    std::string large(50u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 % 251);
    struct Case {
        const char* name;
        std::function<bool()> send;
        const char* method;
        const char* contentType;  // nullptr: absent
        const char* accept;
        const char* authorization;
        const std::string* body;
    };
    const std::string nothing;
    const std::string echo = url({"test", "echo"});
    const std::vector<Case> cases = {
        {"json with a token", [&] { return client->postJson(echo, json, "tok1").has_value(); }, "POST",
         "application/json", "application/json", "Bearer tok1", &json},
        {"json without a token", [&] { return client->postJson(echo, json, "").has_value(); }, "POST",
         "application/json", "application/json", nullptr, &json},
        {"bytes", [&] { return client->postBytes(echo, bytesOf(binary), "image/jpeg", "tok2", {}).has_value(); },
         "POST", "image/jpeg", nullptr, "Bearer tok2", &binary},
        {"bytes with headers replacing the type and the token",
         [&] {
             return client
                 ->postBytes(echo, bytesOf(binary), "image/jpeg", "tok2",
                             {{"Content-Type", "application/octet-stream"}, {"authorization", "Bearer other"},
                              {"X-Relay-Request-Id", "r1"}})
                 .has_value();
         },
         "POST", "application/octet-stream", nullptr, "Bearer other", &binary},
        {"no bytes", [&] { return client->postBytes(echo, {}, "", "", {}).has_value(); }, "POST", "", nullptr,
         nullptr, &nothing},
        // The server takes a while over 50 MiB on a busy machine, moving nothing meanwhile: the
        // client's stall window is the one it has in use, not the short one that makes failures quick.
        {"50 MiB",
         [&] {
             return makeHttpClient()->postBytes(echo, bytesOf(large), "application/octet-stream", "t", {}).has_value();
         },
         "POST", "application/octet-stream", nullptr, "Bearer t", &large},
        {"get", [&] { return client->getBytes(echo, "tok3").has_value(); }, "GET", nullptr, nullptr, "Bearer tok3",
         &nothing},
        {"get without a token", [&] { return client->getBytes(echo, "").has_value(); }, "GET", nullptr, nullptr,
         nullptr, &nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        ASSERT_TRUE(c.send());
        const test::RecordedRequest request = last();
        EXPECT_EQ(request.method, c.method);
        const auto expectHeader = [&](const char* name, const char* value) {
            const bool present = std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
                return test::headerValue({header}, name) == header.second && strcasecmp(header.first.c_str(), name) == 0;
            });
            if (value == nullptr)
                EXPECT_FALSE(present) << name << ": " << request.header(name);
            else
                EXPECT_EQ(request.header(name), value) << name;
        };
        expectHeader("Content-Type", c.contentType);
        expectHeader("Accept", c.accept);
        expectHeader("Authorization", c.authorization);
        EXPECT_EQ(request.header("Expect"), "");
        EXPECT_EQ(request.bodySize, c.body->size());
        EXPECT_EQ(request.bodySha256, sha256Hex(bytesOf(*c.body)));
    }
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswer) {
    for (const int status : {200, 204, 401, 404, 409, 500}) {
        SCOPED_TRACE(status);
        const std::string address = url({"test", "status", std::to_string(status)});
        const std::optional<HttpResponse> posted = client->postJson(address, "{}", "t");
        ASSERT_TRUE(posted.has_value());
        EXPECT_EQ(posted->status, status);
        const std::optional<HttpBytesResponse> got = client->getBytes(address, "t");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->status, status);
        const std::string body = status == 204 ? "" : "status " + std::to_string(status);
        EXPECT_EQ(posted->body.view(), body);
        EXPECT_EQ(textOf(got->body), body);
    }
}

TEST_F(HttpClientTest, ARedirectKeepsTheTokenOnlyOnTheSameServer) {
    AccountServer other;
    ASSERT_TRUE(other.start());
    const auto redirect = [&](const std::string& to) {
        return httpUrl(server.baseUrl(), {"test", "redirect"}, {{"to", to}}).str();
    };
    const std::optional<HttpBytesResponse> same = client->getBytes(redirect(url({"test", "echo"})), "secret");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->status, 200);
    EXPECT_EQ(server.requestsTo("/test/echo").back().header("Authorization"), "Bearer secret");

    const std::optional<HttpBytesResponse> away =
        client->getBytes(redirect(httpUrl(other.baseUrl(), {"test", "echo"}).str()), "secret");
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->status, 200);
    ASSERT_EQ(other.requestsTo("/test/echo").size(), 1u);
    EXPECT_EQ(other.requestsTo("/test/echo").back().header("Authorization"), "");
}

TEST_F(HttpClientTest, TransportFailuresAreEmptyWithOneWarning) {
    const std::string body(64 * 1024, 'x');
    server.putFile("a", "p1", "original", body);
    AccountServer down;
    ASSERT_TRUE(down.start());
    const std::string downUrl = down.baseUrl() + "/test/bytes/10";
    down.stop();
    struct Case {
        const char* name;
        RouteFault fault;
        std::string url;
    };
    const std::string bytes = url({"test", "bytes", "65536"});
    const std::vector<Case> cases = {
        {"server down", {}, downUrl},
        {"silent server", {.path = "/test/bytes/*", .silent = true}, bytes},
        {"stall mid-body", {.path = "/test/bytes/*", .stallAfterBytes = 1000}, bytes},
        {"cut short", {.path = "/test/bytes/*", .closeAfterBytes = 1000}, bytes},
        {"broken chunks", {.path = "/test/bytes/*", .brokenChunk = true}, bytes},
        {"a URL that is none", {}, "http://[::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        if (!c.fault.path.empty())
            server.addFault(c.fault);
        test::LogCapture log;
        int progressed = 0;
        const std::optional<HttpBytesResponse> answer =
            client->getBytes(c.url, "t", [&](uint64_t, uint64_t) { ++progressed; });
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(log.count("[WARNING] http: GET "), 1u);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(progressed, 0);
    }
    // A POST fails the same way, under its own name.
    server.clearFaults();
    server.addFault({.path = "/test/echo", .silent = true});
    test::LogCapture log;
    EXPECT_FALSE(client->postJson(url({"test", "echo"}), "{}", "t").has_value());
    EXPECT_EQ(log.count("[WARNING] http: POST " + url({"test", "echo"}) + " failed: "), 1u);
}

// A route that keeps failing is told once, however many requests to other routes are answered
// meanwhile and whatever ids its paths carry; once it answers, its next failure is told again.
TEST_F(HttpClientTest, AFailingRouteIsToldOnceWhileOthersAreAnswered) {
    server.addFault({.path = "/test/bytes/*", .closeAfterBytes = 10});
    test::LogCapture log;
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_FALSE(client->getBytes(url({"test", "bytes", std::to_string(1000 + pass)}), "t").has_value());
        EXPECT_TRUE(client->postJson(url({"test", "echo"}), "{}", "t").has_value());
        EXPECT_TRUE(client->getBytes(url({"test", "echo"}), "t").has_value());
    }
    EXPECT_EQ(log.count("[WARNING] http: GET "), 1u);
    server.clearFaults();
    EXPECT_TRUE(client->getBytes(url({"test", "bytes", "2000"}), "t").has_value());
    server.addFault({.path = "/test/bytes/*", .closeAfterBytes = 10});
    EXPECT_FALSE(client->getBytes(url({"test", "bytes", "2001"}), "t").has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET "), 2u);
}

// A one-shot server on a raw socket that answers whatever it is asked with the given bytes, then
// streams so many more bytes of body as long as the client reads, and keeps the connection open
// until the client goes.
class RawAnswer {
public:
    explicit RawAnswer(std::string answer, uint64_t streamedBytes = 0)
        : m_answer(std::move(answer)), m_streamedBytes(streamedBytes) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 1);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            char request[4096];
            (void)!recv(connection, request, sizeof request, 0);
            (void)!send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            const std::string piece(64 * 1024, 'x');
            while (m_streamed < m_streamedBytes) {
                const ssize_t sent = send(connection, piece.data(),
                                          std::min<uint64_t>(piece.size(), m_streamedBytes - m_streamed), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                m_streamed += static_cast<uint64_t>(sent);
            }
            while (recv(connection, request, sizeof request, 0) > 0) {
            }
            close(connection);
        });
    }
    ~RawAnswer() {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/big"; }
    // Body bytes streamed before the client stopped reading; final once the client has returned.
    uint64_t streamed() const { return m_streamed; }

private:
    std::string m_answer;
    uint64_t m_streamedBytes = 0;
    std::atomic<uint64_t> m_streamed{0};
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

TEST(HttpClientLimits, AnAnswerAnnouncingMoreThanAGibibyteIsRefused) {
    RawAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n0123456789");
    test::LogCapture log;
    EXPECT_FALSE(makeHttpClient({5'000, 5'000})->getBytes(server.url(), "").has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET " + server.url() + " failed: the answer announces more than 1 GiB"), 1u);
}

TEST(HttpClientLimits, AJsonAnswerOverSixteenMebibytesIsRefusedUnreadAndAFileIsNot) {
    constexpr uint64_t kMiB = 1 << 20;
    const auto announcing = [](uint64_t bytes) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
    };
    // A body that ends only when the server closes: nothing announced, everything counted.
    const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string head;
        uint64_t streamed;
        std::function<std::optional<size_t>(HttpClient&, const std::string&)> ask;
        const char* reason;  // nullptr: the whole answer comes back
    };
    const auto getJson = [](HttpClient& client, const std::string& url) -> std::optional<size_t> {
        const std::optional<HttpBytesResponse> answer = client.getJson(url, "t");
        return answer ? std::optional<size_t>(answer->body.size()) : std::nullopt;
    };
    const auto postJson = [](HttpClient& client, const std::string& url) -> std::optional<size_t> {
        const std::optional<HttpResponse> answer = client.postJson(url, "{}", "t");
        return answer ? std::optional<size_t>(answer->body.size()) : std::nullopt;
    };
    const auto getBytes = [](HttpClient& client, const std::string& url) -> std::optional<size_t> {
        const std::optional<HttpBytesResponse> answer = client.getBytes(url, "t");
        return answer ? std::optional<size_t>(answer->body.size()) : std::nullopt;
    };
    const std::vector<Case> cases = {
        {"a listing announcing 64 MiB", announcing(64 * kMiB), 64 * kMiB, getJson,
         "failed: the answer announces more than 16 MiB"},
        {"a listing of 512 MiB announcing nothing", unannounced, 512 * kMiB, getJson,
         "failed: the answer is larger than 16 MiB"},
        {"an upload's answer of 512 MiB", unannounced, 512 * kMiB, postJson,
         "failed: the answer is larger than 16 MiB"},
        {"a file of 20 MiB", announcing(20 * kMiB), 20 * kMiB, getBytes, nullptr},
    };
    const std::unique_ptr<HttpClient> client = makeHttpClient({5'000, 5'000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswer server(c.head, c.streamed);
        test::LogCapture log;
        const uint64_t resident = test::restartPeakResident();
        ASSERT_GT(resident, 0u);
        const std::optional<size_t> received = c.ask(*client, server.url());
        if (!c.reason) {
            EXPECT_EQ(received, c.streamed);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        EXPECT_FALSE(received.has_value());
        EXPECT_EQ(log.count(c.reason), 1u);
        EXPECT_EQ(log.lines().size(), 1u);
        // The client stopped reading at the cap and held no more than it.
        EXPECT_LT(server.streamed(), c.streamed / 2);
        if (test::memoryIsOurs()) {
            EXPECT_LT(test::peakResidentBytes(), resident + 48 * kMiB);
        }
    }
}

// A body streamed into a file is held to the room its caller has and to the size it was told,
// announced or counted as it comes: the request ends as the limit is crossed, with the refusal as
// its answer (no transport failure logged), and the file holds no more than the limit.
TEST(HttpClientLimits, AFileLargerThanItsRoomOrItsListedSizeIsRefusedAsItCrosses) {
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kAnyRoom = UINT64_MAX;
    struct Case {
        const char* name;
        bool announced;
        uint64_t served;
        uint64_t listed;  // 0: not listed
        uint64_t room;
        HttpFileRefusal refusal;
    };
    const std::vector<Case> cases = {
        {"announced over the room", true, 256 * kMiB, 0, 8 * kMiB, HttpFileRefusal::LargerThanRoom},
        {"counted over the room", false, 256 * kMiB, 0, 8 * kMiB, HttpFileRefusal::LargerThanRoom},
        {"announced over its listing", true, 256 * kMiB, 4 * kMiB, kAnyRoom, HttpFileRefusal::LargerThanSaid},
        {"counted over its listing", false, 256 * kMiB, 4 * kMiB, kAnyRoom, HttpFileRefusal::LargerThanSaid},
        {"as large as both", true, 16 * kMiB, 16 * kMiB, 16 * kMiB, HttpFileRefusal::None},
    };
    const test::TempDir dir;
    const std::unique_ptr<HttpClient> client = makeHttpClient({5'000, 5'000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswer server(c.announced ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.served) + "\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                         c.served);
        test::LogCapture log;
        const std::filesystem::path partial = dir / "original.part";
        const std::optional<HttpFileResponse> answer =
            client->getToFile(server.url(), "t", partial, c.listed, c.room, nullptr);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->refusal, c.refusal);
        EXPECT_FALSE(answer->writeFailed);
        EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
        if (c.refusal == HttpFileRefusal::None) {
            EXPECT_EQ(answer->bytes, c.served);
            EXPECT_EQ(std::filesystem::file_size(partial), c.served);
            EXPECT_EQ(answer->sha256, sha256Hex(bytesOf(std::string(c.served, 'x'))));
            continue;
        }
        EXPECT_LE(std::filesystem::file_size(partial), std::min(c.room, c.listed == 0 ? kAnyRoom : c.listed));
        if (c.announced) {
            EXPECT_EQ(answer->bytes, 0u) << "an announced size over the limit is refused before its body";
        }
        EXPECT_LT(server.streamed(), c.served / 2) << "read on past the limit";
    }
}

// A body that cannot be written says why, so that a full or read-only folder can be told from a
// broken disk: the errno of the write the disk refused, or of the folder that could not be made
// rather than of the open that failed after it.
TEST(HttpClientLimits, AFileThatCannotBeWrittenSaysWhy) {
    constexpr uint64_t kBodyBytes = 4 << 20;
    const test::TempDir dir;
    test::writeFile(dir / "plain", "a file where a folder should be");
    const struct {
        const char* name;
        std::filesystem::path partial;
        int error;
    } cases[] = {
        {"a disk that takes nothing", "/dev/full", ENOSPC},
        {"a folder that cannot be made", dir / "plain" / "camera" / "original.part", ENOTDIR},
    };
    const std::unique_ptr<HttpClient> client = makeHttpClient({5'000, 5'000});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n", kBodyBytes);
        const std::optional<HttpFileResponse> answer =
            client->getToFile(server.url(), "t", c.partial, 0, UINT64_MAX, nullptr);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->writeFailed);
        EXPECT_EQ(answer->writeError, c.error) << std::strerror(answer->writeError);
    }
}

// A body streamed into a file that the server began and broke off, whatever broke it, is an answer
// marked cut, its transport failure told once; a whole one is not cut. One this client stopped (a
// close aborting it as it streams) is no answer, and the log says it was stopped, not that the file
// could not be written.
TEST_F(HttpClientTest, AStreamedBodyTheServerBreaksOffIsACutAnswerAndOneStoppedHereIsNone) {
    const test::TempDir dir;
    const std::filesystem::path partial = dir / "file.part";
    const std::string bytes = url({"test", "bytes", "65536"});
    const struct {
        const char* name;
        std::optional<RouteFault> fault;
        bool cut;
    } cases[] = {
        {"closed short", RouteFault{.path = "/test/bytes/*", .closeAfterBytes = 4096}, true},
        {"broken chunks", RouteFault{.path = "/test/bytes/*", .brokenChunk = true}, true},
        {"whole", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        if (c.fault)
            server.addFault(*c.fault);
        test::LogCapture log;
        const std::optional<HttpFileResponse> answer = client->getToFile(bytes, "t", partial, 0, UINT64_MAX, nullptr);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->cut, c.cut);
        EXPECT_FALSE(answer->writeFailed);
        EXPECT_EQ(answer->refusal, HttpFileRefusal::None);
        EXPECT_EQ(answer->bytes < 65536u, c.cut);
        EXPECT_EQ(log.count("[WARNING] http: GET " + bytes + " failed: "), c.cut ? 1u : 0u);
    }

    server.clearFaults();
    const std::string token = server.addDevice("a", "Desk");
    server.putGeneratedFile("a", "p1", "original", {.bytes = uint64_t{8} << 30});
    std::unique_ptr<HttpClient> closing = makeHttpClient();
    test::LogCapture log;
    auto running = std::async(std::launch::async, [&] {
        return closing->getToFile(server.baseUrl() + "/photos/p1/download", token, partial, 0, UINT64_MAX, nullptr);
    });
    // Stopped while the body streams in at full speed.
    const auto streaming = [&] {
        std::error_code error;
        const uintmax_t written = std::filesystem::file_size(partial, error);
        return !error && written >= (uintmax_t{16} << 20);
    };
    while (running.wait_for(5ms) == std::future_status::timeout && !streaming()) {
    }
    closing->abort();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(running.get().has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET " + server.baseUrl() + "/photos/p1/download failed: the client was stopped"),
              1u);
    EXPECT_EQ(log.count("[WARNING] http: "), 1u);
}

TEST_F(HttpClientTest, ATrickleIsAStall) {
    // A byte every 200 ms would take 14 minutes for these 4 KiB; less than 1 KiB moves in each
    // one-second window, so the request ends at the first.
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 200ms});
    const std::string address = url({"test", "bytes", "4096"});
    test::LogCapture log;
    int progressed = 0;
    EXPECT_FALSE(client->getBytes(address, "", [&](uint64_t, uint64_t) { ++progressed; }).has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET " + address + " failed: less than 1024 bytes moved in 1000 ms"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(progressed, 0);
}

TEST_F(HttpClientTest, ALargeFileThatMovesSteadilyIsNotCut) {
    // 16 KiB every 100 ms: 256 KiB in 1.6 s, longer than the one-second stall time-out.
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 100ms, .trickleBytes = 16 * 1024});
    int progressed = 0;
    const std::optional<HttpBytesResponse> answer =
        client->getBytes(url({"test", "bytes", "262144"}), "", [&](uint64_t done, uint64_t total) {
            ++progressed;
            EXPECT_EQ(done, 262144u);
            EXPECT_EQ(total, 262144u);
        });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body.size(), 262144u);
    EXPECT_EQ(progressed, 1);

    // Sending progress likewise, once with the body's size.
    progressed = 0;
    const std::string sent(1 << 20, 'b');
    ASSERT_TRUE(client->postBytes(url({"test", "echo"}), bytesOf(sent), "application/octet-stream", "", {},
                                  [&](uint64_t done, uint64_t total) {
                                      ++progressed;
                                      EXPECT_EQ(done, sent.size());
                                      EXPECT_EQ(total, sent.size());
                                  }));
    EXPECT_EQ(progressed, 1);
}

// A trickle just above the stall rule is cut once the request has run its first stretch at less
// than the least average pace, for a download as for the answer of an upload, and the next
// request goes through.
TEST_F(HttpClientTest, ATrickleAboveTheStallRuleIsCutForItsPace) {
    HttpTimeouts timeouts{2'000, 2'000};
    timeouts.paceAfterMs = 1'000;
    timeouts.leastBytesPerSecond = 16 * 1024;
    const std::unique_ptr<HttpClient> paced = makeHttpClient(timeouts);
    ASSERT_TRUE(paced);
    // 1 KiB every 250 ms: never a stall, and 256 KiB would take a minute.
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 250ms, .trickleBytes = 1024});
    server.addFault({.method = "POST", .path = "/test/echo", .status = 200, .body = std::string(256 * 1024, 'a'),
                     .trickleInterval = 250ms, .trickleBytes = 1024});
    const struct {
        const char* name;
        std::function<bool()> request;
    } cases[] = {
        {"a download", [&] { return paced->getBytes(url({"test", "bytes", "262144"}), "").has_value(); }},
        {"an upload's answer",
         [&] {
             return paced->postBytes(url({"test", "echo"}), bytesOf("b"), "application/octet-stream", "", {})
                 .has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.request());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, test::waitGuard(10s));  // a guard only: the trickle would take a minute
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].text.find("less than 16384 bytes a second"), std::string::npos) << log.lines()[0].text;
    }
    server.clearFaults();
    const std::optional<HttpBytesResponse> next = paced->getBytes(url({"test", "bytes", "4096"}), "");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body.size(), 4096u);
}

// The pace is counted from the first byte: a server that thinks for two seconds before its answer,
// then sends at an honest pace, is not cut for the seconds it thought.
TEST_F(HttpClientTest, ThePaceIsCountedFromTheFirstByte) {
    HttpTimeouts timeouts{4'000, 4'000};
    timeouts.paceAfterMs = 1'000;
    timeouts.leastBytesPerSecond = 6 * 1024;
    const std::unique_ptr<HttpClient> paced = makeHttpClient(timeouts);
    ASSERT_TRUE(paced);
    // 8 KiB a second after two silent seconds: from the start it averages under 6 KiB a second
    // for as long as the answer runs.
    server.addFault({.path = "/test/bytes/*", .headerDelay = 2s, .trickleInterval = 125ms, .trickleBytes = 1024});
    test::LogCapture log;
    const std::optional<HttpBytesResponse> answer = paced->getBytes(url({"test", "bytes", "20480"}), "");
    ASSERT_TRUE(answer) << (log.lines().empty() ? std::string() : log.lines()[0].text);
    EXPECT_EQ(answer->body.size(), 20480u);
}

// The default floor lets a slow mobile link finish a file, and still cuts a trickle of tens of
// bytes a second; the pace is judged here after one second instead of a minute.
TEST_F(HttpClientTest, AFourKibLinkFinishesAndATrickleOfTwentyBytesASecondIsCut) {
    HttpTimeouts timeouts{60'000, 60'000};  // no stall: only the pace can cut these
    timeouts.paceAfterMs = 1'000;
    EXPECT_EQ(timeouts.leastBytesPerSecond, HttpTimeouts{}.leastBytesPerSecond);
    const std::unique_ptr<HttpClient> paced = makeHttpClient(timeouts);
    ASSERT_TRUE(paced);
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 250ms, .trickleBytes = 1024});  // 4 KiB/s
    const std::optional<HttpBytesResponse> slow = paced->getBytes(url({"test", "bytes", "12288"}), "");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body.size(), 12288u);
    server.clearFaults();
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 500ms, .trickleBytes = 10});  // 20 B/s
    test::LogCapture log;
    EXPECT_FALSE(paced->getBytes(url({"test", "bytes", "4096"}), "").has_value());
    EXPECT_EQ(log.count("bytes a second"), 1u);
}

// The pace looks at the last window only: a trickle after a burst at full speed is cut about a
// window after it starts, however large the burst was (averaged from the first byte, 8 MiB at full
// speed would hold a trickle of 20 bytes a second for over an hour).
TEST_F(HttpClientTest, ATrickleAfterABurstIsCutAWindowAfterItStarts) {
    HttpTimeouts timeouts{60'000, 60'000};  // no stall: only the pace can cut it
    timeouts.paceAfterMs = 2'000;
    const std::unique_ptr<HttpClient> paced = makeHttpClient(timeouts);
    ASSERT_TRUE(paced);
    server.addFault(
        {.path = "/test/bytes/*", .trickleInterval = 500ms, .trickleBytes = 10, .burstBytes = uint64_t{8} << 20});
    test::LogCapture log;
    // Averaged from the first byte the trickle would run for an hour: the test ends it after 15 s
    // (stretched for a sanitizer build).
    std::promise<void> answered;
    std::thread guard([&, ended = answered.get_future()] {
        if (ended.wait_for(test::waitGuard(15s)) == std::future_status::timeout)
            paced->abort();
    });
    EXPECT_FALSE(paced->getBytes(url({"test", "bytes", std::to_string(16 << 20)}), "").has_value());
    answered.set_value();
    guard.join();
    EXPECT_EQ(log.count("bytes a second"), 1u) << "cut for its pace, a window after the trickle began";
}

TEST_F(HttpClientTest, AbortEndsARunningRequestAndEveryLaterOne) {
    std::unique_ptr<HttpClient> patient = makeHttpClient();  // the 60 s default
    server.addFault({.path = "/test/echo", .silent = true});
    test::LogCapture log;
    auto running = std::async(std::launch::async, [&] { return patient->getBytes(url({"test", "echo"}), "t"); });
    ASSERT_TRUE(server.waitForRequestsTo("/test/echo", 1, 5s));
    patient->abort();
    ASSERT_EQ(running.wait_for(test::waitGuard(5s)), std::future_status::ready);
    EXPECT_FALSE(running.get().has_value());
    server.clearFaults();
    EXPECT_FALSE(patient->postJson(url({"test", "echo"}), "{}", "t").has_value());
    EXPECT_EQ(server.requestsTo("/test/echo").size(), 1u);  // the later one never left
    EXPECT_EQ(log.count("[WARNING] http: "), 2u);
}

TEST_F(HttpClientTest, AnyTextArrivesAsOneSegmentOrOneValue) {
    const std::string text = "a b&c+d/\xC3\xA9";
    ASSERT_TRUE(client->getBytes(httpUrl(server.baseUrl(), {"test", "echo"}, {{"since", text}, {"limit", "5"}}).str(),
                                 ""));
    const std::string target = last().target;
    EXPECT_EQ(target, "/test/echo?since=a%20b%26c%2Bd%2F%C3%A9&limit=5");
    EXPECT_EQ(splitUnescaped(target.substr(target.find('?') + 1), '&'),
              (std::vector<std::string>{"since=" + text, "limit=5"}));
    ASSERT_TRUE(client->getBytes(httpUrl(server.baseUrl(), {"test", "segments", text, "holders"}).str(), ""));
    EXPECT_EQ(splitUnescaped(last().target, '/'), (std::vector<std::string>{"", "test", "segments", text, "holders"}));
}

TEST(HttpAddresses, HttpsGoesAnywhereAndPlainHttpOnlyToThisComputer) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.tambri.example.com", true},
        {"HTTPS://10.0.0.1:8443/api", true},
        {"wss://api.tambri.example.com/ws/device", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.200.0.9/", true},
        {"http://localhost:3000/api", true},
        {"HTTP://LocalHost", true},
        {"http://[::1]:8080/api", true},
        {"ws://127.0.0.1:8080/ws/device", true},
        {"http://api.tambri.example.com", false},
        {"http://10.0.0.1:8080", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://127.0.0.1@photos.example/", false},
        {"http://[::2]/", false},
        {"http://[::1/", false},
        {"ws://photos.example/ws/device", false},
        {"ftp://127.0.0.1/", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(httpAddressAllowed(c.url), c.allowed) << c.url;
}

// An IPv4 address of this computer that is not a loopback one; empty when it has none.
std::string outsideAddress() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return {};
    std::string found;
    for (const ifaddrs* one = all; one && found.empty(); one = one->ifa_next) {
        if (!one->ifa_addr || one->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(one->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        if ((ntohl(address.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &address, text, sizeof text))
            found = text;
    }
    freeifaddrs(all);
    return found;
}

// A listener on every address of this computer that only accepts and reads, to tell whether a
// client connected and what it sent.
class Listener {
public:
    Listener() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 4);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_socket); }
    uint16_t port() const { return m_port; }

    // The bytes of the next connection, read until the client closed it; none when no client
    // connects within the bound.
    std::optional<std::string> takeConnection(std::chrono::milliseconds bound) {
        pollfd waiting{m_socket, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(bound.count())) != 1)
            return std::nullopt;
        const int connection = accept(m_socket, nullptr, nullptr);
        std::string sent;
        char buffer[4096];
        pollfd reading{connection, POLLIN, 0};
        while (poll(&reading, 1, 5'000) == 1) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            sent.append(buffer, static_cast<size_t>(got));
        }
        close(connection);
        return sent;
    }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

TEST_F(HttpClientTest, PlainHttpToAnotherComputerIsRefusedBeforeAnyRequest) {
    const std::string outside = outsideAddress();
    if (outside.empty())
        GTEST_SKIP() << "this computer has no address but loopback";
    Listener listener;
    const std::string authority = outside + ":" + std::to_string(listener.port());
    const std::string there = "http://" + authority + "/api/photos";
    const std::string refused = "failed: plain http goes only to this computer - the server must use https";
    test::LogCapture log;
    EXPECT_FALSE(client->getBytes(there, "secret").has_value());
    EXPECT_FALSE(client->getJson(there, "secret").has_value());
    EXPECT_FALSE(client->postJson(there, "{}", "secret").has_value());
    EXPECT_FALSE(client->postBytes(there, bytesOf("x"), "image/jpeg", "secret", {}).has_value());
    // Told once per method while nothing is answered.
    EXPECT_EQ(log.count("[WARNING] http: GET " + there + " " + refused), 1u);
    EXPECT_EQ(log.count("[WARNING] http: POST " + there + " " + refused), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_FALSE(listener.takeConnection(200ms).has_value());

    // Nor does the relay's upgrade, which carries the token too.
    const std::string relay = "ws://" + authority + "/ws/device";
    EXPECT_FALSE(makeWsClient()->open(relay, "secret", {}, {}));
    EXPECT_EQ(log.count("[WARNING] ws: " + relay + " refused: plain ws goes only to this computer"), 1u);
    EXPECT_FALSE(listener.takeConnection(200ms).has_value());

    // A redirect there from this computer gets as far as the connection, and sends nothing on it.
    const std::string redirect = httpUrl(server.baseUrl(), {"test", "redirect"}, {{"to", there}}).str();
    EXPECT_FALSE(client->getBytes(redirect, "secret").has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET " + redirect + " " + refused), 1u);
    const std::optional<std::string> redirected = listener.takeConnection(5s);
    ASSERT_TRUE(redirected.has_value());
    EXPECT_EQ(*redirected, "");

    // https to the same address goes: its first bytes are a TLS hello, not a request.
    EXPECT_FALSE(client->getBytes("https://" + authority + "/api/photos", "secret").has_value());
    const std::optional<std::string> hello = listener.takeConnection(5s);
    ASSERT_TRUE(hello.has_value());
    ASSERT_FALSE(hello->empty());
    EXPECT_EQ(hello->front(), '\x16');
    EXPECT_EQ(hello->find("secret"), std::string::npos);
}

TEST(HttpClientTls, TheServersAuthorityIsTrustedAndAnotherNameRefused) {
    AccountServer server({.tls = true});
    ASSERT_TRUE(server.start());
    const std::unique_ptr<HttpClient> client = makeHttpClient({2'000, 2'000}, String(server.caFile()));
    const std::optional<HttpBytesResponse> answer = client->getBytes(server.baseUrl() + "/test/bytes/100", "t");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.size(), 100u);
    // Without the authority the server is a stranger; with it, a certificate for another name is
    // still refused.
    AccountServer elsewhere({.tls = true, .certificateName = "photos.example"});
    ASSERT_TRUE(elsewhere.start());
    const std::unique_ptr<HttpClient> trusting = makeHttpClient({2'000, 2'000}, String(elsewhere.caFile()));
    test::LogCapture log;
    EXPECT_FALSE(makeHttpClient({2'000, 2'000})->getBytes(server.baseUrl() + "/test/bytes/100", "t").has_value());
    EXPECT_FALSE(trusting->getBytes(elsewhere.baseUrl() + "/test/bytes/100", "t").has_value());
    EXPECT_EQ(log.count("[WARNING] http: GET "), 2u);
}

}  // namespace
}  // namespace qz
