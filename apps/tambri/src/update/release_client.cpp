// Requests of self-update over Qt Network.
#include "update/release_client.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace tambri::Updates {

namespace {

constexpr int kTransferTimeoutMs = 60'000;  // no byte for a minute ends a request

using Done = std::function<void(std::optional<QByteArray>)>;

// One request of a small document, its redirects followed at their headers and any other answer
// but 200 ended there: a body that trickles on is never waited for. The body of a 200 ends at the
// limit's bytes or at the deadline, whichever comes first.
void askSmall(QNetworkAccessManager& client, const QUrl& address, const Trust& trust, qint64 bytesLimit,
              QDeadlineTimer deadline, QObject* context, int redirects, std::shared_ptr<Done> done) {
    QNetworkRequest request = releaseRequest(address, trust);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = client.get(request);
    auto ended = std::make_shared<bool>(false);
    // Ends this request at once, its answer not read further.
    const auto stop = [reply, ended] {
        *ended = true;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    };
    // The reply's own timer: it goes with the reply, and one started by a redirect takes what is left.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context, [done, ended, stop] {
        if (*ended)
            return;
        stop();
        (*done)(std::nullopt);
    });
    timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration()));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context,
                     [&client, reply, trust, bytesLimit, deadline, context, redirects, done, ended, stop] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (*ended || !status.isValid() || status.toInt() == 200)
            return;
        const std::optional<QUrl> next = redirectTarget(*reply);
        stop();
        if (next && redirects < kRedirectsAtMost)
            askSmall(client, *next, trust, bytesLimit, deadline, context, redirects + 1, done);
        else
            (*done)(std::nullopt);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, context,
                     [bytesLimit, done, ended, stop](qint64 received, qint64) {
        if (*ended || received <= bytesLimit)
            return;
        stop();
        (*done)(std::nullopt);
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done, ended] {
        if (*ended)
            return;
        *ended = true;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || !answeredOk(*reply))
            (*done)(std::nullopt);
        else
            (*done)(reply->readAll());
    });
}

}  // namespace

std::optional<QUrl> redirectTarget(QNetworkReply& reply) {
    const int code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
        return std::nullopt;
    // Read raw: Qt's parsed Location drops an address relative to the request's.
    const QUrl location(QString::fromUtf8(reply.rawHeader("Location")), QUrl::StrictMode);
    if (location.isEmpty())
        return std::nullopt;
    return httpsAddress(reply.url().resolved(location).toString());
}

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

void fetchSmall(QNetworkAccessManager& client, const QUrl& address, const Trust& trust, const SmallLimits& limits,
                QObject* context, std::function<void(std::optional<QByteArray>)> done) {
    askSmall(client, address, trust, limits.bytes, QDeadlineTimer(limits.deadline), context, 0,
             std::make_shared<Done>(std::move(done)));
}

}  // namespace tambri::Updates
