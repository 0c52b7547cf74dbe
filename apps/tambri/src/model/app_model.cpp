// The model's state and stored settings, the page switch, start-up, and the road from the core's
// changes to at most one refresh per max(3 x the last refresh, 0.15 s).
#include "model/app_model.h"
#include "model/publish.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "link/event_bridge.h"
#include "link/transfer_rows.h"
#include "qzlib.h"

namespace tambri {

namespace {

// These strings are the names the settings are stored under; a changed one leaves the user's saved
// value unread and the default in its place.
constexpr const char* kSelectedMode = "selectedMode";
constexpr const char* kAppearance = "appearance";
constexpr const char* kCapturesKept = "liveCapturesKept";
constexpr const char* kReachHours = "liveReachHours";
constexpr const char* kPatience = "fullSizePatience";
constexpr const char* kSessionAtStart = "sessionAtStart";
constexpr const char* kWarnUnplugged = "warnCameraUnplugged";
constexpr const char* kScanOnAttach = "importScanOnAttach";
constexpr int64_t kDefaultHistoryDays = 7;
constexpr double kShortestLookGap = 0.15;  // seconds between change-driven refreshes, at least
constexpr int kPumpMilliseconds = 20;       // how often the core's main-thread work is run
constexpr int64_t kMicrosPerHour = 3'600'000'000;

}  // namespace

// Members are built in the order the header declares them, not the order written here:
// m_ownScheduler must stay declared before m_scheduler, which binds to it when no scheduler is
// handed in. The page models are Qt children of this object, so the raw pointers do not own them.
AppModel::AppModel(Session::Places places, Defaults& defaults, CredentialStore& credentials,
                   std::shared_ptr<PairingExchange> exchange, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_credentials(credentials),
      m_exchange(std::move(exchange)),
      m_ownScheduler(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      m_scheduler(scheduler ? *scheduler : *m_ownScheduler),
      m_session(std::move(places), defaults, credentials),
      m_asks(new DisplayAsks(m_scheduler, this)),
      m_live(new LiveModel(*m_asks, m_scheduler, this)),
      m_photos(new PhotosModel(defaults, m_scheduler, this)),
      m_transfers(new TransfersModel(m_scheduler, this)),
      m_histograms(new HistogramModel(this)),
      m_photoPage(new PhotoPageModel(defaults, this)),
      m_pair(new PairModel(this)),
      m_camera(new CameraModel(this)),
      m_imports(new ImportModel(defaults, m_scheduler, this)),
      m_settings(new SettingsModel(this)),
      m_updates(new UpdatesModel(this)),
      m_pump(new QTimer(this)) {
    m_mailbox->model = this;
    m_pump->setInterval(kPumpMilliseconds);
    // The timer is only wired here; openLibrary starts it once the core is open.
    connect(m_pump, &QTimer::timeout, this, [] { qzUpdate(0); });
    // The error takes the settings' page: open, they would show a panel with no page and no way back.
    connect(this, &AppModel::startupErrorChanged, this, [this] {
        if (!settingsReachable())
            closeSettings();
    });
    // Stored values go straight into the members, not through the setters, which would write them
    // back and refresh before anything is open.
    m_mode = modeFromRaw(defaults.integer(kSelectedMode)).value_or(Mode::live);
    const int64_t appearance = defaults.integer(kAppearance);
    m_appearance = appearance == 2 ? Appearance::dark : appearance == 1 ? Appearance::light : Appearance::system;
    m_capturesKept = static_cast<int>(stored(defaults, kCapturesKept, 10, 500, 100));
    m_reachHours = static_cast<int>(stored(defaults, kReachHours, 1, 168, 12));
    m_patienceSeconds = static_cast<int>(stored(defaults, kPatience, 10, 900, 120));
    // An absent key keeps the header's default, prompt, and a stored number that names no choice
    // ends at the same value.
    if (defaults.has(kSessionAtStart)) {
        m_sessionAtStart = sessionStartFromRaw(defaults.integer(kSessionAtStart)).value_or(SessionStart::prompt);
    }
    m_warnUnplugged = defaults.storedFlag(kWarnUnplugged).value_or(true);
    m_importScanOnAttach = defaults.storedFlag(kScanOnAttach).value_or(true);
    m_foldersWaiting = storedFoldersWaiting(defaults);
    // Milliseconds become microseconds, the unit kMicrosPerHour counts in as well.
    m_startedAt = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (PreviewFocus* focus : {&m_photos->focus(), &m_transfers->focus()}) {
        connect(focus, &PreviewFocus::hoveredChanged, this, [this, focus] { deriveOnDwell(*focus); });
        connect(focus, &PreviewFocus::selectedChanged, this, [this, focus] { deriveOnDwell(*focus); });
    }
    makesPicture = [](const QByteArray& bytes) {
        return bytes.startsWith("\xff\xd8\xff") || bytes.startsWith("\x89PNG\r\n\x1a\n");
    };
    quit = [] { QCoreApplication::quit(); };
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);  // to see the application's quit go by
}

AppModel::~AppModel() {
    {
        // From here on an answer from another thread finds no model. The lock is let go before the
        // joins below: a revocation waiting for it while this thread waits for the revocation
        // would never end.
        std::lock_guard lock(m_mailbox->lock);
        m_mailbox->model = nullptr;
    }
    // The window's read-only connection lets the library go first: a read-only connection closing
    // last can neither write the library's log into it nor remove the log and its index.
    m_read.close();
    m_session.close();
    for (std::thread& revocation : m_revocations)
        revocation.join();  // each ends within the exchange's time-out
}

int64_t AppModel::stored(const Defaults& defaults, const std::string& key, int64_t lowest, int64_t highest,
                         int64_t fallback) {
    if (!defaults.has(key))
        return fallback;
    // A stored 5000 for the captures kept, range 10 to 500, reads as 500, and an absent key as
    // 100. The lowest must not be above the highest, or std::clamp is undefined.
    return std::clamp(defaults.integer(key), lowest, highest);
}

void AppModel::setMode(Mode mode) {
    const bool changed = mode != m_mode;
    m_mode = mode;
    if (changed)
        emit modeChanged();
    // A forced page, such as the pair page at start-up, is shown without replacing the page the
    // user chose last. The flag serves one call and is lowered just after.
    if (!m_modeForced)
        m_defaults.setInteger(kSelectedMode, rawValue(mode));
    m_modeForced = false;
    // This runs for the page already shown too, so choosing it again leaves the settings and the
    // open photo. The photo is left before the refresh, which would otherwise load it once more.
    closeSettings();
    leavePhoto();
    if (mode == Mode::live)
        m_asks->forgetExpired();
    refresh(false);
}

void AppModel::setPanelOpen(bool open) { publish(this, m_panelOpen, open, &AppModel::panelOpenChanged); }

void AppModel::showSettings() {
    if (!settingsReachable())
        return;
    publish(this, m_settingsOpen, true, &AppModel::settingsOpenChanged);
    // Among the refreshes only the transfers page's reads this value, so it may be out of date
    // when the settings open from another page.
    rereadTransferHistory();
    emit bringWindowForward();
}

void AppModel::closeSettings() {
    if (!m_settingsOpen)
        return;
    // The flag falls first, which makes a second call return at once; needle and jump are then
    // emptied so that the next opening does not start with the old ones.
    m_settingsOpen = false;
    emit settingsOpenChanged();
    m_settings->setNeedle({});
    m_settings->setJump({});
}

void AppModel::rereadTransferHistory() {
    if (!m_read.isOpen())
        return;
    const std::optional<std::vector<Row>> rows = m_read.query("transfer_history_days", {});
    if (!rows)
        return;  // a failed read leaves what was shown
    // No row, an empty row and text that is no number all count as nothing stored and show 7 days,
    // unlike the failed read above.
    const std::optional<int64_t> days =
        rows->empty() || rows->front().empty() ? std::nullopt : parseNumber(rows->front().front());
    publish(this, m_transferHistoryDays, static_cast<int>(days.value_or(kDefaultHistoryDays)),
            &AppModel::transferHistoryDaysChanged);
}

void AppModel::setAppearance(Appearance appearance) {
    publish(this, m_appearance, appearance, &AppModel::appearanceChanged);
    m_defaults.setInteger(kAppearance, static_cast<int>(appearance));
    // This is emitted even when the value is the same as before, whereas appearanceChanged fires
    // on a change only.
    emit applyAppearance(static_cast<int>(appearance));
}

void AppModel::setCapturesKept(int count) {
    publish(this, m_capturesKept, count, &AppModel::capturesKeptChanged);
    m_defaults.setInteger(kCapturesKept, count);
    // The count is handed to the live page when it loads, so a refresh is needed for the new one
    // to show; the same holds for the reach, which is an argument of the live query.
    refresh(false);
}

void AppModel::setReachHours(int hours) {
    publish(this, m_reachHours, hours, &AppModel::reachHoursChanged);
    m_defaults.setInteger(kReachHours, hours);
    refresh(false);
}

void AppModel::setPatienceSeconds(int seconds) {
    publish(this, m_patienceSeconds, seconds, &AppModel::patienceSecondsChanged);
    m_defaults.setInteger(kPatience, seconds);
    // Asks read their patience from m_asks, not from this model; start() hands over the stored
    // value the same way.
    m_asks->patience = seconds;
}

void AppModel::setSessionAtStart(SessionStart start) {
    publish(this, m_sessionAtStart, start, &AppModel::sessionAtStartChanged);
    m_defaults.setInteger(kSessionAtStart, static_cast<int64_t>(start));
}

void AppModel::setWarnUnplugged(bool warn) {
    publish(this, m_warnUnplugged, warn, &AppModel::warnUnpluggedChanged);
    m_defaults.setFlag(kWarnUnplugged, warn);
}

void AppModel::setImportScanOnAttach(bool scan) {
    publish(this, m_importScanOnAttach, scan, &AppModel::importScanOnAttachChanged);
    m_defaults.setFlag(kScanOnAttach, scan);
}

void AppModel::start(bool virtualCamera, const std::vector<std::string>& photos) {
    emit applyAppearance(static_cast<int>(m_appearance));
    m_asks->patience = m_patienceSeconds;
    // The photos are only kept here. They go out in a change-driven refresh that finds a camera
    // attached, which may be much later.
    m_pendingPhotos = photos;
    m_updates->start();
    // This has to be set before openLibrary: canStartAgain depends on it and is read again when
    // startupErrorChanged fires in there.
    m_startRan = true;
    openLibrary(virtualCamera);
}

void AppModel::startAgain() {
    if (canStartAgain())
        openLibrary(m_session.virtualCamera());
}

void AppModel::openLibrary(bool virtualCamera) {
    // The callback runs on the core's event thread; the session is closed (and the thread gone)
    // before this model goes.
    const bool opened = m_session.open(virtualCamera, [this] { coreChanged(); });
    // The session is taken even when the core did not open, so the account is settled before the
    // test below and the pair page can come up under a start-up error.
    takeSession();
    if (!m_account) {
        m_modeForced = true;
        setMode(Mode::pair);
    }
    if (!opened) {
        // After a failed opening the pump, the reader and the pages' queries are not set up by
        // this call; startAgain runs the whole function again to do so.
        publish(this, m_startupError, m_session.lastError(), &AppModel::startupErrorChanged);
        return;
    }
    // The old error is cleared before the reader is opened, since openRead may publish one of its
    // own that has to stay.
    publish(this, m_startupError, std::string(), &AppModel::startupErrorChanged);
    m_pump->start();
    if (!openRead())
        return;
    if (m_sessionAtStart == SessionStart::none)
        tambriSetCurrentSession("");
    // The functions below hold the address of the member, so they go on working when the reader is
    // closed and opened again in place.
    ReadModel* read = &m_read;
    const QueryFunction query = [read](const std::string& name, const std::vector<std::string>& arguments) {
        return read->query(name, arguments);
    };
    m_photos->query = query;
    m_transfers->query = query;
    // The pages' actions are followed as the window's other changes are.
    m_photos->follow = m_transfers->follow = [this](ChangeStep send, RefusedChange::What what) {
        // A single request is passed on as a list of one step, so it waits its turn like a change
        // of several requests.
        followSteps({std::move(send)}, what);
    };
    m_histograms->read = [read](const std::string& uuid) {
        const std::optional<std::vector<DataRow>> rows = read->queryData("photo_histogram", {uuid});
        return rows && !rows->empty() ? Histogram::fromRow(rows->front()) : std::nullopt;
    };
    m_updates->countDownloading = [read] {
        const std::optional<std::vector<Row>> rows = read->query("transfer_counts", {});
        return TransferCounts::fromRow(rows && !rows->empty() ? std::optional(rows->front()) : std::nullopt).downloading;
    };
    // A query function set before the start is kept, which lets a caller supply its own.
    if (!importQuery)
        importQuery = query;
    watchCards();
    refresh(false);
}

bool AppModel::openRead() {
    const std::filesystem::path queries = m_session.places().resources / "queries.sql";
    // With an error code, exists() reports a path it cannot look at as not found and does not
    // throw; the reader is then opened without a query file.
    std::error_code error;
    const bool found = std::filesystem::exists(queries, error);
    if (m_read.open(m_session.databasePath(), found ? std::optional(queries.string()) : std::nullopt))
        return true;
    publish(this, m_startupError, m_read.lastError(), &AppModel::startupErrorChanged);
    return false;
}

void AppModel::coreChanged() {
    {
        // Only the first change since the last refresh began posts work; later ones find the flag
        // up and leave, as the refresh to come will read them too. The lock covers the flag alone,
        // not the post.
        std::lock_guard lock(m_changed->lock);
        if (m_changed->up)
            return;
        m_changed->up = true;
    }
    const QPointer<AppModel> self(this);
    m_scheduler.post(this, [self] {
        if (self)
            self->libraryChanged();
    });
}

// The gap runs from the start of one refresh to the start of the next. A refresh that took 0.1 s
// makes the next wait until 0.3 s, one of 0.02 s until the lower bound of 0.15 s, so slow reads
// take no more than about a third of the main thread's time.
void AppModel::libraryChanged() {
    // In the clock's own ticks, so that a deferred refresh lands exactly on its gap.
    const auto wait = std::chrono::duration_cast<Scheduler::Clock::duration>(
        std::chrono::duration<double>(std::max(3 * m_lookCost, kShortestLookGap)));
    const Scheduler::Clock::time_point now = m_scheduler.now();
    // An untouched m_lastLook means there was no refresh yet; the full wait then counts as over
    // and the first change is read at once.
    const auto since = m_lastLook == Scheduler::Clock::time_point{} ? wait : now - m_lastLook;
    if (since < wait) {
        if (m_lookWaiting)
            return;
        // The flag in m_changed stays up during the wait, so changes that arrive meanwhile post
        // nothing and are covered by this one deferred call.
        m_lookWaiting = true;
        const QPointer<AppModel> self(this);
        m_scheduler.after(wait - since, this, [self] {
            if (!self)
                return;
            self->m_lookWaiting = false;
            self->libraryChanged();
        });
        return;
    }
    m_lastLook = now;
    {
        // The flag is lowered before anything is read. A change that lands during the refresh
        // raises it again and gets a refresh of its own; lowered afterwards, that change would be
        // lost.
        std::lock_guard lock(m_changed->lock);
        m_changed->up = false;
    }
    emit lookStarted();
    sendPendingPhotos();
    refresh(true);
    // The cost counts from the start of the look, so it includes the handlers of lookStarted and
    // the sending of photos, not just the queries.
    m_lookCost = std::chrono::duration<double>(m_scheduler.now() - m_lastLook).count();
    emit lookEnded(m_lookCost);
}

void AppModel::sendPendingPhotos() {
    if (m_pendingPhotos.empty())
        return;
    // Without a camera the list is left whole, and the next change-driven refresh tries again.
    const std::optional<Session::AttachedCamera> camera = m_session.attachedCamera();
    if (!camera)
        return;
    for (const std::string& path : m_pendingPhotos)
        tambriInjectPhoto(camera->device, path.c_str());
    m_pendingPhotos.clear();
}

void AppModel::refresh(bool changed) {
    if (!m_read.isOpen())
        return;
    // A query that fails (a busy moment) leaves what it feeds as it was: the next refresh reads again.
    if (const std::optional<std::vector<Row>> rows = m_read.query("device_settings", {})) {
        // Three cases are kept apart: no row gives none, a row without columns gives an empty
        // text, and otherwise the first column is taken.
        const std::optional<std::string> stored =
            rows->empty() ? std::nullopt : std::optional(rows->front().empty() ? std::string() : rows->front()[0]);
        publish(this, m_syncLevel, syncLevelFromSql(stored), &AppModel::syncLevelChanged);
    }
    if (const std::optional<std::vector<Row>> rows = m_read.query("library", {})) {
        // The state is the fourth column; a shorter row or an unknown word shows as off.
        const std::string text = !rows->empty() && rows->front().size() >= 4 ? rows->front()[3] : std::string();
        publish(this, m_syncState, syncStateFromRaw(text).value_or(SyncState::off), &AppModel::syncStateChanged);
    }
    m_histograms->reread();
    m_updates->reread();
    // The count rises before the signal, because the refreshes property is read again when
    // refreshed fires.
    ++m_refreshes;
    emit refreshed();
    // Only a photo that is gone closes its page; after a failed read it stays open until a later
    // refresh. Closing comes before the page below is read, so that page is loaded with the photo
    // page already away.
    if (m_photoOpen && showPhoto(*m_photoOpen) == Shown::gone)
        closePhoto();
    const CameraRead attached = attachedCameraRow();
    if (!attached.failed)  // a busy moment is not an unplugged camera
        watchCamera(attached.row);
    followFolders();
    if (attached.row) {
        const std::string& uuid = attached.row->uuid;
        m_camerasSeen.insert(uuid);
        // The notice is looked at after followFolders, which may have put one up. An unplugged
        // notice gives way to the session question; another kind holds it back, and as the camera
        // is not marked as asked, a later refresh tries again.
        const bool questionUp = m_notice && m_notice->kind != Notice::Kind::unplugged;
        if (!m_sessionAskedFor.count(uuid) && !questionUp) {
            // A question that could not be read is asked at a later refresh.
            if (m_sessionAtStart != SessionStart::prompt ||
                askForSession(attached.row->model.empty() ? attached.row->make : attached.row->model))
                m_sessionAskedFor.insert(uuid);
        }
    }
    // Only the page on screen is read. The others may hold old rows until setMode shows them and
    // refreshes.
    if (m_mode == Mode::live)
        refreshLive();
    else if (m_mode == Mode::photos)
        m_photos->reread();
    else if (m_mode == Mode::transfers)
        refreshTransfers();
    else if (m_mode == Mode::camera)
        refreshCamera(attached.row ? attached.row->uuid : std::string());
    else if (m_mode == Mode::importing && !attached.failed)  // a busy moment keeps the camera's source
        refreshImport(attached.row, changed);
    else if (m_mode == Mode::pair)
        refreshPair(!attached.row ? std::string() : attached.row->model.empty() ? attached.row->make : attached.row->model);
    // The import page moves the run on during its own look, with the rows it has already read;
    // elsewhere the null arguments make stepImport read them itself.
    if (m_mode != Mode::importing)
        stepImport(nullptr, nullptr);  // a run goes on whatever page is shown
}

void AppModel::refreshPair(const std::string& camera) {
    const std::optional<std::vector<Row>> deviceRows = m_read.query("account_device_list", {});
    const std::optional<std::vector<Row>> totalRows = m_read.query("transfer_totals", {});
    const std::optional<std::vector<Row>> heldRows = m_read.query("library_holdings", {});
    // All three reads must succeed before the page is touched, so it never mixes new devices with
    // old totals.
    if (!deviceRows || !totalRows || !heldRows)
        return;
    std::vector<AccountDevice> devices;
    for (const Row& row : *deviceRows)
        devices.push_back(AccountDevice::fromRow(row));
    const TransferTotals totals =
        TransferTotals::fromRow(totalRows->empty() ? std::nullopt : std::optional(totalRows->front()));
    m_pair->load(devices, totals, Holdings::fromRows(*heldRows), camera);
}

void AppModel::refreshTransfers() {
    const std::optional<std::vector<Row>> rows = m_read.query("activity_status", {});
    if (!rows)
        return;
    const ActivityStatus status = ActivityStatus::fromRow(rows->empty() ? std::nullopt : std::optional(rows->front()));
    m_transfers->load(status);
    // The status row carries the history days as well, which saves the separate query of
    // rereadTransferHistory.
    publish(this, m_transferHistoryDays, static_cast<int>(status.historyDays), &AppModel::transferHistoryDaysChanged);
}

void AppModel::refreshLive() {
    // The reach goes to the query in microseconds: 12 hours become 43,200,000,000, which is too
    // large for 32 bits.
    const std::optional<std::vector<Row>> frameRows =
        m_read.query("live_frames", {std::to_string(static_cast<int64_t>(m_reachHours) * kMicrosPerHour)});
    const std::optional<std::vector<Row>> deviceRows = m_read.query("live_devices", {});
    if (!frameRows || !deviceRows)
        return;
    std::vector<LiveFrame> frames;
    for (const Row& row : *frameRows)
        frames.push_back(LiveFrame::fromRow(row));
    std::vector<LiveDevice> devices;
    for (const Row& row : *deviceRows)
        devices.push_back(LiveDevice::fromRow(row));
    m_live->load(frames, devices, m_account.has_value(), m_capturesKept);
}

}  // namespace tambri
