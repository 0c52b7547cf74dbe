// The camera page's choice of camera and what it publishes, each only when it changed.
#include "model/camera_model.h"

#include "link/photo_files.h"
#include "model/folder_words.h"
#include "model/publish.h"
#include "model/row_items.h"
#include "model/storage_words.h"

#include <algorithm>

namespace tambri {

// The numbers are the enumerators' own values in the header. The switch is used instead of a cast
// so that an unlisted number, such as 3, gives nullopt and not a SessionStart without a name.
std::optional<SessionStart> sessionStartFromRaw(int64_t raw) {
    switch (raw) {
    case 0: return SessionStart::last;
    case 1: return SessionStart::none;
    case 2: return SessionStart::prompt;
    default: return std::nullopt;
    }
}

// The key is built from the kind and one identifying field only, so two notices that differ
// elsewhere share it: a session question for the same camera keeps its id when the sessions
// offered change.
std::string Notice::id() const {
    switch (kind) {
    case Kind::session: return "session " + session.camera;
    case Kind::importAsk: return "import " + importAsk.source;
    case Kind::unplugged: return "unplugged " + cameraName;
    case Kind::photoFolder: return "folder " + folder.folder;
    // names may be empty, and front() on an empty vector is undefined; the key is then just "lost
    // ".
    case Kind::framesLost: return "lost " + (lost.names.empty() ? std::string() : lost.names.front());
    case Kind::dataFolder:
        return "data folder " + dataFolder.folder;
    case Kind::refused: return "refused " + std::to_string(static_cast<int>(refused.what));
    }
    return {};
}

CameraModel::CameraModel(QObject* parent) : QObject(parent) {
    // The derived properties (live, chosenBody, storage, wayOut and so on) have no stored value to
    // publish. They are computed from these four inputs, so a change in one of them is passed on
    // as shownChanged. One call to list() can therefore emit it several times.
    for (auto changed : {&CameraModel::bodiesChanged, &CameraModel::hereChanged, &CameraModel::chosenChanged,
                         &CameraModel::settingsChanged})
        connect(this, changed, this, &CameraModel::shownChanged);
    // This state lives outside the model, so a folder said missing before this model was made
    // would otherwise still count.
    PhotoFiles::setFolderAway("");  // nothing said yet of this library's folder
}

// Two passes put the attached camera first and otherwise keep the order of the rows. With rows A,
// B, C, here = C and seen = {A, C}, the list is C, A; B is dropped, being neither attached nor
// seen.
void CameraModel::list(const std::vector<CameraBody>& bodies, const std::string& here,
                       const std::set<std::string>& seen) {
    std::vector<CameraBody> listed;
    for (const CameraBody& body : bodies)
        if (body.uuid == here)
            listed.push_back(body);
    for (const CameraBody& body : bodies)
        if (body.uuid != here && seen.count(body.uuid))
            listed.push_back(body);
    // The bodies go out before the attached and chosen uuids, so that whoever hears of those finds
    // the new rows already in place.
    publish(this, m_bodies, listed, &CameraModel::bodiesChanged);
    publish(this, m_here, here, &CameraModel::hereChanged);
    // m_here was overwritten just above, so the previous attachment is kept apart in m_lastHere.
    // The choice moves only when the attachment changes: a repeated list with the same camera
    // leaves the user's choice alone, while unplugging stores "" and lets the same camera be
    // chosen again when it returns.
    if (here != m_lastHere) {
        m_lastHere = here;
        if (!here.empty())
            setChosen(here);
    }
    const bool chosenListed = std::any_of(m_bodies.begin(), m_bodies.end(),
                                          [&](const CameraBody& body) { return body.uuid == m_chosen; });
    // Checked last, against the new list and the choice just made. A chosen camera that is no
    // longer listed gives way to the first one, or to "" when none is left.
    if (!chosenListed)
        setChosen(m_bodies.empty() ? std::string() : m_bodies.front().uuid);
}

// The uuid is not checked against the bodies here; the next list() replaces one that is not
// listed.
void CameraModel::setChosen(const std::string& uuid) { publish(this, m_chosen, uuid, &CameraModel::chosenChanged); }

void CameraModel::follow(bool connecting, std::optional<CameraDoing> doing) {
    publish(this, m_connecting, connecting, &CameraModel::connectingChanged);
    publish(this, m_doing, doing, &CameraModel::doingChanged);
}

void CameraModel::loadSession(const std::optional<SessionRow>& session, const std::vector<SessionRow>& sessions,
                              const std::vector<AddableTag>& addable) {
    // The three share one signal, so all are assigned before it is emitted, and a listener never
    // reads a new session beside old tags.
    if (session != m_session || sessions != m_sessions || addable != m_addable) {
        m_session = session;
        m_sessions = sessions;
        m_addable = addable;
        emit sessionChanged();
    }
}

void CameraModel::setSettings(std::vector<CameraSetting> settings) {
    publish(this, m_settings, settings, &CameraModel::settingsChanged);
}

void CameraModel::setStage(std::optional<LiveFrame> stage, int64_t inScope) {
    publish(this, m_stage, stage, &CameraModel::stageChanged);
    publish(this, m_inScope, inScope, &CameraModel::inScopeChanged);
}

void CameraModel::setNewOnCard(int64_t count) { publish(this, m_newOnCard, count, &CameraModel::newOnCardChanged); }

void CameraModel::setFolder(std::optional<PhotoFolderState> folder) {
    // The files are judged by the new word before anything drawn of it is told.
    PhotoFiles::setFolderAway(folder && folder->problem == PhotoFolderState::Problem::missing ? folder->folder : "");
    // The state is moved only here, after its problem and path were read above.
    publish(this, m_folder, std::move(folder), &CameraModel::folderChanged);
}

QString CameraModel::folderSaidText() const {
    // folderProblem() is true only when m_folder holds a value, which is what allows the
    // dereference.
    return folderProblem() ? QString::fromStdString(FolderWords::title(*m_folder)) : QString();
}

QString CameraModel::waitingLineText() const {
    return m_folder ? QString::fromStdString(FolderWords::waitingLine(*m_folder)) : QString();
}

std::optional<CameraBody> CameraModel::chosenBody() const {
    for (const CameraBody& body : m_bodies)
        if (body.uuid == m_chosen)
            return body;
    return std::nullopt;
}

std::optional<CameraSetting> CameraModel::storage() const {
    for (const CameraSetting& setting : m_settings)
        if (setting.id == "storage-mode")
            return setting;
    return std::nullopt;
}

bool CameraModel::cardOnly() const {
    const std::optional<CameraSetting> mode = storage();
    // False as well when no "storage-mode" setting has been given, since nothing then says where
    // captures go.
    return live() && mode && mode->current == "card";
}

std::optional<std::string> CameraModel::wayOut() const {
    const std::optional<CameraSetting> mode = storage();
    // cardOnly() already requires the setting to be present, so mode can be dereferenced after it.
    // A setting that cannot be written offers no way out.
    if (!cardOnly() || !mode->writable)
        return std::nullopt;
    // The outer loop runs over the preferred ids, so the order of the camera's own values does not
    // matter: card, host, both gives "both"; card, host gives "host"; card alone gives nullopt.
    for (const char* way : {"both", "host"})
        for (const CameraSetting::Choice& choice : mode->values)
            if (choice.id == way)
                return std::string(way);
    return std::nullopt;
}

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QVariantMap bodyMap(const CameraBody& body) {
    return {{"uuid", text(body.uuid)},
            {"make", text(body.make)},
            {"model", text(body.model)},
            {"serial", text(body.serial)},
            {"shutterCount", double(body.shutterCount)},
            {"photoCount", double(body.photoCount)},
            {"firstCapture", double(body.firstCapture)},
            {"lastCapture", double(body.lastCapture)}};
}

QVariantMap choiceMap(const CameraSetting::Choice& choice) { return {{"id", text(choice.id)}, {"label", text(choice.label)}}; }

QVariantMap settingMap(const CameraSetting& setting) {
    QVariantList values;
    for (const CameraSetting::Choice& choice : setting.values)
        values.push_back(choiceMap(choice));
    return {{"id", text(setting.id)},
            {"label", text(setting.label)},
            {"writable", setting.writable},
            {"current", text(setting.current)},
            {"currentLabel", text(setting.currentLabel)},
            {"values", values}};
}

QVariantMap sessionMap(const SessionRow& session) {
    QStringList tags;
    for (const std::string& tag : session.tags)
        tags << QString::fromStdString(tag);
    return {{"uuid", QString::fromStdString(session.uuid)},
            {"number", qlonglong(session.number)},
            {"name", QString::fromStdString(session.name)},
            {"title", QString::fromStdString(session.title())},
            {"startedAt", double(session.startedAt)},
            {"photoCount", qlonglong(session.photoCount)},
            {"tags", tags}};
}

}  // namespace

// The draft flag and the draft name share draftChanged, so a change to either makes bindings on
// both read again.
void CameraModel::setDrafting(bool drafting) { publish(this, m_drafting, drafting, &CameraModel::draftChanged); }

void CameraModel::setDraftName(std::string name) { publish(this, m_draftName, std::move(name), &CameraModel::draftChanged); }

void CameraModel::setTagsOpen(bool open) { publish(this, m_tagsOpen, open, &CameraModel::tagsOpenChanged); }

QVariantList CameraModel::bodyList() const {
    QVariantList list;
    for (const CameraBody& body : m_bodies)
        list.push_back(bodyMap(body));
    return list;
}

QVariant CameraModel::chosenBodyValue() const {
    const std::optional<CameraBody> body = chosenBody();
    // An invalid QVariant stands for no camera, which QML reads as undefined.
    return body ? QVariant(bodyMap(*body)) : QVariant();
}

QVariant CameraModel::storageValue() const {
    const std::optional<CameraSetting> setting = storage();
    return setting ? QVariant(settingMap(*setting)) : QVariant();
}

QVariantList CameraModel::storageChoiceList() const {
    QVariantList list;
    // The choices come from storageChoices(), not straight from the setting's values as in
    // settingMap(); without a storage setting the list is empty.
    if (const std::optional<CameraSetting> setting = storage())
        for (const CameraSetting::Choice& choice : storageChoices(*setting))
            list.push_back(choiceMap(choice));
    return list;
}

QVariantMap CameraModel::worded(const QString& value, const QString& label) const {
    const StorageWorded words = storageWorded(value.toStdString(), label.toStdString());
    return {{"name", text(words.name)}, {"consequence", text(words.consequence)}};
}

QVariantList CameraModel::settingList() const {
    QVariantList list;
    for (const CameraSetting& setting : m_settings)
        list.push_back(settingMap(setting));
    return list;
}

QVariant CameraModel::stageValue() const {
    return m_stage ? QVariant::fromValue(LiveFrameItem{*m_stage}) : QVariant();
}

QString CameraModel::doingText() const {
    if (!m_doing)
        return "";
    // Any value other than focusing reads as "takingPhoto", so a new CameraDoing value needs its
    // own case here.
    return *m_doing == CameraDoing::focusing ? "focusing" : "takingPhoto";
}

QVariant CameraModel::sessionValue() const { return m_session ? QVariant(sessionMap(*m_session)) : QVariant(); }

QVariantList CameraModel::sessionList() const {
    QVariantList list;
    for (const SessionRow& session : m_sessions)
        list.push_back(sessionMap(session));
    return list;
}

QVariantList CameraModel::addableList() const { return addableItems(m_addable); }

}  // namespace tambri
