// The self-update state the settings page and the settings gear show: where the update flow stands,
// the newest newer release, the last failure's sentence, the download's progress. It lives on the
// main thread; hashing and signature checks run on the worker thread it owns and joins, and their
// results come back to the main thread before anything here changes.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "update/updates.h"

class QNetworkAccessManager;

namespace tambri {

class OneOffJobs;
class ReleaseDownload;
class UpdateWorker;
class WakeTimer;

class UpdatesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stage READ stageValue NOTIFY stageChanged)
    Q_PROPERTY(bool offered READ offered NOTIFY offeredChanged)
    // The release found by the last successful check; hasRelease is false when there is none.
    Q_PROPERTY(bool hasRelease READ hasRelease NOTIFY releaseChanged)
    Q_PROPERTY(QString releaseName READ releaseName NOTIFY releaseChanged)
    Q_PROPERTY(qint64 releaseSize READ releaseSize NOTIFY releaseChanged)
    // [{version: "1.5", notes: ["…", …]}, …]
    Q_PROPERTY(QVariantList releaseChanges READ releaseChanges NOTIFY releaseChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    // The time of the last successful check; an invalid date when there has been none.
    Q_PROPERTY(QDateTime checkedAt READ checkedAt NOTIFY checkedAtChanged)
    Q_PROPERTY(qint64 fetched READ fetched NOTIFY fetchedChanged)
    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyingChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(qint64 photosDownloading READ photosDownloading NOTIFY photosDownloadingChanged)
    // A download job runs (the one cancelDownload() stops).
    Q_PROPERTY(bool downloadRunning READ downloadRunning NOTIFY downloadRunningChanged)

public:
    enum class Stage { notInstalled, unchecked, checking, current, found, downloading, ready, failed };
    Q_ENUM(Stage)

    // The product's trust (built-in key, list address, the user's folders).
    explicit UpdatesModel(QObject* parent = nullptr);
    UpdatesModel(Updates::Trust trust, QObject* parent);
    ~UpdatesModel() override;

    // Another trust in place of the one given at construction; only before start().
    void setTrust(Updates::Trust trust) { m_trust = std::move(trust); }

    Stage stage() const { return m_stage; }
    const std::optional<Updates::Release>& release() const { return m_release; }
    bool offered() const;
    bool hasRelease() const { return m_release.has_value(); }
    QString releaseName() const;
    qint64 releaseSize() const;
    QVariantList releaseChanges() const;
    QString note() const { return m_note; }
    QDateTime checkedAt() const { return m_checkedAt; }
    int64_t fetched() const { return m_fetched; }
    bool verifying() const { return m_verifying; }
    bool preparing() const { return m_preparing; }
    int64_t photosDownloading() const { return m_photosDownloading; }
    bool downloadRunning() const;
    const Updates::Trust& trust() const { return m_trust; }

    // Counts the photos still downloading; answers 0 until the library can be read.
    std::function<int64_t()> countDownloading = [] { return int64_t{0}; };
    // Asks the application to quit normally after a hand-over to the installer.
    std::function<void()> quit;
    // Where the installer's one-off job is submitted; the product's starts a detached process.
    std::shared_ptr<OneOffJobs> jobs;

    // Called once at start-up, before the core opens: a copy not signed for release stays
    // notInstalled and never sends a request; otherwise passed archives go and the check runs now
    // and every 24 hours (time asleep included).
    void start();
    // Starts one check now, unless preparing or in a stage that allows none.
    Q_INVOKABLE void check();
    // Downloads and verifies the release found, unless none is known or one is downloading.
    Q_INVOKABLE void downloadUpdate();
    // Stops the running download: the stage goes back to found.
    Q_INVOKABLE void cancelDownload();
    // Stages the ready release and hands over to the installer, then quits.
    Q_INVOKABLE void restart();
    // Empty when the install folder can be replaced in place; otherwise why not.
    Q_INVOKABLE QString whyNotReplaceable() const;
    // On every refresh: while a release is ready to install, the photos it waits for.
    void reread();

signals:
    void stageChanged();
    void offeredChanged();
    void releaseChanged();
    void noteChanged();
    void checkedAtChanged();
    void fetchedChanged();
    void verifyingChanged();
    void preparingChanged();
    void photosDownloadingChanged();
    void downloadRunningChanged();

private:
    int stageValue() const { return static_cast<int>(m_stage); }
    void setStage(Stage stage);
    void setRelease(std::optional<Updates::Release> release);
    void setNote(const QString& note);
    void setFetched(int64_t fetched);
    void setVerifying(bool verifying);
    void setPreparing(bool preparing);
    void signatureChecked(bool signedForRelease);
    void listArrived(Stage prior, const QByteArray& list);
    void checkFinished(Stage prior, std::optional<Updates::Failure> failure, std::optional<Updates::Release> found,
                       bool fetched);
    void downloadFinished(const Updates::Release& release, bool done, const QString& failure, bool cancelled);
    void verified(std::optional<Updates::Failure> failure);
    void endDownload(Stage stage);
    void prepared(const std::optional<QString>& staged);
    QNetworkAccessManager& client();

    Updates::Trust m_trust;
    Stage m_stage = Stage::unchecked;
    std::optional<Updates::Release> m_release;
    QString m_note;
    QDateTime m_checkedAt;
    int64_t m_fetched = 0;
    bool m_verifying = false;
    bool m_preparing = false;
    int64_t m_photosDownloading = 0;
    bool m_signed = false;  // the running copy proved signed for release at start()
    bool m_downloadRunning = false;
    bool m_downloadCancelled = false;
    // Owned here, not by the QObject tree: the download and the client's requests are cancelled in
    // the destructor, in that order, before anything they report to goes.
    std::unique_ptr<QNetworkAccessManager> m_client;
    ReleaseDownload* m_download = nullptr;  // while the body comes
    std::unique_ptr<WakeTimer> m_schedule;
    std::unique_ptr<UpdateWorker> m_worker;  // joined first when the model goes
};

}  // namespace tambri
