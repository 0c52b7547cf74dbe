// The one way self-update reaches the network: HTTPS only, certificates verified (against the
// trust's authorities when it names any), redirects never to a less safe scheme and the final
// address checked again, no cache. Requests run on the main thread's event loop.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>

#include "update/updates.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;

namespace tambri::Updates {

// The client the list check and the downloads share; owned by `parent`.
QNetworkAccessManager* makeClient(QObject* parent);
// The address when it parses and is HTTPS; none otherwise.
std::optional<QUrl> httpsAddress(const QString& text);
QNetworkRequest releaseRequest(const QUrl& address, const Trust& trust);
// Whether the answer ended at an HTTPS address with status 200 exactly.
bool answeredOk(QNetworkReply& reply);
// The most redirects one request follows.
inline constexpr int kRedirectsAtMost = 8;
// Where a redirect answer leads, resolved against its request and HTTPS; none for any other answer
// or a Location that is missing, unusable or less safe.
std::optional<QUrl> redirectTarget(QNetworkReply& reply);
// Fetches a small document (the list or a signature); `done` gets its bytes, or none on any
// failure (a transport error, another status, an unsafe address, a body over 4 MiB). Redirects are
// followed at their headers as the archive's are, and any other answer but 200 ends at its
// headers. `done` runs on the main thread, once, and never once `context` is gone.
void fetchSmall(QNetworkAccessManager& client, const QUrl& address, const Trust& trust, QObject* context,
                std::function<void(std::optional<QByteArray>)> done);

}  // namespace tambri::Updates
