// The camera page's choice of camera and what it publishes, each only when it changed.
#include "model/camera_model.h"
#include "model/publish.h"

#include <algorithm>

namespace tambri {

std::optional<SessionStart> sessionStartFromRaw(int64_t raw) {
    switch (raw) {
    case 0: return SessionStart::last;
    case 1: return SessionStart::none;
    case 2: return SessionStart::prompt;
    default: return std::nullopt;
    }
}

std::string Notice::id() const {
    switch (kind) {
    case Kind::session: return "session " + session.camera;
    case Kind::importAsk: return "import " + importSource;
    case Kind::unplugged: return "unplugged " + cameraName;
    }
    return {};
}

void CameraModel::list(const std::vector<CameraBody>& bodies, const std::string& here,
                       const std::set<std::string>& seen) {
    std::vector<CameraBody> listed;
    for (const CameraBody& body : bodies)
        if (body.uuid == here)
            listed.push_back(body);
    for (const CameraBody& body : bodies)
        if (body.uuid != here && seen.count(body.uuid))
            listed.push_back(body);
    publish(this, m_bodies, listed, &CameraModel::bodiesChanged);
    publish(this, m_here, here, &CameraModel::hereChanged);
    if (here != m_lastHere) {
        m_lastHere = here;
        if (!here.empty())
            setChosen(here);
    }
    const bool chosenListed = std::any_of(m_bodies.begin(), m_bodies.end(),
                                          [&](const CameraBody& body) { return body.uuid == m_chosen; });
    if (!chosenListed)
        setChosen(m_bodies.empty() ? std::string() : m_bodies.front().uuid);
}

void CameraModel::setChosen(const std::string& uuid) { publish(this, m_chosen, uuid, &CameraModel::chosenChanged); }

void CameraModel::follow(bool connecting, std::optional<CameraDoing> doing) {
    publish(this, m_connecting, connecting, &CameraModel::connectingChanged);
    publish(this, m_doing, doing, &CameraModel::doingChanged);
}

void CameraModel::loadSession(const std::optional<SessionRow>& session, const std::vector<SessionRow>& sessions,
                              const std::vector<AddableTag>& addable) {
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

std::optional<std::string> CameraModel::wayOut() const {
    const std::optional<CameraSetting> mode = storage();
    if (!live() || !mode || mode->current != "card" || !mode->writable)
        return std::nullopt;
    for (const char* way : {"both", "host"})
        for (const CameraSetting::Choice& choice : mode->values)
            if (choice.id == way)
                return std::string(way);
    return std::nullopt;
}

namespace {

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

void CameraModel::setDrafting(bool drafting) { publish(this, m_drafting, drafting, &CameraModel::draftChanged); }

void CameraModel::setDraftName(std::string name) { publish(this, m_draftName, std::move(name), &CameraModel::draftChanged); }

void CameraModel::setTagsOpen(bool open) { publish(this, m_tagsOpen, open, &CameraModel::tagsOpenChanged); }

QVariant CameraModel::sessionValue() const { return m_session ? QVariant(sessionMap(*m_session)) : QVariant(); }

QVariantList CameraModel::sessionList() const {
    QVariantList list;
    for (const SessionRow& session : m_sessions)
        list.push_back(sessionMap(session));
    return list;
}

QVariantList CameraModel::addableList() const {
    QVariantList list;
    for (const AddableTag& tag : m_addable)
        list.push_back(QVariantMap{{"tag", QString::fromStdString(tag.tag)}, {"lastPutOn", qlonglong(tag.lastPutOn)}});
    return list;
}

}  // namespace tambri
