// Claims and revocations as plain JSON POSTs to the code's server. Only http and https addresses
// are used; a revocation without a usable device id or token sends nothing.
#include "pairing/network_exchange.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "pairing/pairing_reads.h"

namespace tambri {

namespace {

constexpr int kClaimTimeoutMilliseconds = 60'000;
constexpr int kRevokeTimeoutMilliseconds = 15'000;
constexpr const char* kPlatform = "linux";

// Checks the finished address, path included, so an appended part that breaks the URL is refused
// as well.
std::optional<QUrl> serverUrl(const std::string& address) { return Pairing::webAddress(QString::fromStdString(address)); }

QNetworkRequest jsonPost(const QUrl& url, int timeoutMilliseconds) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(timeoutMilliseconds);
    return request;
}

}  // namespace

// Calls done with an outcome whether the claim succeeds or not. For an unusable address that
// happens before claim() returns; otherwise it happens later, from the event loop.
void NetworkPairingExchange::claim(const Pairing::Code& code, const std::string& deviceName,
                                   std::function<void(Pairing::Claimed)> done) {
    const std::string& apiUrl = code.server.apiUrl;
    const QUrl base(QString::fromStdString(apiUrl));
    // Used only in the failure sentence; an address without a readable host is quoted whole.
    const std::string host = base.isValid() && !base.host().isEmpty() ? base.host().toStdString() : apiUrl;
    const std::optional<QUrl> url = serverUrl(apiUrl + "/auth/pair-claim");
    if (!url) {
        done({std::nullopt, apiUrl + " is not a server address."});
        return;
    }
    const QJsonObject body{{"code", QString::fromStdString(code.claim)},
                           {"name", QString::fromStdString(deviceName)},
                           {"platform", kPlatform}};
    // Made here rather than in a constructor, so the manager belongs to the thread that claims and
    // is reused by later claims.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkReply* reply =
        m_network->post(jsonPost(*url, kClaimTimeoutMilliseconds), QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, host, done = std::move(done)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Qt also reports an error for replies such as 404, but those carry a status and must
        // reach readClaimAnswer for their own sentence. Only an error without a status, such as a
        // timeout or a refused connection, means the server was not reached.
        if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
            done({std::nullopt, "Could not reach " + host + ". Check the connection and try again."});
            return;
        }
        done(Pairing::readClaimAnswer(status.isValid() ? status.toInt() : 0, reply->readAll()));
    });
}

// Reports no outcome: bad input, a refusal and a timeout all end in a plain return.
void NetworkPairingExchange::revoke(const Pairing::Stored& stored, const std::string& apiUrl) {
    if (apiUrl.empty() || !Pairing::validIdentifier(stored.deviceId) || !Pairing::usableToken(stored.token))
        return;
    // The identifier check above leaves no slash, dot or question mark in the device id, so it
    // stays one path segment.
    const std::optional<QUrl> url = serverUrl(apiUrl + "/auth/devices/" + stored.deviceId + "/revoke");
    if (!url)
        return;
    QNetworkRequest request = jsonPost(*url, kRevokeTimeoutMilliseconds);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(stored.token));
    // A manager and loop of its own, not m_network, because a network manager may be used only on
    // the thread it lives in.
    QNetworkAccessManager network;
    QEventLoop loop;
    QNetworkReply* reply = network.post(request, QByteArray("{}"));
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer timeout also ends in finished, so a silent server cannot hold the loop for
    // good.
    loop.exec();
    delete reply;
}

}  // namespace tambri
