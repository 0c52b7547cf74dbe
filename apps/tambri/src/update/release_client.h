// The one way self-update reaches the network: HTTPS only, certificates verified (against the
// trust's authorities when it names any), redirects never to a less safe scheme and the final
// address checked again, no cache. Requests run on the main thread's event loop.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include "update/update_signature.h"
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
// What one small document may take: its most bytes, and the time from its first request to its last
// byte, redirects included, so that a body that trickles ends even while it stays within its size.
struct SmallLimits {
    qint64 bytes = 0;
    std::chrono::milliseconds deadline{0};
};
// The release list holds a few records and their notes, some KiB: a MiB is far beyond any.
inline constexpr SmallLimits kListLimits{qint64{1} << 20, std::chrono::minutes(2)};
// A signature is its 128 hex digits and an end of line.
inline constexpr SmallLimits kSignatureLimits{kSignatureBytesLimit, std::chrono::minutes(2)};
// Fetches a small document (the list or a signature); `done` gets its bytes, or none on any
// failure (a transport error, another status, an unsafe address, a body over the limit's bytes, the
// deadline passed). Redirects are followed at their headers as the archive's are, and any other
// answer but 200 ends at its headers. `done` runs on the main thread, once, and never once
// `context` is gone.
void fetchSmall(QNetworkAccessManager& client, const QUrl& address, const Trust& trust, const SmallLimits& limits,
                QObject* context, std::function<void(std::optional<QByteArray>)> done);

}  // namespace tambri::Updates
