// The HTTP client over real sockets to the loopback account server: what each request carries,
// every status handed back, transport failures logged once and never passed off as answers, stall
// time-outs, abort, progress, escaping, TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/qzcore_sha256.h"
#include "support/account_server.h"
#include "support/log_capture.h"
#include "sync/qzsync_http.h"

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
        {"50 MiB", [&] { return client->postBytes(echo, bytesOf(large), "application/octet-stream", "t", {}).has_value(); },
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

// A one-shot server on a raw socket that answers whatever it is asked with the given bytes and then
// keeps the connection open until the client goes.
class RawAnswer {
public:
    explicit RawAnswer(std::string answer) : m_answer(std::move(answer)) {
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

private:
    std::string m_answer;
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

TEST_F(HttpClientTest, ASlowButMovingBodyIsNoStall) {
    // 17 bytes a third of a second apart: five seconds in all under a one-second stall time-out.
    server.addFault({.path = "/test/bytes/*", .trickleInterval = 300ms});
    int progressed = 0;
    const std::optional<HttpBytesResponse> answer =
        client->getBytes(url({"test", "bytes", "17"}), "", [&](uint64_t done, uint64_t total) {
            ++progressed;
            EXPECT_EQ(done, 17u);
            EXPECT_EQ(total, 17u);
        });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body.size(), 17u);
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

TEST_F(HttpClientTest, AbortEndsARunningRequestAndEveryLaterOne) {
    std::unique_ptr<HttpClient> patient = makeHttpClient();  // the 60 s default
    server.addFault({.path = "/test/echo", .silent = true});
    test::LogCapture log;
    auto running = std::async(std::launch::async, [&] { return patient->getBytes(url({"test", "echo"}), "t"); });
    ASSERT_TRUE(server.waitForRequestsTo("/test/echo", 1, 5s));
    patient->abort();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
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
