// The inside of the loopback account server, shared by its files: the state under one mutex (the
// routes in account_server_routes.cpp), the transport (account_server.cpp, the only user of Beast
// and Asio) and the test certificates (account_server_tls.cpp). Nothing here is for tests to use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/account_server.h"

namespace qz::test {

struct TlsMaterial {
    std::string caPem;
    std::string certificatePem;  // the server's, signed by the CA
    std::string keyPem;          // the server's private key
};

// A CA and a server certificate for `name` (empty: IP:127.0.0.1 and DNS:localhost); none, with the
// reason on stderr, when OpenSSL fails.
std::optional<TlsMaterial> makeTlsMaterial(const std::string& name);

std::string sha256Hex(std::string_view bytes);
std::string sha1Base64(std::string_view text);  // the WebSocket accept key

// One request as the transport read it. A streamed body (above streamBodyAboveBytes) leaves
// `body` empty and is known by its size and hash alone.
struct IncomingRequest {
    std::string method;
    std::string target;
    std::vector<HttpHeader> headers;
    std::string body;
    bool bodyStreamed = false;
    uint64_t streamedSize = 0;
    std::string streamedSha256;
    std::chrono::steady_clock::time_point receivedAt;
    uint64_t bodySize() const { return bodyStreamed ? streamedSize : body.size(); }
    std::string bodySha256() const { return bodyStreamed ? streamedSha256 : sha256Hex(body); }
};

struct OutgoingAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<HttpHeader> headers;
    std::shared_ptr<const GeneratedFile> generated;  // sent in place of body
};

struct RelayAction {
    enum class Kind { Text, Binary, Ping, Close, Drop };
    Kind kind = Kind::Text;
    std::string data;
    uint16_t code = 0;
};

struct Transport;

struct AccountServer::Impl {
    struct Device {
        std::string account;
        std::string id;
        std::string name;
        std::string token;
        std::string platform;
        std::vector<std::string> cameras;
        bool reportsCameras = false;
        bool revoked = false;
        int64_t pairedAt = 0;
        int64_t lastSeenAt = 0;
    };
    struct Record {
        uint64_t change = 0;
        std::string json;
    };
    struct Account {
        uint64_t lastChange = 0;
        std::map<std::string, std::map<std::string, Record>> stores;  // route -> key -> record
        // (photo uuid, kind) -> bytes, shared: many photos may hold one large file
        std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::string>> files;
        std::map<std::pair<std::string, std::string>, std::shared_ptr<const GeneratedFile>> generatedFiles;
        // photo uuid -> kind -> device ids, in the order they came to hold it
        std::map<std::string, std::map<std::string, std::vector<std::string>>> holders;
    };
    struct RelayConnection {
        std::string token;
        std::deque<RelayAction> outbox;
    };
    struct PairCode {
        std::string account;
        std::string email;
        bool claimed = false;
    };
    struct PendingFetch {
        std::string account;
        std::string photoUuid;
        std::string kind;
    };

    explicit Impl(AccountServerOptions serverOptions);
    ~Impl();

    // --- routes (account_server_routes.cpp); each takes `mutex` itself ---
    // The answer to one request; records it first. Never called for relay upgrades.
    OutgoingAnswer answer(const IncomingRequest& request);
    // Records the request; answers the release generation at that moment, so a held answer waits
    // only for a release made after the test could see the request.
    uint64_t record(const IncomingRequest& request);
    // Counts a request whose head has been read, before its body is.
    void headRead(const std::string& rawPath);
    // The token of "Authorization: Bearer <token>", empty when there is none.
    static std::string bearerToken(const std::vector<HttpHeader>& headers);
    bool tokenValid(const std::string& token) const;
    // The fault that takes this request, if any (its count is used up here).
    std::optional<RouteFault> takeFault(const std::string& method, const std::string& path);
    std::optional<RelayFault> takeRelayFault();
    uint64_t relayOpened(const std::string& token);
    void relayClosed(uint64_t connection);
    // Waits up to `timeout` for actions of the connection; empty when none came or on stop.
    std::deque<RelayAction> takeRelayActions(uint64_t connection, std::chrono::milliseconds timeout);
    void relayTextReceived(uint64_t connection, std::string text);
    // Sleeps, waking early on stop; false when stopping.
    bool pause(std::chrono::milliseconds duration);
    // Waits for stop or for a release after `generation`; false when stopping.
    bool waitForRelease(uint64_t generation);
    bool isStopping() const;

    // Helpers that expect `mutex` held.
    bool storeLocked(Account& account, const std::string& route, const std::string& json, const Device* device,
                     OutgoingAnswer* reply);
    bool queueRelayLocked(const std::string& token, RelayAction action);
    Device* deviceLocked(const std::string& token);
    Device& addDeviceLocked(const std::string& account, const std::string& deviceName, std::string deviceId);
    OutgoingAnswer claimPairCodeLocked(const std::string& body);
    bool relayLiveLocked(const std::string& token) const;

    AccountServerOptions options;
    std::optional<TlsMaterial> tls;
    std::string caPath;

    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable changed;  // any change: a request, a relay open or close, a release, stop
    bool serving = false;
    bool stopping = false;
    uint64_t releaseGeneration = 0;
    uint64_t nextId = 1;
    std::vector<Device> devices;
    std::map<std::string, Account> accounts;
    std::set<std::string> otherAccountUuids;
    std::map<std::string, std::string> releaseFiles;  // by path
    std::map<std::string, PairCode> pairCodes;  // by code
    std::vector<RouteFault> faults;
    std::optional<RelayFault> relayFault;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, size_t> headsRead;  // by decoded path
    std::map<uint64_t, RelayConnection> relays;
    std::map<std::string, size_t> relayOpenCounts;
    std::map<std::string, std::vector<std::string>> relaySentTexts;
    std::map<std::string, std::vector<std::string>> relayReceivedTexts;
    std::map<std::string, size_t> relayPongCounts;
    std::map<std::string, PendingFetch> pendingFetches;  // request id -> what was asked
    std::vector<FetchResult> fetches;

    std::unique_ptr<Transport> transport;  // the listener and its threads while serving
};

}  // namespace qz::test
