// The update model: the start-up decision, the checks, the download and its verification, and the
// hand-over to the installer, each changing the published state on the main thread only. Work for
// the worker thread carries copies of what it needs and hands its result back as a queued call.
#include "update/updates_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVariantMap>

#include "model/publish.h"
#include "update/one_off_jobs.h"
#include "update/release_client.h"
#include "update/release_download.h"
#include "update/release_verify.h"
#include "update/update_installer.h"
#include "update/update_worker.h"
#include "update/wake_timer.h"

namespace tambri {

namespace {

constexpr long kCheckEverySeconds = 86'400;

const QString kCheckFailed = QStringLiteral("The last check did not get through");

QString installLog(const Updates::Trust& trust) { return Updates::updatesFolder(trust) + QStringLiteral("/install.log"); }

// Stages the release's archive beside the install folder, logging to a fresh "install.log"; the
// staged copy, or none.
std::optional<QString> prepareInstall(const Updates::Trust& trust, const Updates::Release& release) {
    // Fails when the updates folder does not exist, as QFile creates no folders; nothing is staged
    // then.
    QFile log(installLog(trust));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    UpdateInstaller::Setup setup;
    setup.trust = trust;
    // The descriptor belongs to `log`, which closes it on return, so it is valid only during the
    // prepare() call.
    setup.log = log.handle();
    return UpdateInstaller::prepare(setup, Updates::installerPath(trust, release), Updates::installFolder(trust));
}

}  // namespace

UpdatesModel::UpdatesModel(QObject* parent) : UpdatesModel(Updates::builtTrust(), parent) {}

// The worker thread starts here but has nothing to do until start() posts the first job, which is
// why setTrust() can still change the trust before that.
UpdatesModel::UpdatesModel(Updates::Trust trust, QObject* parent)
    : QObject(parent), jobs(std::make_shared<DetachedProcesses>()), m_trust(std::move(trust)),
      m_worker(std::make_unique<UpdateWorker>()) {
    quit = [] { QCoreApplication::quit(); };
}

UpdatesModel::~UpdatesModel() {
    // No result of the worker may arrive while the rest of the model goes.
    m_worker.reset();
    // The download first (it aborts its request), then every request still out, without a word
    // back to this model.
    delete m_download;
    m_download = nullptr;
    if (m_client)
        for (QNetworkReply* reply : m_client->findChildren<QNetworkReply*>()) {
            // abort() makes a reply emit its finished signal at once, so the connections are cut
            // first and no handler runs on a model being destroyed.
            reply->disconnect();
            reply->abort();
        }
    m_client.reset();
}

// Stage::checking is not in the list, so a check begun from found or ready withdraws the offer
// until a later stage brings it back.
bool UpdatesModel::offered() const {
    return m_release && (m_stage == Stage::found || m_stage == Stage::downloading || m_stage == Stage::ready ||
                         m_stage == Stage::failed);
}

QString UpdatesModel::releaseName() const { return m_release ? m_release->name : QString(); }

qint64 UpdatesModel::releaseSize() const { return m_release ? m_release->size : 0; }

QVariantList UpdatesModel::releaseChanges() const {
    QVariantList changes;
    if (m_release)
        for (const Updates::Change& change : m_release->changes)
            changes.append(QVariantMap{{QStringLiteral("version"), change.version}, {QStringLiteral("notes"), change.notes}});
    return changes;
}

bool UpdatesModel::downloadRunning() const { return m_downloadRunning; }

// Made on first use, so a copy that never passes the signature check creates no network client.
QNetworkAccessManager& UpdatesModel::client() {
    if (!m_client)
        m_client.reset(Updates::makeClient(nullptr));
    return *m_client;
}

void UpdatesModel::start() {
    // Without a key the running copy cannot be proved: m_signed stays false, and check() returns
    // at once whenever it is called.
    if (m_trust.publicKey.isEmpty()) {
        setStage(Stage::notInstalled);
        return;
    }
    m_worker->post([this, trust = m_trust](const std::atomic<bool>&) {
        const bool proved = Updates::signedForRelease(trust);
        QMetaObject::invokeMethod(this, [this, proved] { signatureChecked(proved); }, Qt::QueuedConnection);
    });
}

void UpdatesModel::signatureChecked(bool signedForRelease) {
    if (!signedForRelease) {
        setStage(Stage::notInstalled);
        return;
    }
    m_signed = true;
    Updates::discardPassed(m_trust);
    // A tick only calls check(), so one that falls into a download or a preparation passes without
    // a check.
    m_schedule = std::make_unique<WakeTimer>([this] { check(); });
    m_schedule->start(kCheckEverySeconds);
    check();
}

void UpdatesModel::check() {
    if (!m_signed || m_preparing)
        return;
    // Left out are notInstalled, checking and downloading, whose stage a new check would
    // overwrite.
    if (m_stage != Stage::unchecked && m_stage != Stage::current && m_stage != Stage::found &&
        m_stage != Stage::ready && m_stage != Stage::failed)
        return;
    // Kept for a check that fails: with a release known, checkFinished() goes back to this stage,
    // so a ready release is still ready after a check made offline.
    const Stage prior = m_stage;
    setStage(Stage::checking);
    const std::optional<QUrl> address = Updates::httpsAddress(m_trust.listAddress);
    if (!address) {
        checkFinished(prior, Updates::Failure{kCheckFailed}, std::nullopt, false);
        return;
    }
    Updates::fetchSmall(client(), *address, m_trust, Updates::kListLimits, this,
                        [this, prior](std::optional<QByteArray> list) {
        if (!list) {
            checkFinished(prior, Updates::Failure{kCheckFailed}, std::nullopt, false);
            return;
        }
        listArrived(prior, *list);
    });
}

// The second of three steps: the list, its signature, then both together on the worker. The list
// is carried along unread until readSignedList() has the signature to go with it.
void UpdatesModel::listArrived(Stage prior, const QByteArray& list) {
    const QUrl signatureAddress(m_trust.listAddress + QStringLiteral(".sig"));
    Updates::fetchSmall(client(), signatureAddress, m_trust, Updates::kSignatureLimits, this,
                        [this, prior, list](std::optional<QByteArray> signature) {
        if (!signature) {
            checkFinished(prior, Updates::Failure{kCheckFailed}, std::nullopt, false);
            return;
        }
        m_worker->post([this, prior, list, signature = *signature, trust = m_trust](const std::atomic<bool>& stopping) {
            auto read = Updates::readSignedList(list, signature, trust);
            std::optional<Updates::Failure> failure;
            std::optional<Updates::Release> found;
            // An empty optional is no failure: the list was read and holds nothing newer, which
            // checkFinished() turns into Stage::current.
            if (std::holds_alternative<Updates::Failure>(read))
                failure = std::get<Updates::Failure>(read);
            else
                found = std::get<std::optional<Updates::Release>>(read);
            const bool fetched = !failure && Updates::isFetched(trust, found, &stopping);
            QMetaObject::invokeMethod(
                this, [this, prior, failure, found, fetched] { checkFinished(prior, failure, found, fetched); },
                Qt::QueuedConnection);
        });
    });
}

void UpdatesModel::checkFinished(Stage prior, std::optional<Updates::Failure> failure,
                                 std::optional<Updates::Release> found, bool fetched) {
    // A download started meanwhile owns the stage from here on.
    const bool ownsStage = m_stage == Stage::checking;
    if (failure) {
        if (ownsStage)
            setStage(m_release ? prior : Stage::unchecked);
        // The same sentence for each cause; the message inside `failure` is not shown.
        setNote(kCheckFailed);
        return;
    }
    m_checkedAt = QDateTime::currentDateTime();
    emit checkedAtChanged();
    setNote(QString());
    // Asked before the move on the next line, because a moved-from optional still counts as
    // holding a value.
    const bool any = found.has_value();
    setRelease(std::move(found));
    // Comes after setRelease(), so whoever hears of found or ready can already read the release.
    // One fetched earlier goes straight to ready, without a second download.
    if (ownsStage)
        setStage(!any ? Stage::current : fetched ? Stage::ready : Stage::found);
    reread();
}

void UpdatesModel::downloadUpdate() {
    if (!m_release || m_stage == Stage::downloading)
        return;
    setStage(Stage::downloading);
    setFetched(0);
    setVerifying(false);
    // Cleared for each run; left over from an earlier cancel, it would make verified() drop this
    // run's result.
    m_downloadCancelled = false;
    m_downloadRunning = true;
    emit downloadRunningChanged();
    // A copy, because a check that ends meanwhile may replace m_release. The download and its
    // verification stay with the release they began with.
    const Updates::Release release = *m_release;
    m_download = new ReleaseDownload(client(), m_trust, release, this);
    connect(m_download, &ReleaseDownload::progress, this, [this](qint64 written) { setFetched(written); });
    connect(m_download, &ReleaseDownload::finished, this,
            [this, release](bool done, const QString& failure, bool cancelled) {
                downloadFinished(release, done, failure, cancelled);
            });
    m_download->start();
}

void UpdatesModel::downloadFinished(const Updates::Release& release, bool done, const QString& failure,
                                    bool cancelled) {
    // This runs inside the download's own signal, so deleting it outright would destroy an object
    // still in use. The delay also keeps alive the connected lambda that owns `release`.
    m_download->deleteLater();
    m_download = nullptr;
    if (cancelled) {
        endDownload(Stage::found);
        return;
    }
    if (!done) {
        setNote(failure);
        endDownload(Stage::failed);
        return;
    }
    // The stage stays at downloading and m_downloadRunning stays true during verification, so
    // cancelDownload() still takes effect.
    setVerifying(true);
    m_worker->post([this, release, trust = m_trust](const std::atomic<bool>& stopping) {
        const std::optional<Updates::Failure> refused = Updates::verify(trust, release, &stopping);
        QMetaObject::invokeMethod(this, [this, refused] { verified(refused); }, Qt::QueuedConnection);
    });
}

void UpdatesModel::verified(std::optional<Updates::Failure> failure) {
    // A cancel during verification finds no download object to stop and leaves only this flag. It
    // is tested before the failure, so a cancelled run leaves no failure note.
    if (m_downloadCancelled) {
        endDownload(Stage::found);
        return;
    }
    if (failure) {
        setNote(failure->message);
        endDownload(Stage::failed);
        return;
    }
    endDownload(Stage::ready);
    reread();
}

// Cancelled, failed and verified downloads all end here, which keeps the stage and
// m_downloadRunning in step.
void UpdatesModel::endDownload(Stage stage) {
    setStage(stage);
    m_downloadRunning = false;
    emit downloadRunningChanged();
}

void UpdatesModel::cancelDownload() {
    if (!m_downloadRunning)
        return;
    m_downloadCancelled = true;
    if (m_download)
        m_download->cancel();
}

void UpdatesModel::restart() {
    // The folder is tested again here, as its permissions or its lock may have changed since the
    // release was offered.
    if (!m_release || m_stage != Stage::ready || m_preparing || m_photosDownloading != 0 ||
        Updates::whyNotReplaceable(m_trust))
        return;
    setPreparing(true);
    m_worker->post([this, trust = m_trust, release = *m_release](const std::atomic<bool>&) {
        const std::optional<QString> staged = prepareInstall(trust, release);
        QMetaObject::invokeMethod(this, [this, staged] { prepared(staged); }, Qt::QueuedConnection);
    });
}

void UpdatesModel::prepared(const std::optional<QString>& staged) {
    setPreparing(false);
    if (!staged) {
        setNote(QStringLiteral("The update could not be prepared, so nothing was installed."));
        setStage(Stage::failed);
        return;
    }
    // Staging took time, so the photos are counted again. If some are downloading now, the staged
    // copy is discarded and the stage is left as it is, so that restart() can be tried later.
    reread();
    if (m_photosDownloading > 0) {
        UpdateInstaller::discard(*staged);
        return;
    }
    const std::string executable = ownExecutable();
    // The program to run is this same executable, in its installer role. It is a separate process,
    // so the staged path, the target and this process's id all travel as arguments.
    const std::vector<std::string> arguments{executable,
                                             "--install-update",
                                             "--staged",
                                             staged->toStdString(),
                                             "--into",
                                             Updates::installFolder(m_trust).toStdString(),
                                             "--after",
                                             std::to_string(QCoreApplication::applicationPid()),
                                             "--relaunch"};
    // An unknown executable path or an absent job runner counts as a failed start. The program
    // quits only once the job is accepted; otherwise the staged copy is removed.
    if (executable.empty() || !jobs || !jobs->submit(arguments, installLog(m_trust))) {
        UpdateInstaller::discard(*staged);
        setNote(QStringLiteral("The update could not be started."));
        setStage(Stage::failed);
        return;
    }
    if (quit)
        quit();
}

QString UpdatesModel::whyNotReplaceable() const { return Updates::whyNotReplaceable(m_trust).value_or(QString()); }

void UpdatesModel::reread() {
    // The count matters only to a release waiting for restart(), so in other stages the last value
    // stays and countDownloading is not called.
    if (m_stage != Stage::ready)
        return;
    publish(this, m_photosDownloading, countDownloading(), &UpdatesModel::photosDownloadingChanged);
}

// offered() depends on the stage and the release alone, so this and setRelease() compare it before
// and after their change and emit offeredChanged only when the answer differs.
void UpdatesModel::setStage(Stage stage) {
    if (stage == m_stage)
        return;
    const bool wasOffered = offered();
    m_stage = stage;
    emit stageChanged();
    if (offered() != wasOffered)
        emit offeredChanged();
}

void UpdatesModel::setRelease(std::optional<Updates::Release> release) {
    if (release == m_release)
        return;
    const bool wasOffered = offered();
    m_release = std::move(release);
    emit releaseChanged();
    if (offered() != wasOffered)
        emit offeredChanged();
}

void UpdatesModel::setNote(const QString& note) { publish(this, m_note, note, &UpdatesModel::noteChanged); }

void UpdatesModel::setFetched(int64_t fetched) { publish(this, m_fetched, fetched, &UpdatesModel::fetchedChanged); }

void UpdatesModel::setVerifying(bool verifying) {
    publish(this, m_verifying, verifying, &UpdatesModel::verifyingChanged);
}

void UpdatesModel::setPreparing(bool preparing) {
    publish(this, m_preparing, preparing, &UpdatesModel::preparingChanged);
}

}  // namespace tambri
