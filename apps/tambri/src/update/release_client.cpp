// Requests of self-update over Qt Network.
#include "update/release_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace tambri::Updates {

namespace {

constexpr int kTransferTimeoutMs = 60'000;  // no byte for a minute ends a request
constexpr qint64 kSmallBytesLimit = qint64{4} << 20;

}  // namespace

QNetworkAccessManager* makeClient(QObject* parent) {
    auto* client = new QNetworkAccessManager(parent);
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    client->setCache(nullptr);
    return client;
}

std::optional<QUrl> httpsAddress(const QString& text) {
    const QUrl address(text, QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QStringLiteral("https") || address.host().isEmpty())
        return std::nullopt;
    return address;
}

QNetworkRequest releaseRequest(const QUrl& address, const Trust& trust) {
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTransferTimeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!trust.authorities.isEmpty())
        tls.setCaCertificates(trust.authorities);
    request.setSslConfiguration(tls);
    return request;
}

bool answeredOk(QNetworkReply& reply) {
    return reply.url().scheme() == QStringLiteral("https") &&
           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

void fetchSmall(QNetworkAccessManager& client, const QUrl& address, const Trust& trust, QObject* context,
                std::function<void(std::optional<QByteArray>)> done) {
    QNetworkReply* reply = client.get(releaseRequest(address, trust));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kSmallBytesLimit)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || !answeredOk(*reply)) {
            done(std::nullopt);
            return;
        }
        done(reply->readAll());
    });
}

}  // namespace tambri::Updates
