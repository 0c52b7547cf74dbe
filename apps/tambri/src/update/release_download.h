// One download of a release archive into the updates folder: the folder is emptied first (never
// following a link out of it), the body goes to "<archive>.part" in 64 KiB writes and is moved to
// the archive's name only when it is complete and of the list's size; then the archive's detached
// signature is fetched beside it. Any answer but 200 ends the download at its headers, a redirect
// by following it (https only, at most 8 times). However it ends, no ".part" stays.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "update/updates.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace tambri {

class ReleaseDownload : public QObject {
    Q_OBJECT

public:
    ReleaseDownload(QNetworkAccessManager& client, Updates::Trust trust, Updates::Release release,
                    QObject* parent = nullptr);
    ~ReleaseDownload() override;

    // A monotonic clock in milliseconds; progress is reported at most every 200 ms, and at the end.
    std::function<int64_t()> clockMs;

    void start();
    // Ends the download with `finished(false, "", true)`; nothing of it stays.
    void cancel();

signals:
    void progress(qint64 written);
    // Once: done, or the sentence of a failure, or cancelled.
    void finished(bool done, const QString& failure, bool cancelled);

private:
    void ask(const QUrl& address);
    void answerBegins();
    void take();
    void bodyEnded();
    bool writeFull();
    void fail(const QString& failure);
    void end(bool done, const QString& failure, bool cancelled);

    QNetworkAccessManager& m_client;
    Updates::Trust m_trust;
    Updates::Release m_release;
    QString m_archive;
    QFile m_part;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_buffer;
    int64_t m_written = 0;
    int m_redirects = 0;
    int64_t m_lastReportMs = 0;
    bool m_ended = false;
};

}  // namespace tambri
