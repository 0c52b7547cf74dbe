// Reading codes, claiming them and revoking devices over real HTTP against the loopback account
// server, whose claim answers are scripted where a case needs a reply the real route never gives.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <string>
#include <vector>

#include "pairing/network_exchange.h"
#include "pairing/pairing_reads.h"
#include "support/account_server.h"
#include "support/event_loop.h"

namespace tambri {
namespace {

// The sentences are compared whole, so a change of wording in the exchange or the reader has to be
// made here too.
constexpr const char* kNotACode =
    "That is not a code this version of Tambri can use. A code is a letter and six characters, like S-ABC-DEF. "
    "Copy it from the website\u2019s Pair page.";
constexpr const char* kExpired = "That code has expired or has already been used. Get a new one from the website.";
constexpr const char* kTooMany =
    "This account has as many apps paired as it can have. Remove one on the website, under Pair, and enter the "
    "code again.";
// Also expected when the reply is not a JSON object, or when its id is not a string even though a
// token is there.
constexpr const char* kNoToken = "The server's reply did not contain a token.";
constexpr const char* kNoAccount = "The server's reply did not say which account this is.";

TEST(PairingCodes, ReadThroughTheCoresServers) {
    // Lower case and a space instead of the first dash are accepted; the claim comes out as six
    // capitals without dashes.
    const Pairing::Read read = Pairing::read("s abc-def");
    ASSERT_TRUE(read.code.has_value());
    EXPECT_EQ(read.code->server, *Server::named("S"));
    EXPECT_EQ(read.code->claim, "ABCDEF");
    // In turn: one character short, the right length but ending in O, empty, and the right shape
    // under another letter.
    for (const char* text : {"S-ABC-DE", "S-ABC-DEO", "", "X-ABC-DEF"}) {
        const Pairing::Read refused = Pairing::read(text);
        EXPECT_FALSE(refused.code.has_value()) << text;
        EXPECT_EQ(refused.failure, kNotACode) << text;
    }
}

// Runs the real exchange against a loopback server of its own for each test. The exchange is
// declared after the server and so is destroyed before it.
class Claims : public testing::Test {
protected:
    void SetUp() override {
        // Qt's networking needs an application object, so this comes before anything is sent.
        test::ensureApplication();
        ASSERT_TRUE(server.start());
    }
    // Points the code at the loopback server, where a code read from text would lead to one of the
    // named servers.
    Pairing::Code code(const std::string& claim = "ABCDEF") const {
        return {Server("D", server.baseUrl(), server.baseUrl()), claim};
    }
    // Makes the callback answer look like a plain call by turning the event loop until it arrives.
    // When the wait runs out, the test is marked failed and an empty Claimed is returned, so
    // callers can go on reading it.
    Pairing::Claimed claim(const Pairing::Code& what) {
        std::optional<Pairing::Claimed> answer;
        exchange.claim(what, "Studio PC", [&](Pairing::Claimed claimed) { answer = std::move(claimed); });
        EXPECT_TRUE(test::turnUntil([&] { return answer.has_value(); }));
        return answer.value_or(Pairing::Claimed{});
    }
    // The status a plain request with the token gets now.
    int statusWith(const std::string& token) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QString::fromStdString(server.baseUrl() + "/api/devices")));
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Without an HTTP answer the attribute is invalid and toInt gives 0, which matches none of
        // the statuses the tests expect.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    }

    qz::test::AccountServer server;
    NetworkPairingExchange exchange;
};

TEST_F(Claims, AClaimMakesADeviceOfTheAccountOnce) {
    server.addPairCode("ABCDEF", "acc-1", "ana@example.com");
    const Pairing::Claimed claimed = claim(code());
    ASSERT_TRUE(claimed.stored.has_value()) << claimed.failure;
    EXPECT_EQ(claimed.stored->email, "ana@example.com");
    EXPECT_EQ(claimed.stored->accountId, "acc-1");
    // The id in the reply must be the one the server holds for this very token.
    EXPECT_EQ(claimed.stored->deviceId, server.deviceIdOf(claimed.stored->token));

    const std::vector<qz::test::RecordedRequest> sent = server.requestsTo("/auth/pair-claim");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // A claim goes out without a token, since the token is what it is asking for.
    EXPECT_EQ(sent[0].header("Authorization"), "");
    // Compared as parsed objects, so the order of the keys and the spacing do not matter.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body)).object(),
              (QJsonObject{{"code", "ABCDEF"}, {"name", "Studio PC"}, {"platform", "linux"}}));

    EXPECT_EQ(claim(code()).failure, kExpired);            // used: 410
    EXPECT_EQ(claim(code("ZZZZZZ")).failure, kExpired);    // unknown: 404
}

TEST_F(Claims, StatusesAndRepliesTable) {
    const std::string ok = R"({"id":"dev-1","token":"tok-1","account_id":"acc-1","account_email":"a@b.c"})";
    // The status is judged before the body: 500 with a good body is still refused, and 302 is
    // reported, not followed. Both spellings of the account fields are read, and a missing or null
    // email is stored as empty. An account id of 64 characters passes and one of 65 does not. A
    // device id that is missing or holds a slash gives the account failure, while a token with a
    // space or line break gives the token failure.
    const struct {
        int status;
        std::string body;
        std::string failure;  // empty: stored as below
        // In the order token, email, account id, device id.
        Pairing::Stored stored;
    } cases[] = {
        {201, ok, "", {"tok-1", "a@b.c", "acc-1", "dev-1"}},
        {200, ok, "", {"tok-1", "a@b.c", "acc-1", "dev-1"}},
        {200, R"({"id":"dev-1","token":"tok-1","accountId":"acc-1","accountEmail":"x@y.z","plan":{"n":1}})", "",
         {"tok-1", "x@y.z", "acc-1", "dev-1"}},
        {201, R"({"id":"dev-1","token":"tok-1","account_id":"acc-1"})", "", {"tok-1", "", "acc-1", "dev-1"}},
        {201, R"({"id":"dev-1","token":"tok-1","account_id":"acc-1","account_email":null})", "",
         {"tok-1", "", "acc-1", "dev-1"}},
        {404, "{}", kExpired, {}},
        {410, "{}", kExpired, {}},
        {409, "{}", kTooMany, {}},
        {500, ok, "The server refused the code (500).", {}},
        {302, "", "The server refused the code (302).", {}},
        {201, R"({"id":"dev-1","token":"tok-1","account_id":")" + std::string(65, 'a') + R"("})", kNoAccount, {}},
        {201, R"({"id":"dev-1","token":"tok-1","account_id":")" + std::string(64, 'a') + R"("})", "",
         {"tok-1", "", std::string(64, 'a'), "dev-1"}},
        {201, R"({"id":"ab/cd","token":"tok-1","account_id":"acc-1"})", kNoAccount, {}},
        {201, R"({"token":"tok-1","account_id":"acc-1"})", kNoAccount, {}},
        {201, R"({"id":"dev-1","token":"tok-1"})", kNoAccount, {}},
        {201, R"({"id":7,"token":"tok-1","account_id":"acc-1"})", kNoToken, {}},
        {201, R"({"token":""})", kNoToken, {}},
        {201, R"({"id":"dev-1","token":"tok\r\nX-Evil: 1","account_id":"acc-1"})", kNoToken, {}},
        {201, R"({"id":"dev-1","token":"tok 1","account_id":"acc-1"})", kNoToken, {}},
        {201, R"({"id":"dev-1","token":null,"account_id":"acc-1"})", kNoToken, {}},
        {201, R"(["tok-1"])", kNoToken, {}},
        {201, "not json", kNoToken, {}},
    };
    for (const auto& c : cases) {
        // Each case scripts its reply just before its claim, so no pair code has to be registered.
        server.addFault({"POST", "/auth/pair-claim", 1, c.status, c.body, "application/json"});
        const Pairing::Claimed claimed = claim(code());
        EXPECT_EQ(claimed.failure, c.failure) << c.status << " " << c.body;
        // A failure must leave nothing stored, and a success must match in all fields, not just in
        // the token.
        EXPECT_EQ(claimed.stored, c.failure.empty() ? std::optional(c.stored) : std::nullopt) << c.body;
    }
}

TEST_F(Claims, NoAnswerAndNoAddress) {
    // Built while the server is still running, because the code takes its address from it.
    const Pairing::Code stopped = code();
    server.stop();
    // The message names the host alone, without the port.
    EXPECT_EQ(claim(stopped).failure, "Could not reach 127.0.0.1. Check the connection and try again.");
    EXPECT_EQ(claim({Server("D", "not an address", ""), "ABCDEF"}).failure,
              "not an address is not a server address.");
    // The address is put in front of the sentence as it stands, so an empty one leaves a leading
    // space.
    EXPECT_EQ(claim({Server("D", "", ""), "ABCDEF"}).failure, " is not a server address.");
}

TEST_F(Claims, ARevokedTokenIsRefusedAfterwards) {
    server.addPairCode("ABCDEF", "acc-1", "");
    const Pairing::Claimed claimed = claim(code());
    ASSERT_TRUE(claimed.stored.has_value()) << claimed.failure;
    // Shows that the token works first; otherwise the 401 at the end would prove nothing about the
    // revoke.
    ASSERT_EQ(statusWith(claimed.stored->token), 200);
    exchange.revoke(*claimed.stored, server.baseUrl());
    // Looked up straight after the call without turning the loop, so the test relies on revoke not
    // returning before the server has the request.
    const auto sent = server.requestsTo("/auth/devices/" + claimed.stored->deviceId + "/revoke");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // The device revokes itself: the request carries the same token that it ends.
    EXPECT_EQ(sent[0].token, claimed.stored->token);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(statusWith(claimed.stored->token), 401);
}

TEST_F(Claims, RevokeSendsNothingItCannotAddress) {
    const Pairing::Stored good{"tok-1", "", "acc-1", "dev-1"};
    const struct {
        Pairing::Stored stored;
        std::string at;
    } cases[] = {
        {good, ""},
        {{"tok-1", "", "acc-1", "ab/cd"}, server.baseUrl()},
        {{"tok-1", "", "acc-1", ""}, server.baseUrl()},
        {{"tok-1", "", "acc-1", std::string(65, 'd')}, server.baseUrl()},
        {{"tok\r\nX: 1", "", "acc-1", "dev-1"}, server.baseUrl()},
        {good, "not an address"},
    };
    // No case may send anything: an empty address, a device id with a slash, an empty one, one of
    // 65 characters, a token whose line break would start a new header, and text that is not an
    // address.
    for (const auto& c : cases)
        exchange.revoke(c.stored, c.at);
    exchange.revoke(good, server.baseUrl());  // the one that goes out, answered 401
    EXPECT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    // Requests to any path are counted, so one sent by an earlier case would make the size more
    // than 1.
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/auth/devices/dev-1/revoke");
}

}  // namespace
}  // namespace tambri
