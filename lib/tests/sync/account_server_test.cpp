// The loopback account server, over real sockets with a raw client written here (POSIX sockets,
// OpenSSL for TLS): tokens, uploads and listings with cursors that need escaping, the counter
// merge, other accounts' uuids, TLS names, faults, the relay and a restart on the same port.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/qzcore_sha256.h"
#include "support/account_server.h"

namespace qz::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Shared result type of answer() and call(). A default-constructed value is the failure value, so
// a refused connection, a timeout and a broken answer look alike to a test. Tests check status
// against -1 first where a later check would otherwise be misleading.
struct RawAnswer {
    int status = -1;  // -1: no answer
    std::vector<HttpHeader> headers;
    std::string body;
    std::string header(std::string_view name) const { return headerValue(headers, name); }
};

// One client connection to 127.0.0.1; every read is bounded.
class RawConnection {
public:
    // With `tls`, a TLS handshake that verifies the server against the CA file and the address.
    explicit RawConnection(uint16_t port, SSL_CTX* tls = nullptr) {
        // Opens the connection synchronously; nothing is thrown on failure, so callers ask
        // connected(). A failed TCP connect leaves m_fd at -1, while a failed handshake keeps both
        // descriptor and SSL object for the destructor to release.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            // Back to -1 so the destructor does not close the descriptor a second time, when the
            // number might already belong to another socket.
            m_fd = -1;
            return;
        }
        if (tls) {
            m_ssl = SSL_new(tls);
            // Has to be set before SSL_connect, because the address is compared during certificate
            // verification. The mismatch fails the handshake only because TlsClientContext asks
            // for SSL_VERIFY_PEER.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
            SSL_set_fd(m_ssl, m_fd);
            // SSL_connect returns 1 only for a completed handshake; 0 and negative results both
            // count as not connected.
            m_connected = SSL_connect(m_ssl) == 1;
        } else {
            m_connected = true;
        }
    }
    ~RawConnection() {
        // The SSL object goes first, while its descriptor is still open. SSL_set_fd does not hand
        // over ownership of the descriptor, so it is closed separately here.
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) ::close(m_fd);
    }
    // The object owns a descriptor and an SSL pointer; a copy would release both twice.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Tells how construction ended: TCP connected and, with TLS, the certificate accepted. It is
    // not updated when the server closes later; that shows up as an empty read.
    bool connected() const { return m_connected; }

    // Loops because one write may take only part of the bytes; each round drops what was accepted.
    // False means the connection failed midway, possibly after some bytes went out. MSG_NOSIGNAL
    // turns a write to a closed plain socket into an error instead of a SIGPIPE that would end the
    // test program.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const long sent = m_ssl ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                                    : ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Only writes the request; the caller reads the reply with answer() or a raw read. An empty
    // token leaves the Authorization header out entirely. Each line in extraHeaders must bring its
    // own CRLF, since the blank line ending the head is appended straight after it.
    bool sendRequest(const std::string& method, const std::string& target, const std::string& token = {},
                     const std::string& body = {}, const std::string& extraHeaders = {}) {
        std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
        // A POST announces its length even when empty ("Content-Length: 0"), so the server knows
        // where the request ends on a kept-alive connection. A GET without a body sends no length.
        if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return send(text + extraHeaders + "\r\n" + body);
    }

    // Some bytes: empty at the end of the stream, none when nothing came within the timeout.
    std::optional<std::string> readSome(milliseconds timeout) {
        // Bytes left over from an earlier read come first and without waiting, otherwise they
        // would be returned out of order.
        if (!m_pending.empty()) return std::exchange(m_pending, {});
        // OpenSSL may already hold decrypted bytes from a record it has read. The socket then
        // shows nothing to read, and poll would wait out the timeout although data is there.
        if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        }
        char buffer[65536];
        const long got = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
        // A read error is reported like the end of the stream, as an empty string; only a timeout
        // gives no value. Tests rely on that difference to tell a stalled server from one that
        // closed.
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string{};
    }

    // Exactly `count` bytes, or none.
    std::optional<std::string> readExactly(size_t count, milliseconds timeout) {
        // One deadline covers all the reads, so a server trickling single bytes cannot stretch the
        // wait. On failure the bytes received so far stay in m_pending. A count of 0 succeeds at
        // once with an empty string.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pending.size() < count) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto more = readRaw(left);
            if (!more || more->empty()) return std::nullopt;
            m_pending += *more;
        }
        std::string out = m_pending.substr(0, count);
        // Bytes beyond the count stay for the next reader, for example a second frame that arrived
        // in the same read.
        m_pending.erase(0, count);
        return out;
    }

    // One answer with a Content-Length body (or none); status -1 on a timeout or a broken answer.
    RawAnswer answer(milliseconds timeout = 3000ms) {
        // Reads up to the blank line, parses the head, then takes the body by its Content-Length.
        // If the head does not arrive in time, the partial bytes remain in m_pending, so a later
        // call on the same connection can still get the answer; the held-answer test depends on
        // this.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            auto more = left.count() > 0 ? readRaw(left) : std::nullopt;
            if (!more || more->empty()) return RawAnswer{};
            m_pending += *more;
        }
        const std::string head = m_pending.substr(0, end);
        // Removes the head and its four terminating bytes. What remains is the start of the body
        // or, after a 101, perhaps the first WebSocket frame, which frame() will pick up.
        m_pending.erase(0, end + 4);
        RawAnswer answer;
        // The code sits at a fixed place in the status line: in "HTTP/1.1 200 OK" the version and
        // space take 9 characters, so characters 9 to 11 are "200".
        answer.status = std::stoi(head.substr(9, 3));
        // `line` stands on the CRLF before each header field. The head was cut before its final
        // blank line, so the last field has no CRLF after it and runs to the end of the string.
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const size_t colon = field.find(':');
            if (colon != std::string::npos)
                answer.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
            line = next;
        }
        const std::string length = answer.header("Content-Length");
        if (!length.empty()) {
            // The body gets a full timeout of its own, so the whole call may take up to about
            // twice the given time. Without a Content-Length nothing is read here, so a 204 or 101
            // returns at once.
            auto body = readExactly(std::stoul(length), timeout);
            if (!body) return RawAnswer{};
            answer.body = *body;
        }
        return answer;
    }

    // Everything until the server closes; none when it is still open at the timeout.
    std::optional<std::string> readUntilClosed(milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Starts with the leftovers of earlier reads, so the result is the complete remaining
        // stream. On a timeout everything collected is dropped, because the question was whether
        // the server closes.
        std::string all = std::exchange(m_pending, {});
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto more = readRaw(left);
            if (!more) return std::nullopt;
            if (more->empty()) return all;
            all += *more;
        }
    }

    // --- WebSocket, client side ---

    bool upgrade(const std::string& token) {
        // Sends the handshake only; the caller must read the reply with answer() before using
        // frame(). The key is fixed, which makes the server's Sec-WebSocket-Accept a constant that
        // the relay test compares literally.
        return sendRequest("GET", "/ws/device", token, {},
                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    }

    // The next frame from the server as (opcode, payload).
    std::optional<std::pair<int, std::string>> frame(milliseconds timeout = 3000ms) {
        auto head = readExactly(2, timeout);
        if (!head) return std::nullopt;
        // The low seven bits of the second byte hold the length. The high bit is the mask flag,
        // and server frames are sent unmasked, so no mask key is read.
        size_t length = static_cast<unsigned char>((*head)[1]) & 0x7F;
        if (length == 126) {
            auto extended = readExactly(2, timeout);
            if (!extended) return std::nullopt;
            // A length of 126 means the real length follows in two bytes, high byte first: 0x01
            // 0x2C gives 256 + 44 = 300.
            length = (static_cast<unsigned char>((*extended)[0]) << 8) | static_cast<unsigned char>((*extended)[1]);
        }
        auto payload = readExactly(length, timeout);
        if (!payload) return std::nullopt;
        // Keeps the opcode and drops the final-frame flag: 0x81 gives 1, a text frame.
        return std::make_pair(static_cast<unsigned char>((*head)[0]) & 0x0F, *payload);
    }

    // Builds one final, masked frame. The length shares its byte with the mask flag, so a payload
    // may have at most 125 bytes. A close frame with two bytes of payload starts with 0x88 0x82.
    bool sendFrame(int opcode, const std::string& payload) {
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        frame.push_back(static_cast<char>(0x80 | payload.size()));  // small frames only
        // WebSocket requires client frames to be masked: the key is sent in front and payload byte
        // i is XORed with key byte i % 4. The server undoes it with the same key, so a constant
        // one serves here.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        return send(frame);
    }

private:
    // Reads from the connection without looking at m_pending, with the same results as readSome:
    // no value on a timeout, empty at the end. The loops that append to m_pending need this one;
    // readSome would hand their own bytes back and fetch nothing new.
    std::optional<std::string> readRaw(milliseconds timeout) {
        if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        }
        char buffer[65536];
        const long got = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string{};
    }

    int m_fd = -1;
    SSL* m_ssl = nullptr;
    bool m_connected = false;
    // Bytes received but not yet consumed. The public readers draw on it first, which lets a test
    // mix answer(), frame() and readUntilClosed() on one connection without losing bytes that
    // arrived together.
    std::string m_pending;
};

// One request on a fresh plain connection that closes on return, so the calls are independent of
// each other and of a relay a test holds open. It does not do TLS; the TLS test builds its
// connections itself.
RawAnswer call(const AccountServer& server, const std::string& method, const std::string& target,
               const std::string& token = {}, const std::string& body = {}) {
    RawConnection connection(server.port());
    if (!connection.connected() || !connection.sendRequest(method, target, token, body)) return RawAnswer{};
    return connection.answer();
}

// The sequence number also forms the file name, so 11 gives IMG_11.JPG. The text is deterministic,
// so a test can compare a recorded request body with another call of this function.
std::string photoBody(const std::string& uuid, int seqnum) {
    return "{\"uuid\":\"" + uuid + "\",\"camera_uuid\":\"c-1\",\"seqnum\":" + std::to_string(seqnum) +
           ",\"camera_filename\":\"IMG_" + std::to_string(seqnum) +
           ".JPG\",\"captured_at\":1,\"recorded_at\":2,\"width\":6000,\"height\":4000,\"tags\":[],\"deleted_at\":0,"
           "\"files_deleted_at\":0,\"origin\":0}";
}

// The text value of `"key":"..."` in a body, for the plain values these tests use.
std::string jsonText(const std::string& body, const std::string& key, size_t from = 0) {
    const size_t at = body.find("\"" + key + "\":\"", from);
    if (at == std::string::npos) return {};
    // Steps over the key, its two quotes, the colon and the opening quote: for "uuid" that is 4 +
    // 4 = 8 characters. The value ends at the next quote and escapes are not undone. A missing key
    // gives an empty string, and `from` allows starting inside a later record.
    const size_t start = at + key.size() + 4;
    return body.substr(start, body.find('"', start) - start);
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Advances by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

std::string percentEncode(const std::string& text) {
    std::string out;
    // The unsigned type matters: bytes from 0x80 up would be negative as plain char, which
    // std::isalnum does not accept and which %02X would print with more than two digits.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the terminator. A space becomes %20,
            // not "+".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

TEST(AccountServer, RefusesMissingUnknownAndRevokedTokens) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-a", "Studio");

    EXPECT_EQ(call(server, "GET", "/api/photos").status, 401);
    EXPECT_EQ(call(server, "GET", "/api/photos", "not-a-token").status, 401);
    // An empty token sends no Authorization header, so this is the missing-token case on an upload
    // route.
    EXPECT_EQ(call(server, "POST", "/ratings", {}, "{\"photo_uuid\":\"p\"}").status, 401);
    const auto listed = call(server, "GET", "/api/photos", token);
    ASSERT_NE(listed.status, -1);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "[]");
    EXPECT_EQ(call(server, "GET", "/test/echo").status, 200);  // test endpoints take no token

    server.revokeToken(token);
    EXPECT_EQ(call(server, "GET", "/api/photos", token).status, 401);
    // A revoked token must not open a relay either. The refusal is an ordinary HTTP answer instead
    // of a 101, so answer() can read it.
    RawConnection relay(server.port());
    ASSERT_TRUE(relay.upgrade(token));
    EXPECT_EQ(relay.answer().status, 401);

    // Refused requests are recorded as well: without a token, with the unknown one, with the valid
    // one and with the revoked one. Index 2 is therefore the accepted request.
    const auto recorded = server.requestsTo("/api/photos");
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1].token, "not-a-token");
    EXPECT_EQ(recorded[2].header("authorization"), "Bearer " + token);
}

TEST(AccountServer, KeepsOneRecordPerKeyAndPagesWithCursorsThatNeedEscaping) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-a", "Studio");
    RawConnection connection(server.port());  // one keep-alive connection for everything
    // Reads each answer before the next request goes out, which keeps requests and answers paired
    // on the shared connection.
    auto post = [&](const std::string& route, const std::string& body) {
        connection.sendRequest("POST", route, token, body);
        return connection.answer();
    };
    EXPECT_EQ(post("/photos", photoBody("p-1", 1)).status, 200);
    EXPECT_EQ(post("/photos", photoBody("p-2", 2)).status, 200);
    EXPECT_EQ(post("/photos", photoBody("p-1", 11)).status, 200);  // the same photo again: it moves to the end
    EXPECT_EQ(post("/photos", photoBody("p-3", 3)).status, 200);
    EXPECT_EQ(post("/photos", "not json").status, 400);
    // Four uploads were accepted but p-1 came twice, so three records remain, in the order p-2,
    // p-1, p-3. The refused text left none.
    EXPECT_EQ(server.records("account-a", "/photos").size(), 3u);
    EXPECT_EQ(server.requestsTo("/photos")[0].body, photoBody("p-1", 1));

    connection.sendRequest("GET", "/api/photos?limit=2&order=oldest", token);
    const auto first = connection.answer();
    ASSERT_NE(first.status, -1);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(countOf(first.body, "\"uuid\""), 2u);
    EXPECT_EQ(jsonText(first.body, "uuid"), "p-2");
    const size_t second = first.body.find("\"uuid\":\"p-1\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(first.body.find("\"seqnum\":11"), std::string::npos);
    // Searching from the p-1 record picks the cursor of the last entry on the page; the first
    // entry's cursor would make the next page repeat p-1.
    const std::string cursor = jsonText(first.body, "cursor", second);
    // Guards the test itself: without these characters in the cursor, the escaping checks below
    // would prove nothing.
    for (const char special : {' ', '&', '+', '/'}) EXPECT_NE(cursor.find(special), std::string::npos) << cursor;

    // The cursor is exclusive: after p-1 only p-3 is left, although the limit would allow 500.
    connection.sendRequest("GET", "/api/photos?since=" + percentEncode(cursor) + "&limit=500&order=oldest", token);
    const auto rest = connection.answer();
    ASSERT_NE(rest.status, -1);
    ASSERT_EQ(rest.status, 200);
    EXPECT_EQ(countOf(rest.body, "\"uuid\""), 1u);
    EXPECT_EQ(jsonText(rest.body, "uuid"), "p-3");

    // A cursor that is not percent-encoded, or form-encoded with "+" for the space, is refused.
    std::string plusForSpace = percentEncode(cursor);
    plusForSpace.replace(plusForSpace.find("%20"), 3, "+");
    connection.sendRequest("GET", "/api/photos?since=" + plusForSpace, token);
    EXPECT_EQ(connection.answer().status, 400);
    // The raw space in the cursor splits the request line. As the connection ends here, the last
    // check goes through call(), which opens its own.
    connection.sendRequest("GET", "/api/photos?since=" + cursor + "&limit=1", token);
    EXPECT_EQ(connection.answer().status, 400);  // and the connection closes

    EXPECT_EQ(jsonText(call(server, "GET", "/api/photos?limit=1&order=newest", token).body, "uuid"), "p-3");
}

TEST(AccountServer, CameraCounterKeepsTheLargerValues) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-a", "Studio");
    // Posts one counter and returns the merged state from the answer. The two fields are merged
    // separately, each keeping its larger value: after (10, 5), posting (7, 9) gives (10, 9), and
    // (12, 1) then gives (12, 9).
    auto counter = [&](const std::string& next, const std::string& updated) {
        return call(server, "POST", "/camera-seqnums", token,
                    "{\"camera_uuid\":\"c-1\",\"next_seqnum\":" + next + ",\"updated_at\":" + updated + "}").body;
    };
    EXPECT_EQ(counter("10", "5"), "{\"next_seqnum\":10,\"updated_at\":5}");
    EXPECT_EQ(counter("7", "9"), "{\"next_seqnum\":10,\"updated_at\":9}");
    EXPECT_EQ(counter("12", "1"), "{\"next_seqnum\":12,\"updated_at\":9}");
    EXPECT_EQ(server.records("account-a", "/camera-seqnums"),
              std::vector<std::string>{"{\"camera_uuid\":\"c-1\",\"next_seqnum\":12,\"updated_at\":9}"});
}

TEST(AccountServer, AnotherAccountsUuidIsAConflict) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-a", "Studio");
    server.markOtherAccount("p-taken");
    EXPECT_EQ(call(server, "POST", "/photos", token, photoBody("p-taken", 1)).status, 409);
    // The conflict also applies where the uuid is only referred to, as the photo of a rating.
    EXPECT_EQ(call(server, "POST", "/ratings", token,
                   "{\"photo_uuid\":\"p-taken\",\"rating\":3,\"updated_at\":1,\"culled_at\":0,\"culled_updated_at\":0}").status,
              409);
    EXPECT_EQ(call(server, "POST", "/photos", token, photoBody("p-free", 1)).status, 200);
    // One record, the free photo: the upload answered with 409 was not stored.
    EXPECT_EQ(server.records("account-a", "/photos").size(), 1u);
}

// Client settings that trust the given CA file alone, since a new context starts with no trusted
// certificates. SSL_VERIFY_PEER makes a failed check end the handshake instead of merely being
// noted.
struct TlsClientContext {
    explicit TlsClientContext(const std::string& caFile) : context(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    }
    ~TlsClientContext() { SSL_CTX_free(context); }
    SSL_CTX* context;
};

TEST(AccountServer, TlsCertificateHoldsTheLoopbackAddressOrTheGivenName) {
    AccountServer server(AccountServerOptions{.tls = true});
    ASSERT_TRUE(server.start());
    // rfind from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(server.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(server.relayUrl().rfind("wss://", 0), 0u);
    TlsClientContext client(server.caFile());
    RawConnection secure(server.port(), client.context);
    ASSERT_TRUE(secure.connected());
    ASSERT_TRUE(secure.sendRequest("GET", "/test/status/204"));
    EXPECT_EQ(secure.answer().status, 204);

    AccountServer other(AccountServerOptions{.tls = true, .certificateName = "elsewhere.example"});
    ASSERT_TRUE(other.start());
    // Uses the second server's own CA file, so the issuer is trusted and the handshake can fail
    // only over the name, which is what this part is about.
    TlsClientContext otherClient(other.caFile());
    RawConnection refused(other.port(), otherClient.context);
    EXPECT_FALSE(refused.connected());  // the certificate names another host
}

TEST(AccountServer, StalledBodyKeepsTheSocketOpenAndBrokenChunkCloses) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    // The answer announces 100 bytes but stops after 10. answer() would wait for the rest and
    // report -1, so the bytes are read raw below.
    server.addFault(RouteFault{.path = "/test/bytes/*", .stallAfterBytes = 10});
    RawConnection stalled(server.port());
    ASSERT_TRUE(stalled.sendRequest("GET", "/test/bytes/100"));
    std::string received;
    // Reads until the head and ten body bytes are in; the 4 is the blank line's length. The first
    // condition guards the second, whose subtraction has no meaning while the blank line has not
    // been found.
    while (received.find("\r\n\r\n") == std::string::npos || received.size() - received.find("\r\n\r\n") - 4 < 10) {
        const auto more = stalled.readSome(2000ms);
        ASSERT_TRUE(more && !more->empty());
        received += *more;
    }
    EXPECT_NE(received.find("Content-Length: 100\r\n"), std::string::npos);
    // The endpoint's byte i is i * 7 modulo 251, here 0, 7, 14 up to 63 in octal. The explicit
    // length is needed because the first byte is zero and would end a plain literal.
    EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), std::string("\0\7\16\25\34\43\52\61\70\77", 10));
    // No value means a timeout; a closed connection would have given an empty string, which has a
    // value.
    EXPECT_FALSE(stalled.readSome(200ms).has_value());  // nothing more, and not closed

    server.clearFaults();
    server.addFault(RouteFault{.method = "GET", .path = "/test/echo", .brokenChunk = true});
    RawConnection broken(server.port());
    ASSERT_TRUE(broken.sendRequest("GET", "/test/echo"));
    // The broken answer has no usable end, so the test takes everything up to the close. The first
    // chunk size, hex 10, announces 16 bytes; the next size line starts with "zz", which is no hex
    // number.
    const auto all = broken.readUntilClosed(2000ms);
    ASSERT_TRUE(all);
    EXPECT_NE(all->find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_NE(all->find("\r\n10\r\n"), std::string::npos);
    EXPECT_NE(all->find("zz;\r\n"), std::string::npos);
}

TEST(AccountServer, HeldAnswerComesAfterTheUploadWasStored) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.addDevice("account-a", "Studio");
    server.addFault(RouteFault{.method = "POST", .path = "/photos", .times = 1, .holdAnswer = true});
    RawConnection held(server.port());
    ASSERT_TRUE(held.sendRequest("POST", "/photos", token, photoBody("p-1", 1)));
    // Makes sure the server has received the upload before the silence is measured; otherwise the
    // short wait below could pass merely because the request was still on its way.
    ASSERT_TRUE(server.waitForRequestsTo("/photos", 1, 2000ms));
    EXPECT_EQ(held.answer(150ms).status, -1);
    EXPECT_EQ(server.records("account-a", "/photos").size(), 1u);
    server.releaseHeldAnswers();
    // Reads on the same connection that timed out above: the answer was delayed, not lost.
    EXPECT_EQ(held.answer().status, 200);
}

TEST(AccountServer, TestEndpointsEchoCountAndRedirect) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const auto echo = call(server, "PUT", "/test/echo?x=1", "t", "abc");
    ASSERT_NE(echo.status, -1);
    EXPECT_NE(echo.body.find("\"method\":\"PUT\""), std::string::npos);
    EXPECT_NE(echo.body.find("\"target\":\"/test/echo?x=1\""), std::string::npos);
    EXPECT_NE(echo.body.find("{\"name\":\"Authorization\",\"value\":\"Bearer t\"}"), std::string::npos);
    EXPECT_NE(echo.body.find("\"body_size\":3"), std::string::npos);
    // The SHA-256 of the three body bytes "abc".
    EXPECT_NE(echo.body.find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), std::string::npos);

    const auto bytes = call(server, "GET", "/test/bytes/300");
    ASSERT_EQ(bytes.body.size(), 300u);
    // The same byte rule as in the stall test: 299 * 7 = 2093, and 2093 - 8 * 251 = 85.
    EXPECT_EQ(static_cast<unsigned char>(bytes.body[299]), (299 * 7) % 251);
    EXPECT_EQ(call(server, "GET", "/test/status/503").body, "status 503");
    // The target must be encoded, or its own "&d" would end the `to` parameter early.
    const auto moved = call(server, "GET", "/test/redirect?to=" + percentEncode("http://127.0.0.1:1/a?b=c&d"));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("Location"), "http://127.0.0.1:1/a?b=c&d");
}

TEST(AccountServer, RelayTellsOtherDevicesOfAnUploadAndCarriesAFetch) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    const std::string holder = server.addDevice("account-a", "Studio", "device-studio");
    const std::string laptop = server.addDevice("account-a", "Laptop", "device-laptop");
    RawConnection relay(server.port());
    ASSERT_TRUE(relay.upgrade(holder));
    const auto upgraded = relay.answer();
    ASSERT_NE(upgraded.status, -1);
    ASSERT_EQ(upgraded.status, 101);
    EXPECT_EQ(upgraded.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The 101 reaches the client before the test can know that the server counts the relay as
    // connected; without this wait a notice sent right away could be missed.
    ASSERT_TRUE(server.waitForRelay(holder, 2000ms));

    // The studio uploads its original's rendition record: no notice to itself.
    EXPECT_EQ(call(server, "POST", "/renditions", holder,
                   "{\"photo_uuid\":\"p-1\",\"kind\":\"original\",\"format\":0,\"byte_size\":5,\"width\":1,"
                   "\"height\":1,\"content_hash\":\"\",\"camera_filename\":\"A.JPG\"}").status,
              200);
    // The laptop rates a photo: the studio hears of it.
    EXPECT_EQ(call(server, "POST", "/ratings", laptop,
                   "{\"photo_uuid\":\"p-1\",\"rating\":4,\"updated_at\":1,\"culled_at\":0,\"culled_updated_at\":0}").status,
              200);
    // Had the studio also been told of its own upload, a second notice would still be queued, and
    // the next frame() would return it instead of the fetch.
    auto frame = relay.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, 1);
    EXPECT_EQ(frame->second, "{\"type\":\"changed\"}");

    // The laptop asks for the original: 404 now, a fetch goes to the studio, which answers.
    const auto devices = call(server, "GET", "/api/devices", laptop);
    EXPECT_NE(devices.body.find("\"id\":\"device-studio\",\"name\":\"Studio\",\"platform\":\"\",\"is_live\":true"),
              std::string::npos);
    EXPECT_NE(call(server, "GET", "/api/photos/p-1/holders", laptop).body.find("\"original\":[{\"id\":\"device-studio\""),
              std::string::npos);
    EXPECT_EQ(call(server, "GET", "/api/photos/p-2/holders", laptop).status, 404);
    // This download is what triggers the fetch: the account has a record of the rendition but no
    // bytes, so the server answers 404 and asks the live holder.
    EXPECT_EQ(call(server, "GET", "/photos/p-1/download", laptop).status, 404);
    frame = relay.frame();
    ASSERT_TRUE(frame);
    // The server chooses the id, so it is read from the frame and put into the expected text. The
    // holder must send it back in X-Relay-Request-Id so that its upload is matched to this fetch.
    const std::string requestId = jsonText(frame->second, "request_id");
    EXPECT_EQ(frame->second,
              "{\"type\":\"fetch\",\"request_id\":\"" + requestId + "\",\"photo_uuid\":\"p-1\",\"kind\":\"original\"}");
    // The bytes travel over a separate HTTP connection; the relay carries only the request for
    // them.
    RawConnection answer(server.port());
    ASSERT_TRUE(answer.sendRequest("POST", "/api/device/fetch-result", holder, "hello",
                                   "X-Relay-Request-Id: " + requestId + "\r\nContent-Type: image/jpeg\r\n"));
    EXPECT_EQ(answer.answer().status, 200);
    ASSERT_EQ(server.fetchResults().size(), 1u);
    EXPECT_EQ(server.fetchResults()[0].header("content-type"), "image/jpeg");
    EXPECT_EQ(server.fetchResults()[0].bodySize, 5u);
    EXPECT_EQ(server.fetchResults()[0].bodySha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // The same download that gave 404 now succeeds from the bytes the holder delivered.
    EXPECT_EQ(call(server, "GET", "/photos/p-1/download", laptop).body, "hello");

    // A ping is answered by the client; its close is answered by the server.
    ASSERT_TRUE(server.sendPing(holder, "hi"));
    frame = relay.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, 9);
    // A close frame's payload starts with a two-byte status, high byte first: 0x03E8 is 1000, a
    // normal closure. The server replies with its own close frame, opcode 8, before the relay
    // counts as closed.
    ASSERT_TRUE(relay.sendFrame(8, std::string("\x03\xe8", 2)));
    frame = relay.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, 8);
    EXPECT_TRUE(server.waitForRelayClosed(holder, 2000ms));
}

// A body above the streaming threshold is counted and hashed as it passes, never held: the record
// and the fetch result carry its size and hash with no bytes, the account keeps no file made of it,
// and the connection serves the next request.
TEST(AccountServer, ALargeBodyIsCountedAndHashedNotKept) {
    // The threshold lies between the bodies used here: 300,000 bytes pass as a stream, "abc" is
    // kept as usual.
    AccountServer server({.streamBodyAboveBytes = 1000});
    ASSERT_TRUE(server.start());
    std::string large(300'000, '\0');
    // i * 31 alone would repeat every 256 bytes. Adding i / 977 shifts the pattern as it goes:
    // byte 0 is 0, while byte 1024 is 31744 + 1, which truncates to 1. Blocks swapped or repeated
    // in transit therefore change the hash.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + i / 977);
    const std::string largeSha = sha256Hex({reinterpret_cast<const uint8_t*>(large.data()), large.size()});

    RawConnection connection(server.port());
    ASSERT_TRUE(connection.sendRequest("PUT", "/test/echo", "t", large));
    const auto echo = connection.answer();
    EXPECT_NE(echo.body.find("\"body_size\":300000,\"body_sha256\":\"" + largeSha + "\""), std::string::npos);
    // A second request on the same connection shows that the large body was consumed to its last
    // byte; leftovers would be taken for the start of this request.
    ASSERT_TRUE(connection.sendRequest("PUT", "/test/echo", "t", "abc"));
    EXPECT_NE(connection.answer().body.find("\"body_size\":3,"), std::string::npos);
    const auto recorded = server.requestsTo("/test/echo");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].bodySize, large.size());
    EXPECT_EQ(recorded[0].bodySha256, largeSha);

    const std::string holder = server.addDevice("account-a", "Studio", "device-studio");
    const std::string laptop = server.addDevice("account-a", "Laptop", "device-laptop");
    RawConnection relay(server.port());
    ASSERT_TRUE(relay.upgrade(holder));
    ASSERT_EQ(relay.answer().status, 101);
    ASSERT_TRUE(server.waitForRelay(holder, 2000ms));
    // Registers the holder directly, without uploading a rendition record, so that the download
    // below has a live device to ask.
    server.addHolder("account-a", "p-1", "original", "device-studio");
    EXPECT_EQ(call(server, "GET", "/photos/p-1/download", laptop).status, 404);
    const auto frame = relay.frame();
    ASSERT_TRUE(frame);
    const std::string requestId = jsonText(frame->second, "request_id");
    // An empty id means the frame was not a fetch. Stopping here prints that frame instead of
    // failing later in a less clear place.
    ASSERT_FALSE(requestId.empty()) << frame->second;
    RawConnection answer(server.port());
    ASSERT_TRUE(answer.sendRequest("POST", "/api/device/fetch-result", holder, large,
                                   "X-Relay-Request-Id: " + requestId + "\r\n"));
    EXPECT_EQ(answer.answer().status, 200);
    ASSERT_TRUE(server.waitForFetchResults(1, 2000ms));
    const FetchResult result = server.fetchResults()[0];
    EXPECT_EQ(result.bodySize, large.size());
    EXPECT_EQ(result.bodySha256, largeSha);
    EXPECT_TRUE(result.body.empty());
    // The streamed bytes were not kept, so there is no file for the account, unlike the small
    // "hello" result in the relay test.
    EXPECT_FALSE(server.file("account-a", "p-1", "original"));
}

TEST(AccountServer, RestartsOnTheSamePortWithItsData) {
    AccountServer server;
    ASSERT_TRUE(server.start());
    // Remembered before the stop so that the restarted server can be checked against it.
    const uint16_t port = server.port();
    const std::string token = server.addDevice("account-a", "Studio");
    RawConnection relay(port);
    ASSERT_TRUE(relay.upgrade(token));
    ASSERT_EQ(relay.answer().status, 101);
    ASSERT_TRUE(server.waitForRelay(token, 2000ms));
    EXPECT_EQ(call(server, "POST", "/photos", token, photoBody("p-1", 1)).status, 200);

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(server.relayConnected(token));
    // Only the close matters: any bytes the server sent before it are accepted, while a relay
    // still open at the timeout gives no value.
    EXPECT_TRUE(relay.readUntilClosed(2000ms).has_value());
    // Nothing listens on the port any more, so even the TCP connect is refused.
    EXPECT_FALSE(RawConnection(port).connected());

    ASSERT_TRUE(server.restart());
    EXPECT_EQ(server.port(), port);
    // The token from before the stop is still accepted and the photo is still listed, so devices
    // and records both outlive the restart.
    const auto listed = call(server, "GET", "/api/photos", token);
    ASSERT_NE(listed.status, -1);
    EXPECT_EQ(jsonText(listed.body, "uuid"), "p-1");
}

}  // namespace
}  // namespace qz::test
