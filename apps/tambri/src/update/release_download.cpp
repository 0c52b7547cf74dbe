// The download of a release archive and its signature.
#include "update/release_download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "update/release_client.h"

namespace tambri {

namespace {

constexpr qsizetype kBufferBytes = 65536;
constexpr qint64 kReadAheadBytes = 4 * kBufferBytes;
constexpr int64_t kReportEveryMs = 200;

const QString kNotSaved = QStringLiteral("The download could not be saved.");
const QString kNotComplete = QStringLiteral("The download was not complete.");

// Empties `<data folder>/updates` only: a link there is removed and its target left alone, and
// nothing below is followed through a link.
bool makeEmptyUpdatesFolder(const Updates::Trust& trust) {
    const QString folder = Updates::updatesFolder(trust);
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(folder);
    else if (info.exists())
        QDir(folder).removeRecursively();
    return QDir().mkpath(folder);
}

}  // namespace

ReleaseDownload::ReleaseDownload(QNetworkAccessManager& client, Updates::Trust trust, Updates::Release release,
                                 QObject* parent)
    : QObject(parent), m_client(client), m_trust(std::move(trust)), m_release(std::move(release)),
      m_archive(Updates::installerPath(m_trust, m_release)), m_part(m_archive + QStringLiteral(".part")) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clockMs = [timer] { return static_cast<int64_t>(timer->elapsed()); };
}

ReleaseDownload::~ReleaseDownload() {
    // The request goes first and quietly: nothing of it may reach this half-gone download.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
    if (!m_ended) {
        m_part.close();
        m_part.remove();
    }
}

void ReleaseDownload::start() {
    if (!makeEmptyUpdatesFolder(m_trust) || !m_part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(kNotSaved);
        return;
    }
    const std::optional<QUrl> address = Updates::httpsAddress(m_release.url);
    if (!address) {
        fail(kNotComplete);
        return;
    }
    m_buffer.reserve(kBufferBytes);
    m_lastReportMs = clockMs();
    ask(*address);
}

void ReleaseDownload::ask(const QUrl& address) {
    QNetworkRequest request = Updates::releaseRequest(address, m_trust);
    // Redirects are followed here, at their headers: Qt would first wait for a redirect's whole body.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_client.get(request);
    // What Qt holds of a body that is not read yet stays small, whatever the server sends.
    m_reply->setReadBufferSize(kReadAheadBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ReleaseDownload::answerBegins);
    connect(m_reply, &QNetworkReply::readyRead, this, &ReleaseDownload::take);
    connect(m_reply, &QNetworkReply::finished, this, &ReleaseDownload::bodyEnded);
}

void ReleaseDownload::answerBegins() {
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_ended || !status.isValid() || status.toInt() == 200)
        return;
    const std::optional<QUrl> next = Updates::redirectTarget(*m_reply);
    if (!next || ++m_redirects > Updates::kRedirectsAtMost) {
        fail(kNotComplete);
        return;
    }
    QNetworkReply* reply = m_reply;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    ask(*next);
}

void ReleaseDownload::cancel() { end(false, QString(), true); }

void ReleaseDownload::take() {
    if (m_ended)
        return;
    // Only the archive's answer has a body worth reading; any other ended at its headers.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        fail(kNotComplete);
        return;
    }
    while (m_reply->bytesAvailable() > 0) {
        m_buffer += m_reply->read(kBufferBytes - m_buffer.size());
        // A body longer than the list says is refused as it comes, not once it fills the disk.
        if (m_written + m_buffer.size() > m_release.size) {
            fail(kNotComplete);
            return;
        }
        if (m_buffer.size() == kBufferBytes && !writeFull())
            return;
    }
}

bool ReleaseDownload::writeFull() {
    if (m_part.write(m_buffer) != m_buffer.size()) {
        fail(m_part.errorString());
        return false;
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    if (const int64_t now = clockMs(); now - m_lastReportMs > kReportEveryMs) {
        m_lastReportMs = now;
        emit progress(m_written);
    }
    return true;
}

void ReleaseDownload::bodyEnded() {
    if (m_ended)
        return;
    QNetworkReply* reply = m_reply;
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered && !Updates::answeredOk(*reply)) {
        fail(kNotComplete);
        return;
    }
    // An answer cut short is an incomplete download; a failure before any answer keeps its own words.
    if (reply->error() != QNetworkReply::NoError) {
        fail(answered ? kNotComplete : reply->errorString());
        return;
    }
    take();  // the last bytes may still wait
    if (m_ended)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    const int64_t total = m_written + m_buffer.size();
    if (!m_buffer.isEmpty() && m_part.write(m_buffer) != m_buffer.size()) {
        fail(m_part.errorString());
        return;
    }
    m_buffer.clear();
    m_written = total;
    emit progress(total);
    if (total != m_release.size) {
        fail(kNotComplete);
        return;
    }
    if (!m_part.flush()) {
        fail(m_part.errorString());
        return;
    }
    m_part.close();
    QFile::remove(m_archive);
    if (!m_part.rename(m_archive)) {
        fail(m_part.errorString());
        return;
    }
    // The signature goes beside the archive; without it, the verification refuses the archive.
    Updates::fetchSmall(m_client, QUrl(m_release.url + QStringLiteral(".sig")), m_trust, Updates::kSignatureLimits,
                        this,
                        [this](std::optional<QByteArray> signature) {
                            if (m_ended)
                                return;
                            if (signature) {
                                QFile file(m_archive + QStringLiteral(".sig"));
                                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                                    file.write(*signature);
                            }
                            end(true, QString(), false);
                        });
}

void ReleaseDownload::fail(const QString& failure) { end(false, failure, false); }

void ReleaseDownload::end(bool done, const QString& failure, bool cancelled) {
    if (m_ended)
        return;
    m_ended = true;
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (!done) {
        m_part.close();
        m_part.remove();
    }
    emit finished(done, failure, cancelled);
}

}  // namespace tambri
