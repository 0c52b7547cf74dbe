// The loopback account server of the sync tests: one listener on 127.0.0.1 that speaks HTTP/1.1
// (keep-alive) and the relay WebSocket "/ws/device" on the same port, plain or TLS. It keeps
// accounts, device tokens, one record per key of every upload route, files, relay connections and
// fetches, answers the listings, and plays scripted faults. Every request is recorded. All methods
// may be called from any thread while it runs; every wait is bounded. Light on purpose: no Boost here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::test {

struct AccountServerOptions {
    uint16_t port = 0;  // 0: a free port, chosen at the first start and kept by restart()
    bool tls = false;   // https and wss, with a CA and a server certificate made at the first start
    // TLS: the one name the server certificate holds (an IPv4 address or a DNS name); empty: both
    // IP:127.0.0.1 and DNS:localhost.
    std::string certificateName;
    uint64_t bodyLimitBytes = uint64_t{2} << 30;  // larger request bodies are answered 413
    // A request body announced larger than this is read in pieces and only counted and hashed, so
    // a test of a large upload measures the sender's memory, not the server's: its record and fetch
    // result hold the size and SHA-256 with an empty body. A chunked body is always read whole.
    uint64_t streamBodyAboveBytes = uint64_t{64} << 20;
    // Listing cursors as bare decimal numbers, rather than texts that hold " ", "&", "+" and "/".
    bool plainCursors = false;
};

using HttpHeader = std::pair<std::string, std::string>;

// The first header of that name (ASCII case-insensitive); empty when there is none.
std::string headerValue(const std::vector<HttpHeader>& headers, std::string_view name);

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // the target before "?", percent-decoded
    std::vector<HttpHeader> headers;  // in arrival order, names as sent
    uint64_t bodySize = 0;
    std::string bodySha256;  // lower-case hex
    std::string body;        // kept for the upload routes only, and never for a streamed body
    std::string token;       // the bearer token, empty when none was sent
    std::chrono::steady_clock::time_point receivedAt;  // when the request head had been read
    std::string header(std::string_view name) const { return headerValue(headers, name); }
};

// A file the server makes as it sends it, never held: `head` (a real picture, say), then filler
// bytes up to `bytes` in all. Content-Length says `announcedBytes` when given, else the true size
// (announcing more cuts the body short); `chunked` sends it without a length. After the bytes the
// connection is closed, with a TCP reset when `reset` says so.
struct GeneratedFile {
    std::string head;
    uint64_t bytes = 0;
    std::optional<uint64_t> announcedBytes;
    bool chunked = false;
    bool reset = false;
    // After this many bytes at full speed, trickleBytes per trickleInterval (0: all at full speed).
    uint64_t burstBytes = 0;
    std::chrono::milliseconds trickleInterval{0};
    uint64_t trickleBytes = 1;
};

// A scripted misbehaviour of the routes it matches. The effects combine; `status` replaces the
// route's own answer (and nothing of the request is applied).
struct RouteFault {
    std::string method;  // empty: any method
    std::string path;    // the exact path, or a prefix when it ends in "*"
    int times = -1;      // how many requests it takes; -1: until cleared
    int status = 0;      // non-zero: answer this status with `body`
    std::string body;
    std::string contentType = "text/plain";
    std::chrono::milliseconds headerDelay{0};      // wait before sending the answer's head
    std::chrono::milliseconds trickleInterval{0};  // send the body trickleBytes per interval
    uint64_t trickleBytes = 1;
    uint64_t burstBytes = 0;  // sent at full speed before the trickle starts
    // Send so many body bytes while Content-Length announces the whole body, then send nothing
    // more and keep the socket open (stall) or close it.
    std::optional<uint64_t> stallAfterBytes;
    std::optional<uint64_t> closeAfterBytes;
    bool endless = false;      // no Content-Length: the body again and again until the peer goes
    bool brokenChunk = false;  // answer chunked: one good chunk, then a malformed chunk size, then close
    bool silent = false;       // read the request, never answer (the socket stays open)
    std::chrono::milliseconds slowReadInterval{0};  // read the request body slowReadBytes per interval
    uint64_t slowReadBytes = 1024;
    bool holdAnswer = false;  // apply the request, send its answer only after releaseHeldAnswers()
    std::string location;     // non-empty: the answer's Location header
};

// A scripted misbehaviour of the relay upgrades.
struct RelayFault {
    int times = -1;
    int refuseStatus = 0;      // answer the upgrade with this status
    bool silent = false;       // never answer the upgrade
    uint16_t closeCode = 0;    // accept, then close at once with this code and reason
    std::string closeReason;
    bool drop = false;         // accept, then reset the TCP connection without a close frame
};

// One POST to "/api/device/fetch-result".
struct FetchResult {
    std::string requestId;  // "X-Relay-Request-Id"
    std::string error;      // "X-Relay-Error", empty when the device sent the file
    std::string token;
    std::vector<HttpHeader> headers;
    uint64_t bodySize = 0;
    std::string bodySha256;  // lower-case hex
    std::string body;        // empty when the body was streamed (see streamBodyAboveBytes)
    std::string header(std::string_view name) const { return headerValue(headers, name); }
};

class AccountServer {
public:
    explicit AccountServer(AccountServerOptions options = {});
    ~AccountServer();  // stops
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    // Binds and starts serving; false (with the reason on stderr) when the port cannot be bound or
    // the TLS material cannot be made. Stored data survives stop() and start().
    bool start();
    // Closes the listener and every connection, ends stalled and held answers, joins every thread.
    void stop();
    bool restart() { stop(); return start(); }
    bool running() const;

    uint16_t port() const;
    std::string baseUrl() const;   // "http://127.0.0.1:<port>" or "https://..."
    std::string relayUrl() const;  // "ws://127.0.0.1:<port>/ws/device" or "wss://..."
    std::string caFile() const;    // TLS: path of the CA certificate (PEM); empty without TLS
    std::string caPem() const;

    // Accounts and devices. A device is a bearer token of an account; its id is `deviceId` (made
    // up when empty) and is what listings and holders show.
    std::string addDevice(const std::string& account, const std::string& deviceName, std::string deviceId = {});
    void revokeToken(const std::string& token);  // also closes its relay connections (1008)
    std::string deviceIdOf(const std::string& token) const;
    // Uploads whose record key is this uuid are answered 409, as held by another account.
    void markOtherAccount(const std::string& uuid);
    void addHolder(const std::string& account, const std::string& photoUuid, const std::string& kind,
                   const std::string& deviceId);
    // Pairing codes as the website shows them. A claim at "/auth/pair-claim" makes a device of the
    // account with the claim's name and platform and answers 201 with its id and token; a code
    // claimed before answers 410, an unknown one 404. "/auth/devices/<id>/revoke" revokes a device
    // of the bearer's account, whose token then gets 401.
    void addPairCode(const std::string& code, const std::string& account, const std::string& email);

    // Stored records. `route` is an upload path ("/photos"); putRecord stores the JSON object as an
    // upload would (false when it is not one), without a relay notice.
    bool putRecord(const std::string& account, const std::string& route, const std::string& json);
    std::vector<std::string> records(const std::string& account, const std::string& route) const;  // oldest change first
    // Files by photo uuid and rendition kind ("original-thumbnail", "original-display", "original").
    void putFile(const std::string& account, const std::string& photoUuid, const std::string& kind, std::string bytes);
    // The same bytes held once for every photo given them.
    void putFile(const std::string& account, const std::string& photoUuid, const std::string& kind,
                 std::shared_ptr<const std::string> bytes);
    void putGeneratedFile(const std::string& account, const std::string& photoUuid, const std::string& kind,
                          GeneratedFile file);
    // Drops a generated file, so that the photo's stored file of the kind (if any) is served again.
    void dropGeneratedFile(const std::string& account, const std::string& photoUuid, const std::string& kind);
    std::optional<std::string> file(const std::string& account, const std::string& photoUuid,
                                    const std::string& kind) const;
    // Release files (a list, an archive, their ".sig") by path: a GET of the path answers 200 with
    // the bytes, with or without a token.
    void putReleaseFile(const std::string& path, std::string bytes);

    // Faults: the latest added route fault that matches a request takes it.
    void addFault(RouteFault fault);
    void clearFaults();
    void setRelayFault(RelayFault fault);
    void clearRelayFault();
    void releaseHeldAnswers();  // sends every answer held so far

    // The record of requests, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    void clearRequests();  // the heads read too
    // Requests to the path whose head has been read, their bodies read yet or not (relay upgrades
    // aside): an upload the server reads slowly is under way once its head is in.
    size_t headsReadTo(std::string_view path) const;
    // The waits below stretch their timeout for a sanitizer build, as waitUntil does.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForRequestsTo(std::string_view path, size_t count, std::chrono::milliseconds timeout) const;

    // Relay connections, addressed by the token they opened with.
    bool relayConnected(const std::string& token) const;
    bool waitForRelay(const std::string& token, std::chrono::milliseconds timeout) const;
    bool waitForRelayClosed(const std::string& token, std::chrono::milliseconds timeout) const;
    size_t relayOpens(const std::string& token) const;  // upgrades accepted so far
    // Queue a frame for every open connection of the token; false when it has none.
    bool sendText(const std::string& token, const std::string& text);
    bool sendBinary(const std::string& token, const std::string& bytes);
    bool sendPing(const std::string& token, const std::string& payload = {});
    bool closeRelay(const std::string& token, uint16_t code, const std::string& reason = {});
    bool dropRelay(const std::string& token);  // TCP reset, no close frame
    std::vector<std::string> relaySent(const std::string& token) const;      // texts sent to the token's connections
    std::vector<std::string> relayReceived(const std::string& token) const;  // texts its connections sent
    size_t relayPongs(const std::string& token) const;  // pong frames its connections sent
    bool waitForRelaySent(const std::string& token, size_t count, std::chrono::milliseconds timeout) const;

    // Relay fetches answered by devices.
    std::vector<FetchResult> fetchResults() const;
    bool waitForFetchResults(size_t count, std::chrono::milliseconds timeout) const;
    void clearFetchResults();  // forgets them, bodies and all

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qz::test
