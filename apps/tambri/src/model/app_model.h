// The application's one state object, on the main thread: the page shown, the settings page, the
// settings kept between runs with their defaults and ranges, and the handle on the core and the
// library reader. Published values are properties whose change signal fires only when the value
// changed; the shell binds to them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/credentials.h"
#include "link/defaults.h"
#include "link/pairing_exchange.h"
#include "link/read_model.h"
#include "link/account_rows.h"
#include "link/camera_rows.h"
#include "link/session.h"
#include "link/sync_state.h"
#include "model/camera_model.h"
#include "model/card_watch.h"
#include "model/display_asks.h"
#include "model/folder_chooser.h"
#include "model/live_model.h"
#include "model/mode.h"
#include "model/page_models.h"
#include "model/scheduler.h"
#include "model/settings_model.h"
#include "update/updates_model.h"

class QTimer;

namespace tambri {

enum class Appearance { system = 0, light = 1, dark = 2 };

// Raised by the core's event thread, lowered by the main thread as a change-driven refresh starts:
// any number of changes between two refreshes start one piece of main-thread work.
struct ChangeFlag {
    std::mutex lock;  // guards up
    bool up = false;
};

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int mode READ modeValue WRITE setModeValue NOTIFY modeChanged)
    Q_PROPERTY(bool settingsOpen READ settingsOpen NOTIFY settingsOpenChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen WRITE setPanelOpen NOTIFY panelOpenChanged)
    Q_PROPERTY(QString photoOpen READ photoOpenText NOTIFY photoOpenChanged)
    // The paired account's address (null when the library is not paired) and the photo whose
    // holders are being asked ("" for none).
    Q_PROPERTY(QVariant account READ accountValue NOTIFY accountChanged)
    Q_PROPERTY(QString checkingHolders READ checkingHoldersText NOTIFY checkingHoldersChanged)
    Q_PROPERTY(int appearance READ appearanceValue WRITE setAppearanceValue NOTIFY appearanceChanged)
    Q_PROPERTY(int capturesKept READ capturesKept WRITE setCapturesKept NOTIFY capturesKeptChanged)
    Q_PROPERTY(int reachHours READ reachHours WRITE setReachHours NOTIFY reachHoursChanged)
    Q_PROPERTY(int patienceSeconds READ patienceSeconds WRITE setPatienceSeconds NOTIFY patienceSecondsChanged)
    Q_PROPERTY(bool warnUnplugged READ warnUnplugged WRITE setWarnUnplugged NOTIFY warnUnpluggedChanged)
    Q_PROPERTY(bool importScanOnAttach READ importScanOnAttach WRITE setImportScanOnAttach
                   NOTIFY importScanOnAttachChanged)
    Q_PROPERTY(int transferHistoryDays READ transferHistoryDays NOTIFY transferHistoryDaysChanged)
    Q_PROPERTY(QString startupError READ startupErrorText NOTIFY startupErrorChanged)
    Q_PROPERTY(bool canStartAgain READ canStartAgain NOTIFY startupErrorChanged)
    // Whether the settings can be opened: not while a start-up error takes the detail area, their
    // page's place.
    Q_PROPERTY(bool settingsReachable READ settingsReachable NOTIFY startupErrorChanged)
    // Whether the core is open on the library: the actions that need it are off while it is not.
    Q_PROPERTY(bool libraryOpen READ libraryOpen NOTIFY libraryOpenChanged)
    // The names of the folders added while the library was not open, read once it opens.
    Q_PROPERTY(QStringList foldersWaiting READ foldersWaitingNames NOTIFY foldersWaitingChanged)
    // What became of the photos later starts handed over while the library was not open, as the
    // window says it under the start-up error; "" for none since it last opened.
    Q_PROPERTY(QString photosNotTaken READ photosNotTakenText NOTIFY photosNotTakenChanged)
    Q_PROPERTY(QVariant confirmingDelete READ confirmingDeleteValue NOTIFY confirmingDeleteChanged)
    Q_PROPERTY(QString confirmingRemove READ confirmingRemoveValue NOTIFY confirmingRemoveChanged)
    Q_PROPERTY(QVariant confirmingFreeSpace READ confirmingFreeSpaceValue NOTIFY confirmingFreeSpaceChanged)
    // What keeps a photo's files on this computer from going now, in the words of the delete
    // question and of freeing space: "" while nothing does, as the core last said the folders.
    Q_PROPERTY(QString deleteKeptOut READ deleteKeptOutText NOTIFY keptOutChanged)
    Q_PROPERTY(QString freeKeptOut READ freeKeptOutText NOTIFY keptOutChanged)
    Q_PROPERTY(bool confirmingSignOut READ confirmingSignOut WRITE setConfirmingSignOut NOTIFY confirmingSignOutChanged)
    Q_PROPERTY(bool confirmingResync READ confirmingResync WRITE setConfirmingResync NOTIFY confirmingResyncChanged)
    Q_PROPERTY(QVariant notice READ noticeValue NOTIFY noticeChanged)
    // The question before quitting while photos wait on a camera: {waiting, title, text}; null when
    // it is not put.
    Q_PROPERTY(QVariant confirmingQuit READ confirmingQuitValue NOTIFY confirmingQuitChanged)
    Q_PROPERTY(int refreshes READ refreshes NOTIFY refreshed)
    Q_PROPERTY(bool virtualCamera READ virtualCamera NOTIFY refreshed)
    Q_PROPERTY(tambri::LiveModel* live READ livePointer CONSTANT)
    Q_PROPERTY(tambri::SettingsModel* settings READ settingsPointer CONSTANT)
    Q_PROPERTY(tambri::UpdatesModel* updates READ updatesPointer CONSTANT)
    Q_PROPERTY(tambri::PhotosModel* photos READ photosPointer CONSTANT)
    Q_PROPERTY(tambri::TransfersModel* transfers READ transfersPointer CONSTANT)
    Q_PROPERTY(tambri::HistogramModel* histograms READ histogramsPointer CONSTANT)
    Q_PROPERTY(tambri::PhotoPageModel* photoPage READ photoPagePointer CONSTANT)
    Q_PROPERTY(tambri::PairModel* pair READ pairPointer CONSTANT)
    Q_PROPERTY(tambri::CameraModel* camera READ cameraPointer CONSTANT)
    Q_PROPERTY(tambri::ImportModel* imports READ importsPointer CONSTANT)

public:
    // The exchange with the account server pairs and revokes (none: pairing fails with a
    // sentence); the scheduler is the application's Qt event loop unless a test hands its own.
    AppModel(Session::Places places, Defaults& defaults, CredentialStore& credentials,
             std::shared_ptr<PairingExchange> exchange = nullptr, Scheduler* scheduler = nullptr,
             QObject* parent = nullptr);
    ~AppModel() override;

    // A ranged setting: the default when the key is absent, else its integer clamped into the range.
    static int64_t stored(const Defaults& defaults, const std::string& key, int64_t lowest, int64_t highest,
                          int64_t fallback);

    Mode mode() const { return m_mode; }
    // Shows the page; the change handler runs even when it is the page shown already.
    void setMode(Mode mode);
    // The next change of page is not remembered as the user's choice (start-up's).
    void forceNextMode() { m_modeForced = true; }
    bool modeForced() const { return m_modeForced; }

    bool settingsOpen() const { return m_settingsOpen; }
    // Opens the settings; nothing while they are not reachable. A start-up error closes them.
    Q_INVOKABLE void showSettings();
    bool settingsReachable() const { return m_startupError.empty(); }
    Q_INVOKABLE void closeSettings();
    // The side panel column shows.
    bool panelOpen() const { return m_panelOpen; }
    void setPanelOpen(bool open);
    const std::optional<std::string>& photoOpen() const { return m_photoOpen; }

    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    int capturesKept() const { return m_capturesKept; }
    void setCapturesKept(int count);
    int reachHours() const { return m_reachHours; }
    void setReachHours(int hours);
    int patienceSeconds() const { return m_patienceSeconds; }
    void setPatienceSeconds(int seconds);
    SessionStart sessionAtStart() const { return m_sessionAtStart; }
    void setSessionAtStart(SessionStart start);
    bool warnUnplugged() const { return m_warnUnplugged; }
    void setWarnUnplugged(bool warn);
    bool importScanOnAttach() const { return m_importScanOnAttach; }
    void setImportScanOnAttach(bool scan);

    int transferHistoryDays() const { return m_transferHistoryDays; }
    // Shows the days at once; the core is told apart (the settings page does both).
    void setTransferHistoryDays(int days);
    // Reads the days finished transfers stay listed, when the library is open to read.
    void rereadTransferHistory();

    const std::string& startupError() const { return m_startupError; }
    int64_t startedAt() const { return m_startedAt; }

    Session& session() { return m_session; }
    ReadModel& read() { return m_read; }

    // Opens the core (with the virtual camera, and photo files to feed it) and the library reader,
    // and reads the page on screen; a failure is published in startupError.
    void start(bool virtualCamera, const std::vector<std::string>& photos);
    // After a start whose core did not open (another program had the library, say): opens it
    // again, and on success goes on as that start would have; nothing while the core is open or
    // before start. The window's "Try again", and a later start of the program, ask for it.
    Q_INVOKABLE void startAgain();
    // Whether startAgain would try: the start ran and its core is not open.
    bool canStartAgain() const { return m_startRan && !m_session.isOpen(); }
    bool libraryOpen() const { return m_libraryOpen; }
    // Re-reads what the page on screen shows; nothing while the library is not open to read.
    void refresh(bool changed);
    // The core's change callback: any thread.
    void coreChanged();
    // Counts the refreshes: a picture whose file was missing looks again at each.
    int refreshes() const { return m_refreshes; }

    // --- The page of one photo ---

    enum class Shown { shown, gone, failed };
    // Loads the photo into the photo page: gone when the library no longer holds it, failed when it
    // could not be read (a busy moment), in which case the page keeps what it showed.
    Shown showPhoto(const std::string& uuid);
    // Opens the page on the photo with the photos the arrow keys walk through, when it exists.
    void openPhoto(const std::string& uuid, std::vector<std::string> walk);
    // The same, for the views.
    Q_INVOKABLE void openPhotoFrom(const QString& uuid, const QStringList& walk);
    // Moves along the walk, past photos that left the library, stopping at either end.
    Q_INVOKABLE void stepPhoto(int step);
    // Closes the page, selecting and revealing the photo in the list below.
    Q_INVOKABLE void closePhoto();
    // Asks the account's other devices for the open photo's viewing copy.
    Q_INVOKABLE void askPhotoDisplay();
    // For the photo page's views: the open photo loaded again, the seconds since its viewing copy
    // was asked for (-1: no ask on record) and the seconds an ask waits.
    Q_INVOKABLE void showOpenPhoto() {
        if (m_photoOpen)
            showPhoto(*m_photoOpen);
    }
    Q_INVOKABLE double displayWait(const QString& uuid) const {
        return m_asks->wait(uuid.toStdString(), m_scheduler.now()).value_or(-1);
    }
    Q_INVOKABLE double displayPatience() const { return m_asks->patience; }
    Q_INVOKABLE void askFreeSpaceOf(const QString& uuid) { askFreeSpace(uuid.toStdString()); }
    Q_INVOKABLE void confirmRemove(const QString& uuid) { setConfirmingRemove(uuid.toStdString()); }

    // Frees the photo's space after asking who else holds it: a holder check when paired, polled
    // every 0.2 s, then the question (confirmingFreeSpace).
    void askFreeSpace(const std::string& uuid);
    // Who else holds the photo's files, from the library's holders and the files on disk.
    HolderAnswer holderAnswer(const std::string& uuid);
    const std::optional<std::string>& checkingHolders() const { return m_checkingHolders; }
    const std::optional<FreeSpaceAsk>& confirmingFreeSpace() const { return m_confirmingFreeSpace; }
    // What keeps a photo's files on this computer from going now (`deleting`: as the delete question
    // says it, else freeing space); "" while nothing does.
    std::string filesKeptOut(bool deleting) const;
    void setConfirmingFreeSpace(std::optional<FreeSpaceAsk> ask);

    // --- Confirmations: set by the pages that ask, carried out by the confirming button ---

    const std::optional<std::vector<std::string>>& confirmingDelete() const { return m_confirmingDelete; }
    void setConfirmingDelete(std::optional<std::vector<std::string>> uuids);
    const std::optional<std::string>& confirmingRemove() const { return m_confirmingRemove; }
    void setConfirmingRemove(std::optional<std::string> uuid);
    bool confirmingSignOut() const { return m_confirmingSignOut; }
    void setConfirmingSignOut(bool confirming);
    bool confirmingResync() const { return m_confirmingResync; }
    void setConfirmingResync(bool confirming);
    // The confirming buttons: each sends what was pending and clears it.
    // Asks the main window to confirm deleting these photos with their files.
    Q_INVOKABLE void confirmDelete(const QStringList& uuids) {
        std::vector<std::string> list;
        for (const QString& uuid : uuids)
            list.push_back(uuid.toStdString());
        setConfirmingDelete(std::move(list));
    }
    Q_INVOKABLE void deleteConfirmed();
    Q_INVOKABLE void removeConfirmed();
    Q_INVOKABLE void freeSpaceConfirmed();
    Q_INVOKABLE void signOutConfirmed();
    Q_INVOKABLE void resyncConfirmed();
    // A dialog closed: its pending value goes ("delete", "remove", "freeSpace", "signOut", "resync",
    // "quit").
    Q_INVOKABLE void endConfirming(const QString& which);

    // --- Quitting ---

    // The user asks to quit: by the menu's item or Ctrl+Q, or (closing) by closing the main window,
    // which ends the program by itself when no other window is open. True when the program may go
    // now: nothing waits on a camera, or the program is quitting already; the item and the key then
    // quit, a close is let through. False while photos wait on a camera: the question is put
    // (confirmingQuit) and the main window comes forward.
    Q_INVOKABLE bool requestQuit(bool closing = false);
    // The question's "Quit Anyway": it goes, and the program quits.
    Q_INVOKABLE void quitConfirmed();
    // The photo folder as the question names it, its waiting count above 0; none when not put.
    const std::optional<PhotoFolderState>& confirmingQuit() const { return m_confirmingQuit; }
    // Ends the program through the application's event loop; tests set their own.
    std::function<void()> quit;
    // Watches the application for its quit, whoever asked for it (this model, the update installer,
    // a signal): from then on every close is let through without a question, should the quit close
    // the windows (a QGuiApplication's does; a QApplication's, the program's, leaves its Qt Quick
    // windows be).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The program is ending: its quit was seen, or the shell began it (the last window closed).
    // From then on nothing is asked and quittingBegan has been told, once.
    bool quitting() const { return m_quitting; }
    void beginQuitting();

    // --- The attached camera and the session question ---

    struct SessionAnswer {
        enum class Kind { newSession, continueSession, noSession };
        Kind kind = Kind::noSession;
        std::string text;  // the new session's name, or the session to continue
    };
    // Carries out the answer to the session question.
    void answerSessionAsk(const SessionAnswer& answer);
    // Opens the session the camera page drafted; nothing, the draft kept, while the library is not open.
    Q_INVOKABLE void startDraftedSession();
    // A refresh after a user's action that should show at once.
    Q_INVOKABLE void refreshNow() { refresh(false); }
    // The shutter bar's two actions on the attached camera, shown as under way at once; nothing
    // without an attached camera.
    Q_INVOKABLE void focusCamera() { shutter(CameraDoing::focusing); }
    Q_INVOKABLE void capture() { shutter(CameraDoing::takingPhoto); }
    // Asks the attached camera to keep its photos here as the value says; nothing without one.
    Q_INVOKABLE void sendStorage(const QString& value);
    // Chooses the import source and shows the Import page.
    Q_INVOKABLE void openImport(const QString& source);
    // Lets the user pick photos for the virtual camera in the file panel the shell shows.
    Q_INVOKABLE void addPhotos() { emit photoFilesWanted(); }
    Q_INVOKABLE void addPhotoFiles(const QList<QUrl>& files);
    // Where the file panel starts and the files it offers, as it takes them.
    Q_INVOKABLE QUrl photoPanelFolder() const;
    // The one filter of the photo panel: its words, then its patterns in parentheses.
    static QStringList photoPanelFilters();
    const std::optional<Notice>& notice() const { return m_notice; }
    // Shows the notice; none shows the report of the photo folder or of lost photos if one is due.
    void setNotice(std::optional<Notice> notice);
    // The session question's answers and the sheets' dismissal, for the views.
    Q_INVOKABLE void answerNewSession(const QString& name) { answerSessionAsk({SessionAnswer::Kind::newSession, name.toStdString()}); }
    Q_INVOKABLE void answerContinueSession(const QString& uuid) {
        answerSessionAsk({SessionAnswer::Kind::continueSession, uuid.toStdString()});
    }
    Q_INVOKABLE void answerNoSession() { answerSessionAsk({SessionAnswer::Kind::noSession, {}}); }
    // Ends the notice; a folder report or the photos lost that it showed are not shown again.
    Q_INVOKABLE void dismissNotice();
    // Follows a change of one request the user sent (a rating, a cull mark, a tag, a session, a
    // removal, an original asked for, a resync) until the core answers: one it refuses, or that was
    // not sent (request 0), is told on the notice with why. A change of several requests, or one of
    // many sent at once, goes through followSteps, which sends each request when its turn comes.
    void followChange(uint64_t request, RefusedChange::What what);
    // One step of a change made of several requests: sends its request and answers its id (0: not
    // sent).
    using ChangeStep = std::function<uint64_t()>;
    // Sends the first step and each next one only once the core said the one before it was done;
    // a step refused, not sent or whose answer was lost ends the change there, the refusal told as
    // followChange tells it.
    void followSteps(std::vector<ChangeStep> steps, RefusedChange::What what);
    const std::set<std::string>& importRead() const { return m_importRead; }
    CameraModel& camera() { return *m_camera; }

    // --- The import page: cards, folders, sources, objects and thumbnails ---

    // Where the cards and the folder panel come from; set before start (none: no cards, no panel).
    void setVolumeSource(std::unique_ptr<VolumeSource> source) { m_volumes = std::move(source); }
    void setFolderChooser(std::unique_ptr<FolderChooser> chooser) { m_folderChooser = std::move(chooser); }
    // Whether stored thumbnail bytes make a picture; the shell decodes them, the default only knows
    // JPEG and PNG by their first bytes.
    std::function<bool(const QByteArray&)> makesPicture;
    // Runs the import side's named queries (the thumbnail's aside); the read model once started.
    QueryFunction importQuery;
    // Starts hearing the volumes and looks for cards once; called by start.
    void watchCards();
    // Lists the cards on the watcher's thread; cardsFound takes them on the main thread.
    void lookForCards();
    void cardsFound(const std::vector<MountedCard>& cards);
    // Looks at the import page now, or once the wait after the last look is over (changed: the
    // library changed); at most one deferred look waits.
    void refreshImport(const std::optional<CameraRow>& attached, bool changed);
    // Builds the source list, reads sources once, loads or patches the chosen source's objects, asks
    // for the missing thumbnails on screen and steps the run.
    void lookAtImport(const std::optional<CameraRow>& attached);
    // Shows the object's stored thumbnail, or asks the core for it once per key and reading; the
    // asks of one main-thread pass go out in one request.
    void lookForThumbnail(const std::string& key);
    Q_INVOKABLE void lookForThumbnail(const QString& key) { lookForThumbnail(key.toStdString()); }
    void requestImportThumbnails();
    // Lets the user pick a folder, then reads it and chooses it.
    Q_INVOKABLE void addImportFolder();
    // Takes the chosen folder off the list at once; nothing when the chosen source is no folder.
    Q_INVOKABLE void forgetImportFolder();
    // Stops the chosen source's reading where it is (a camera's only while one is attached);
    // nothing without a chosen source. Nothing is awaited: the page follows the source's state.
    Q_INVOKABLE void stopReading();
    // Reads the chosen source again (a camera's only while one is attached); nothing without one.
    Q_INVOKABLE void readAgain();
    const std::vector<MountedCard>& cardsMounted() const { return m_cardsMounted; }
    const std::vector<std::string>& foldersAdded() const { return m_foldersAdded; }
    // The folders added that the library has not taken yet, kept across runs; each is read once
    // the library opens.
    const std::vector<std::string>& foldersWaiting() const { return m_foldersWaiting; }
    const std::set<std::string>& foldersForgotten() const { return m_foldersForgotten; }

    // --- Import questions and runs ---

    // Puts the import question for these keys (none: every new object) of the chosen source;
    // nothing while a run is active, another notice is up, or when the import would bring nothing.
    void askImport(const std::vector<std::string>& keys);
    Q_INVOKABLE void askImportOf(const QStringList& keys);
    // Closes the question and, for a session answer (none only closes), starts the run: restore is
    // kept as the next question's default when deleted photos were offered; reference keeps a
    // folder's files where they are.
    void answerImportAsk(ImportAsk ask, const std::optional<SessionAnswer>& answer, bool reference,
                         bool restore);
    // The sheet's three ways, answering the question on show.
    Q_INVOKABLE void importIntoNewSession(const QString& name, bool reference, bool restore);
    Q_INVOKABLE void importIntoSession(const QString& uuid, bool reference, bool restore);
    Q_INVOKABLE void importWithoutSession(bool reference, bool restore);
    // The stored answer to "bring back deleted photos", the sheet's starting value.
    Q_INVOKABLE bool importRestoreDeleted() const;
    // Sends the plan's import into the session ("" for none); a request the core refuses, or a
    // camera that is gone, ends the plan at once.
    void sendImport(const std::string& sessionUuid);
    // Moves the active plan on from the source's row and objects (none: read here).
    void stepImport(const std::vector<ImportSourceRow>* sources, const std::vector<ImportObject>* objects);
    // Once a run into a session it opened is over: when nothing of it reached the library and the
    // session is still the current one, holding no photo and no tag, the session is taken back (the
    // one before made current again, the new one deleted). Asked once a run.
    void takeBackEmptySession(ImportPlan& plan);
    // Stops the run; what was imported stays.
    Q_INVOKABLE void stopImport();

    // --- Pairing, signing out, the photo folder and added photos ---

    // A pairing attempt that runs, or the sentence saying why the last one failed.
    struct PairingState {
        enum class Kind { failed, working };
        Kind kind = Kind::working;
        std::string sentence;
        static PairingState working() { return {Kind::working, {}}; }
        static PairingState failed(std::string sentence) { return {Kind::failed, std::move(sentence)}; }
        bool operator==(const PairingState&) const = default;
    };
    const std::optional<PairingState>& pairing() const { return m_pairing; }
    // Claims the code, then stores the credentials, moves the library into the account's folder and
    // reopens the core and the reader on it; returns at once, the outcome lands in pairing.
    void pair(const Pairing::Code& code);
    // Forgets the open library's credentials, reopens the core without them and revokes the old
    // device in the background.
    void signOut();
    // Whether the library's credentials could be read at the last opening of the core: while the
    // keyring is locked or not answering the slot stays paired, only not signed in.
    KeyringState keyring() const { return m_keyring; }
    // The window was activated: a keyring that could not be read is read again, and once it gives
    // the credentials (or is open and holds none) the core is reopened with what it gives.
    void readKeyringAgain();
    // Shows the level at once and asks the core to keep it as this device's sync level.
    void chooseSyncLevel(SyncLevel level);
    // Moves the photos of later captures to the folder chosen in the folder panel.
    void choosePhotoFolder(const std::filesystem::path& folder);
    // Shows the photo folder panel ("Choose", starting in the photo folder) and moves later
    // captures to the folder chosen; a cancelled panel changes nothing.
    Q_INVOKABLE void choosePhotoFolder();
    void setPhotoFolderChooser(std::unique_ptr<FolderChooser> chooser) { m_photoFolderChooser = std::move(chooser); }
    // Queues the files chosen in the file panel for the attached camera, which takes them at once
    // or once one attaches.
    void addPhotos(const std::vector<std::string>& files);
    // A later start handed these photos over while the library is not open: that start is told so
    // and ends failed, so they are not taken (they would arrive twice once it is started again);
    // the window says which until the library opens.
    void refuseHandedPhotos(const std::vector<std::string>& files);
    const std::vector<std::string>& photosNotTaken() const { return m_photosNotTaken; }
    // The panels' settings: the folder panel starts in the photo folder, the file panel in the
    // user's Pictures folder (none when the desktop names none) and offers these extensions.
    const std::string& photoFolder() const { return m_session.photoDir(); }
    static std::optional<std::string> picturesFolder();
    static std::vector<std::string> photoExtensions();
    // The file panel's patterns of those extensions, each matching any case.
    static QStringList photoPanelPatterns();
    HistogramModel& histograms() { return *m_histograms; }
    PairModel& pairPage() { return *m_pair; }
    ImportModel& imports() { return *m_imports; }

    // A plain key the window let through: the platform code (53 Escape, 36 Return, 76 keypad
    // Enter, 123-126 arrows) and its characters; true when handled.
    bool key(uint16_t code, const std::string& characters);

    SyncLevel syncLevel() const { return m_syncLevel; }
    SyncState syncState() const { return m_syncState; }
    const std::optional<std::string>& account() const { return m_account; }
    const std::string& serverLetter() const { return m_serverLetter; }
    DisplayAsks& asks() { return *m_asks; }
    LiveModel& live() { return *m_live; }
    SettingsModel& settings() { return *m_settings; }
    PhotosModel& photos() { return *m_photos; }
    PhotoPageModel& photoPage() { return *m_photoPage; }
    TransfersModel& transfers() { return *m_transfers; }
    UpdatesModel& updates() { return *m_updates; }
    const std::vector<std::string>& pendingPhotos() const { return m_pendingPhotos; }

signals:
    void modeChanged();
    void settingsOpenChanged();
    void panelOpenChanged();
    void photoOpenChanged();
    void appearanceChanged();
    void capturesKeptChanged();
    void reachHoursChanged();
    void patienceSecondsChanged();
    void warnUnpluggedChanged();
    void importScanOnAttachChanged();
    void transferHistoryDaysChanged();
    void startupErrorChanged();
    void libraryOpenChanged();
    void foldersWaitingChanged();
    void photosNotTakenChanged();
    void sessionAtStartChanged();
    // The shell sets the appearance (Qt Core cannot) and brings the main window forward.
    void applyAppearance(int appearance);
    void photoFilesWanted();
    void bringWindowForward();
    // A change-driven refresh starts (the throttle let it through), and ends having taken seconds.
    void lookStarted();
    void lookEnded(double seconds);
    void checkingHoldersChanged();
    void noticeChanged();
    void confirmingQuitChanged();
    // The program is ending, whoever asked: the shell lets its windows go at once.
    void quittingBegan();
    void refreshed();
    void confirmingFreeSpaceChanged();
    void keptOutChanged();
    void confirmingDeleteChanged();
    void confirmingRemoveChanged();
    void confirmingSignOutChanged();
    void confirmingResyncChanged();
    void syncLevelChanged();
    void syncStateChanged();
    void accountChanged();
    void serverLetterChanged();
    void pairingChanged();
    void keyringChanged();
    // The photo folder changed; it is the session's and not published.
    void photoFolderChanged();

private:
    int modeValue() const { return rawValue(m_mode); }
    void setModeValue(int raw) { setMode(modeFromRaw(raw).value_or(Mode::live)); }
    QString photoOpenText() const { return QString::fromStdString(m_photoOpen.value_or("")); }
    QVariant accountValue() const { return m_account ? QVariant(QString::fromStdString(*m_account)) : QVariant(); }
    QString checkingHoldersText() const { return QString::fromStdString(m_checkingHolders.value_or("")); }
    int appearanceValue() const { return static_cast<int>(m_appearance); }
    void setAppearanceValue(int raw) { setAppearance(raw == 1 ? Appearance::light : raw == 2 ? Appearance::dark : Appearance::system); }
    QString startupErrorText() const { return QString::fromStdString(m_startupError); }
    QStringList foldersWaitingNames() const;
    QString photosNotTakenText() const;
    // Reads the folders that wait for the library now that it is open, once each.
    void readWaitingFolders();
    void keepFoldersWaiting(std::vector<std::string> folders);
    static std::vector<std::string> storedFoldersWaiting(const Defaults& defaults);
    QVariant confirmingDeleteValue() const;
    QString confirmingRemoveValue() const { return QString::fromStdString(m_confirmingRemove.value_or("")); }
    QVariant confirmingFreeSpaceValue() const;
    QString deleteKeptOutText() const { return QString::fromStdString(filesKeptOut(true)); }
    QString freeKeptOutText() const { return QString::fromStdString(filesKeptOut(false)); }
    QVariant noticeValue() const;
    QVariant confirmingQuitValue() const;
    LiveModel* livePointer() const { return m_live; }
    SettingsModel* settingsPointer() const { return m_settings; }
    UpdatesModel* updatesPointer() const { return m_updates; }
    PhotosModel* photosPointer() const { return m_photos; }
    TransfersModel* transfersPointer() const { return m_transfers; }
    HistogramModel* histogramsPointer() const { return m_histograms; }
    PhotoPageModel* photoPagePointer() const { return m_photoPage; }
    PairModel* pairPointer() const { return m_pair; }
    CameraModel* cameraPointer() const { return m_camera; }
    ImportModel* importsPointer() const { return m_imports; }

    bool openRead();
    // The part of start that opens the core and the library reader and begins following them.
    void openLibrary(bool virtualCamera);
    void libraryChanged();
    void sendPendingPhotos();
    void refreshLive();
    void leavePhoto();
    void askOnDwell(const PhotoDetail& detail);
    // A preview card showing a photo counts as a page showing it: once the card has rested on a
    // photo for the dwell, a viewing copy is made from its original here, so its histogram follows.
    void deriveOnDwell(PreviewFocus& focus);
    // Asks for the viewing copy of a photo whose original is here and whose copy is not.
    bool deriveHere(const PhotoDetail& detail);
    struct CameraRead {
        bool failed = false;
        std::optional<CameraRow> row;
    };
    CameraRead attachedCameraRow();
    // Shows what the core said of the photo folder, of the data folder and of lost photos: the
    // Camera page's line and, over an unplugged report or no notice, the notice.
    void followFolders();
    // The notice of photos lost, of a change refused, of the data folder or of the photo folder that
    // is due now; none when none is.
    std::optional<Notice> folderNotice() const;
    // Takes the answers to the changes followed: the newest refused one is kept to be told.
    void followChanges();
    // Keeps the quit question's count with the folder the core reports: once nothing waits the
    // question goes and the program quits, unless photos were lost meanwhile (their notice stays).
    void followQuitQuestion(const std::optional<PhotoFolderState>& folder, bool lost);
    void setConfirmingQuit(std::optional<PhotoFolderState> folder);
    void watchCamera(const std::optional<CameraRow>& row);
    bool askForSession(const std::string& camera);
    // Loads the current session, the sessions and the tags to offer; false at a busy moment.
    bool refreshSessionCard();
    void shutter(CameraDoing doing);
    std::optional<std::vector<Row>> runImportQuery(const std::string& name, const std::vector<std::string>& arguments);
    // Asks the core to list a card or folder, and follows how that listing ends.
    void listFiles(const std::string& source, bool card);
    // A card's or folder's entry with its figures from the library's row (none yet: empty and 0),
    // unless its newest listing failed or was stopped before the row was that listing's own: then
    // not listed, with why when a folder kept it from being done.
    ImportSource fileSourceEntry(std::string id, ImportSource::Kind kind, std::string name,
                                 const ImportSourceRow* row) const;
    // Why a listing or an import was not done, naming the data or photo folder as such; "" when no
    // folder kept it from being done. In the past (`past`) once its cause no longer stands.
    std::string keptOut(const ListingEnd& end, bool past = false) const;
    // The folder the library file lies in.
    std::string dataFolderPath() const;
    // The data folder or the photo folder when the path is one of them, else none.
    FailedFolder folderAt(const std::string& path) const;
    // The core's last word of the data or photo folder: none when it said nothing yet or for none.
    std::optional<PhotoFolderState::Problem> folderNow(FailedFolder folder) const;
    // What stopped the run short, as it stands and as told once its folder takes files again.
    void keepWhy(ImportPlan& plan, const std::optional<ListingEnd>& end) const;
    // Reads an object list with the import side's queries; none when it failed.
    std::optional<std::vector<ImportObject>> importObjects(const std::string& name,
                                                           const std::vector<std::string>& arguments);
    // Counts the plan from what the library holds of its source now; false, counting nothing,
    // while the objects cannot be read.
    bool countImportPlan(ImportPlan& plan);
    // Ends the run with its figures counted then; false, the run going on (a step ends it), while
    // the library cannot be read.
    bool endImportPlan(ImportPlan& plan);
    // Counts a stopped run once more once the core has let go of its request.
    void settleImportPlan(ImportPlan& plan);
    // Waits for the session request (open a session, make one current) before sending the import.
    void awaitSessionThenImport(ImportPlan& plan, uint64_t request);
    void answerFromNotice(const std::optional<SessionAnswer>& answer, bool reference, bool restore);
    bool virtualCamera() const { return m_session.virtualCamera(); }
    void refreshCamera(const std::string& here);
    void pollHolders(const std::string& uuid, const std::string& oldStamp, Scheduler::Clock::time_point start);
    void setCheckingHolders(std::optional<std::string> uuid);
    void refreshTransfers();
    void refreshPair(const std::string& camera);
    void claim(const Pairing::Code& code);
    void takeClaim(const Pairing::Code& code, const Pairing::Claimed& claimed);
    // Publishes what the session opened with: the account, the server letter and the keyring's
    // state (logged once as it stops being readable).
    void takeSession();
    // Closes and opens the core again, then takes the session.
    void reopened();
    // The API address of the session's server, or of the slot's when the session has none.
    std::string apiUrlOf(const Library& library) const;
    // Revokes the device off the main thread; `then`, if any, runs on the main thread after it.
    void revokeInBackground(const Pairing::Stored& stored, const std::string& apiUrl,
                            std::function<void()> then = {});

    // Where answers from other threads are posted: emptied as the model goes, so none arrives late.
    struct Mailbox {
        std::mutex lock;
        AppModel* model = nullptr;
    };

    Defaults& m_defaults;
    CredentialStore& m_credentials;
    std::shared_ptr<PairingExchange> m_exchange;
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    std::vector<std::thread> m_revocations;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler& m_scheduler;
    Session m_session;
    ReadModel m_read;
    std::shared_ptr<ChangeFlag> m_changed = std::make_shared<ChangeFlag>();
    DisplayAsks* m_asks;
    LiveModel* m_live;
    PhotosModel* m_photos;
    TransfersModel* m_transfers;
    HistogramModel* m_histograms;
    PhotoPageModel* m_photoPage;
    PairModel* m_pair;
    CameraModel* m_camera;
    ImportModel* m_imports;
    SettingsModel* m_settings;
    UpdatesModel* m_updates;
    QTimer* m_pump;
    Scheduler::Clock::time_point m_lastLook{};
    double m_lookCost = 0;
    bool m_lookWaiting = false;
    std::vector<std::string> m_pendingPhotos;
    SyncLevel m_syncLevel = SyncLevel::thumbnails;
    SyncState m_syncState = SyncState::off;
    std::optional<std::string> m_account;
    std::string m_serverLetter;
    std::optional<PairingState> m_pairing;
    KeyringState m_keyring = KeyringState::open;

    Mode m_mode = Mode::live;
    bool m_modeForced = false;
    std::optional<std::string> m_photoOpen;
    std::optional<std::string> m_checkingHolders;
    std::optional<FreeSpaceAsk> m_confirmingFreeSpace;
    std::optional<std::vector<std::string>> m_confirmingDelete;
    std::optional<std::string> m_confirmingRemove;
    bool m_confirmingSignOut = false;
    bool m_confirmingResync = false;
    std::optional<Notice> m_notice;
    std::optional<PhotoFolderState> m_confirmingQuit;
    bool m_lostWhileAsking = false;  // photos were lost while the quit question was put
    bool m_quitting = false;         // the application's quit is under way
    Session::LostFrames m_lostFrames;                 // lost and not yet dismissed
    std::optional<PhotoFolderState> m_folderDismissed;  // the report whose notice was dismissed
    std::optional<DataFolderState> m_dataFolder;        // as the core last said
    std::optional<DataFolderState> m_dataFolderDismissed;  // the report whose notice was dismissed
    struct FollowedChange {
        RefusedChange::What what = RefusedChange::What::rating;
        std::vector<ChangeStep> next;  // sent in order once this one is done
    };
    std::map<uint64_t, FollowedChange> m_changesFollowed;  // by request, until answered
    // Changes not yet begun: the session keeps only so many answers unread, so only so many are
    // followed at once (deleting a hundred photos sends them a few at a time).
    std::deque<FollowedChange> m_changesQueued;
    std::optional<RefusedChange> m_refused;                    // the newest refused, not yet dismissed
    std::string m_attachedUuid;
    std::string m_attachedName;
    std::set<std::string> m_importRead;
    std::unique_ptr<VolumeSource> m_volumes;
    std::unique_ptr<CardWatcher> m_cardWatch;
    std::unique_ptr<FolderChooser> m_folderChooser;
    std::unique_ptr<FolderChooser> m_photoFolderChooser;
    std::vector<MountedCard> m_cardsMounted;
    std::vector<std::string> m_foldersAdded;
    std::set<std::string> m_foldersForgotten;
    std::string m_importScan;      // "id|scannedAt" of the chosen source at its last thumbnail reset
    std::string m_importListing;   // "id|scannedAt|state" at its last full load; "" for none
    int64_t m_importListedAt = 0;  // its listing number at the last load or patch
    std::set<std::string> m_importThumbsAsked;  // "scan key|object key"
    std::vector<std::string> m_importThumbsWanted;
    bool m_importThumbsQueued = false;
    std::optional<Scheduler::Clock::time_point> m_importLookedAt;  // none before the first look
    double m_importCost = 0;  // seconds the last look took
    bool m_importLookWaiting = false;
    std::set<std::string> m_camerasSeen;
    std::set<std::string> m_sessionAskedFor;
    bool m_doingTick = false;
    int m_refreshes = 0;
    std::optional<std::string> m_dwellingOn;
    bool m_settingsOpen = false;
    bool m_panelOpen = true;
    std::string m_startupError;
    bool m_startRan = false;
    bool m_libraryOpen = false;
    std::vector<std::string> m_foldersWaiting;
    std::vector<std::string> m_photosNotTaken;  // paths, in the order handed over
    int m_transferHistoryDays = 7;
    Appearance m_appearance = Appearance::system;
    int m_capturesKept = 100;
    int m_reachHours = 12;
    int m_patienceSeconds = 120;
    SessionStart m_sessionAtStart = SessionStart::prompt;
    bool m_warnUnplugged = true;
    bool m_importScanOnAttach = true;
    int64_t m_startedAt = 0;
};

}  // namespace tambri
