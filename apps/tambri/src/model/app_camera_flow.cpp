// The attached camera: its card read at once when the user wants that, a warning when it is
// unplugged, the session question and its answer, and the camera page filled from the library,
// refreshed once a second while the camera is busy. A read that fails changes no camera state.
#include <QPointer>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr auto kBusyTick = std::chrono::seconds(1);
// Where a camera_stage row carries the count that goes to setStage beside the frame.
constexpr size_t kInScopeColumn = 15;

// The make stands in only when the model is empty; with both empty the name is empty too.
std::string cameraName(const CameraRow& row) { return row.model.empty() ? row.make : row.model; }

}  // namespace

// Passing nothing ends the notice shown but need not leave the page without one: folderNotice() is
// asked for the next. Ending a session question while lost photos wait to be told puts the lost
// photos up at once. So a caller that dismisses a folder notice must first record that, as
// dismissNotice does, or the same notice comes straight back.
void AppModel::setNotice(std::optional<Notice> notice) {
    if (!notice)
        notice = folderNotice();  // a report that waited behind the notice that ends shows now
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

// Keeps a failed read apart from an absent camera. The flag is true only when the query failed; no
// attached camera, or none with a row in the library, gives an empty result. The caller needs the
// difference because watchCamera takes a missing row as the camera being gone.
AppModel::CameraRead AppModel::attachedCameraRow() {
    const std::optional<Session::AttachedCamera> attached = m_session.attachedCamera();
    if (!attached)
        return {};
    const std::optional<std::vector<Row>> rows = m_read.query("camera", {std::to_string(attached->rowid)});
    if (!rows)
        return {true, std::nullopt};
    if (rows->empty())
        return {};
    return {false, CameraRow::fromRow(rows->front())};
}

// Acts only when the uuid differs from the one kept, so repeated calls for the same camera do
// nothing. Going from A to none counts as unplugged; going from A straight to B does not, and is
// handled as an attach.
void AppModel::watchCamera(const std::optional<CameraRow>& row) {
    const std::string uuid = row ? row->uuid : std::string();
    if (uuid == m_attachedUuid)
        return;
    const bool unplugged = !m_attachedUuid.empty() && uuid.empty();
    // Taken before the members are overwritten: the warning below names the camera that left.
    const std::string oldName = m_attachedName;
    m_attachedUuid = uuid;
    m_attachedName = row ? cameraName(*row) : std::string();
    // A change of camera forgets the card reads noted before, whichever camera they were for;
    // sources of other kinds stay noted.
    std::erase_if(m_importRead, [](const std::string& source) { return source.rfind("camera:", 0) == 0; });
    if (!uuid.empty()) {
        const std::optional<Session::AttachedCamera> attached = m_session.attachedCamera();
        if (m_importScanOnAttach && attached) {
            m_importRead.insert("camera:" + uuid);
            tambriScanCard(attached->device);
        }
        if (m_notice && m_notice->kind == Notice::Kind::unplugged)
            setNotice(std::nullopt);
    }
    // The warning gives way to any notice already up, so an open question is not replaced by it.
    if (unplugged && m_warnUnplugged && !m_notice)
        setNotice(Notice::unplugged(oldName));
}

// Puts up the question which session the camera's photos go to. If either read fails it returns
// false and leaves the notice as it was, so the caller can try again.
bool AppModel::askForSession(const std::string& camera) {
    const std::optional<std::vector<Row>> current = m_read.query("session_current", {});
    const std::optional<std::vector<Row>> rows = m_read.query("library_sessions", {});
    if (!current || !rows)
        return false;
    const std::string currentUuid = !current->empty() && !current->front().empty() ? current->front()[0] : "";
    std::vector<SessionRow> sessions;
    for (const Row& row : *rows)
        sessions.push_back(SessionRow::fromRow(row));
    // The first session listed is offered unless the current one is in the list too: with A, B, C
    // listed and B current, B is offered; with none current, A. An empty list offers an empty
    // uuid.
    std::string offered = sessions.empty() ? std::string() : sessions.front().uuid;
    for (const SessionRow& session : sessions)
        if (session.uuid == currentUuid && !currentUuid.empty()) {
            offered = session.uuid;
            break;
        }
    setNotice(Notice::asking(SessionAsk{camera, sessions, offered}));
    return true;
}

// The question is taken down before the answer is sent, so a refusal can put up its own notice.
// The answer's text is a name for a new session and a uuid for one to continue.
void AppModel::answerSessionAsk(const SessionAnswer& answer) {
    setNotice(std::nullopt);
    switch (answer.kind) {
    case SessionAnswer::Kind::newSession:
        followChange(Commands::openSession(answer.text, {}), RefusedChange::What::opening);
        break;
    case SessionAnswer::Kind::continueSession:
        followChange(Commands::setCurrentSession(answer.text), RefusedChange::What::session);
        break;
    case SessionAnswer::Kind::noSession: {
        const std::optional<std::vector<Row>> current = m_read.query("session_current", {});
        if (current && !current->empty())
            followChange(Commands::setCurrentSession(""), RefusedChange::What::session);
        // Leaves without the switch to the camera page that the other two answers end in.
        return;
    }
    }
    setMode(Mode::camera);
}

void AppModel::startDraftedSession() {
    if (!m_session.isOpen())
        return;  // no core would take it: the draft stays, and its card says why Start is off
    followChange(Commands::openSession(m_camera->draftName(), {}), RefusedChange::What::opening);
    // Drafting ends without waiting for the core's answer; a refusal is told on the notice through
    // followChange.
    m_camera->setDrafting(false);
    refresh(false);
}

// Returns false, with the card untouched, when the current session or the session list cannot be
// read. The addable tags matter less: if only their read fails, the card is loaded with none to
// add.
bool AppModel::refreshSessionCard() {
    const std::optional<std::vector<Row>> currentRows = m_read.query("session_current", {});
    const std::optional<std::vector<Row>> sessionRows = m_read.query("library_sessions", {});
    if (!currentRows || !sessionRows)
        return false;
    const std::optional<SessionRow> current =
        currentRows->empty() ? std::nullopt : std::optional(SessionRow::fromRow(currentRows->front()));
    std::vector<AddableTag> addable;
    if (const std::optional<std::vector<Row>> tagRows =
            m_read.query("session_tags_addable", {current ? current->uuid : std::string()}))
        for (const Row& row : *tagRows)
            addable.push_back(AddableTag::fromRow(row));
    std::vector<SessionRow> sessions;
    for (const Row& row : *sessionRows)
        sessions.push_back(SessionRow::fromRow(row));
    m_camera->loadSession(current, sessions, addable);
    return true;
}

// Fills the page for the camera whose uuid is given, empty when none is attached. The session card
// and the bodies are loaded first, because the session and live state asked of m_camera afterwards
// steer the remaining reads.
void AppModel::refreshCamera(const std::string& here) {
    const std::optional<std::vector<Row>> bodyRows = m_read.query("camera_list", {});
    if (!bodyRows || !refreshSessionCard())
        return;  // a busy moment: the page keeps what it shows
    std::vector<CameraBody> bodies;
    for (const Row& row : *bodyRows)
        bodies.push_back(CameraBody::fromRow(row));
    m_camera->list(bodies, here, m_camerasSeen);
    const std::string currentUuid = m_camera->session() ? m_camera->session()->uuid : "";
    std::vector<CameraSetting> settings;
    std::optional<LiveFrame> stage;
    int64_t inScope = 0;
    const bool live = m_camera->live();
    if (live) {
        if (const std::optional<std::vector<DataRow>> blobs = m_read.queryData("camera_properties", {here}))
            for (const DataRow& row : *blobs)
                if (row.size() >= 2)
                    if (std::optional<CameraSetting> setting = CameraSetting::fromBlob(row[1]))
                        settings.push_back(std::move(*setting));
        const std::optional<std::vector<Row>> stageRows =
            m_read.query("camera_stage", {here, currentUuid, std::to_string(m_startedAt)});
        if (stageRows && !stageRows->empty()) {
            stage = LiveFrame::fromRow(stageRows->front());
            inScope = Columns(stageRows->front()).number(kInScopeColumn);
        }
    }
    // Stays 0 until the import source of this very camera is done, so a count from a card still
    // being read is not shown. For a camera "ab12" the source looked for is "camera:ab12".
    int64_t newOnCard = 0;
    if (!here.empty())
        if (const std::optional<std::vector<Row>> sources = m_read.query("import_sources", {}))
            for (const Row& row : *sources) {
                const ImportSourceRow source = ImportSourceRow::fromRow(row);
                if (source.source == "camera:" + here && source.state == "done") {
                    newOnCard = source.newPhotos;
                    break;
                }
            }
    m_camera->setSettings(std::move(settings));
    m_camera->setStage(stage, inScope);
    m_camera->setNewOnCard(newOnCard);
    // At most one of the two is set: connecting is asked only without a live camera, and what the
    // camera is doing only with one.
    const bool connecting = live ? false : m_session.anyConnecting();
    const std::optional<CameraDoing> doing = live ? m_session.cameraDoing(m_scheduler.now()) : std::nullopt;
    m_camera->follow(connecting, doing);
    m_live->askForDisplay(stage);
    // The flag allows one pending tick however often the page is refreshed meanwhile; without it
    // each refresh would start a chain of its own.
    if (m_camera->doing() && !m_doingTick) {
        m_doingTick = true;
        const QPointer<AppModel> self(this);
        m_scheduler.after(kBusyTick, this, [self] {
            if (!self)
                return;
            // Cleared before the refresh, so that the refresh can set the next tick if the camera
            // is still busy. Away from the camera page the chain ends here, and a later
            // refreshCamera starts it again.
            self->m_doingTick = false;
            if (self->m_mode == Mode::camera)
                self->refresh(false);
        });
    }
}

}  // namespace tambri

namespace tambri {

// Focusing asks for autofocus; any other value takes a photo. A request of 0 was not sent and is
// not tracked, since no answer would come to end it.
void AppModel::shutter(CameraDoing doing) {
    const std::optional<Session::AttachedCamera> camera = m_session.attachedCamera();
    if (!camera)
        return;
    const uint64_t request =
        doing == CameraDoing::focusing ? tambriAutofocus(camera->device) : tambriCapture(camera->device);
    if (request != 0)
        m_session.track(request, doing);
    refresh(false);  // "Focusing…" or "Taking a photo…" without waiting for the camera
}

void AppModel::sendStorage(const QString& value) {
    if (const std::optional<Session::AttachedCamera> camera = m_session.attachedCamera())
        Commands::setCameraProperty(camera->device, "storage-mode", value.toStdString());
}

void AppModel::openImport(const QString& source) {
    // Chosen before the page is refreshed or opened, so that it is drawn for this source.
    m_imports->choose(source.toStdString());
    if (m_mode == Mode::importing)
        refresh(false);
    else
        setMode(Mode::importing);
}

// Addresses that are not local files are dropped, and if none is left nothing is added.
void AppModel::addPhotoFiles(const QList<QUrl>& files) {
    std::vector<std::string> paths;
    for (const QUrl& file : files)
        if (file.isLocalFile())
            paths.push_back(file.toLocalFile().toStdString());
    if (!paths.empty())
        addPhotos(paths);
}

QUrl AppModel::photoPanelFolder() const {
    const std::optional<std::string> folder = picturesFolder();
    return folder ? QUrl::fromLocalFile(QString::fromStdString(*folder)) : QUrl();
}

QStringList AppModel::photoPanelPatterns() {
    // Cameras write upper-case names (IMG_0001.JPG): each letter of an extension matches either
    // case, as "*.[jJ][pP][gG]", which every file panel's patterns understand.
    QStringList patterns;
    for (const std::string& extension : photoExtensions()) {
        QString pattern = "*.";
        // Digits and other signs go in as they are: "cr3" becomes "*.[cC][rR]3".
        for (const QChar c : QString::fromStdString(extension))
            pattern += c.isLetter() ? QString("[%1%2]").arg(c.toLower()).arg(c.toUpper()) : QString(c);
        patterns << pattern;
    }
    return patterns;
}

QStringList AppModel::photoPanelFilters() {
    // The panels show the words and hide the patterns: "Photos (JPEG, CR3, …)".
    QStringList kinds;
    for (const std::string& extension : photoExtensions()) {
        QString kind = QString::fromStdString(extension).toUpper();
        // Two spellings of one format share a word, and the contains check lists it once: "jpg"
        // and "jpeg" both show as "JPEG". The patterns still hold both extensions, so files of
        // either spelling can be picked.
        kind = kind == "JPG" ? "JPEG" : kind == "HIF" ? "HEIF" : kind;
        if (!kinds.contains(kind))
            kinds << kind;
    }
    return {"Photos (" + kinds.join(", ") + ") (" + photoPanelPatterns().join(' ') + ")"};
}

}  // namespace tambri
