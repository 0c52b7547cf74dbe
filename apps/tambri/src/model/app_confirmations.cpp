// The far-reaching actions, confirmed before they go out: the page sets what is pending, the
// confirming button sends it, and closing the dialog lets it go. Also what the views read of the
// pending values and of the notice.
#include <QVariantList>
#include <QVariantMap>

#include "link/commands.h"
#include "link/event_bridge.h"
#include "model/app_model.h"
#include "model/folder_words.h"
#include "model/publish.h"

namespace tambri {

namespace {

// Keeps the order and any duplicates; an empty vector gives an empty list, not a missing value.
QVariantList texts(const std::vector<std::string>& values) {
    QVariantList list;
    for (const std::string& value : values)
        list.push_back(QString::fromStdString(value));
    return list;
}

}  // namespace

// Nothing means no deletion is pending. Only the pending value changes here; deleteConfirmed is
// what sends it.
void AppModel::setConfirmingDelete(std::optional<std::vector<std::string>> uuids) {
    publish(this, m_confirmingDelete, std::move(uuids), &AppModel::confirmingDeleteChanged);
}

void AppModel::setConfirmingRemove(std::optional<std::string> uuid) {
    publish(this, m_confirmingRemove, std::move(uuid), &AppModel::confirmingRemoveChanged);
}

void AppModel::setConfirmingSignOut(bool confirming) {
    publish(this, m_confirmingSignOut, confirming, &AppModel::confirmingSignOutChanged);
}

void AppModel::setConfirmingResync(bool confirming) {
    publish(this, m_confirmingResync, confirming, &AppModel::confirmingResyncChanged);
}

void AppModel::deleteConfirmed() {
    // Copied first, because the next line empties the member. Clearing it before sending also
    // means a second press of the button finds nothing pending and sends nothing.
    const std::vector<std::string> uuids = m_confirmingDelete.value_or(std::vector<std::string>());
    setConfirmingDelete(std::nullopt);
    // Each photo is a change of its own, so a refusal for one does not hold back the others.
    // Deleting 15 photos with no other change under way follows 12 at once and queues 3, which
    // start as earlier ones end.
    for (const std::string& uuid : uuids)
        followSteps(Commands::deleteWithFiles(uuid), RefusedChange::What::deletion);
}

void AppModel::removeConfirmed() {
    const std::optional<std::string> uuid = m_confirmingRemove;
    setConfirmingRemove(std::nullopt);
    if (uuid)
        followChange(Commands::removeFromLibrary(*uuid), RefusedChange::What::removal);
}

// Only the uuid is sent. The holders' answer kept with it served the question and does not limit
// the command.
void AppModel::freeSpaceConfirmed() {
    const std::optional<FreeSpaceAsk> ask = m_confirmingFreeSpace;
    setConfirmingFreeSpace(std::nullopt);
    if (ask)
        followChange(Commands::freeSpace(ask->uuid), RefusedChange::What::freeing);
}

void AppModel::signOutConfirmed() {
    setConfirmingSignOut(false);
    signOut();
}

// The dialog closes at once, while the request is followed like any other change and a refusal
// comes up as a notice.
void AppModel::resyncConfirmed() {
    setConfirmingResync(false);
    followChange(tambriResyncAll(), RefusedChange::What::resync);
}

// Closes a dialog by the word the view uses for it and sends nothing to the core. A word not
// listed here changes nothing, so a new dialog needs its own branch.
void AppModel::endConfirming(const QString& which) {
    if (which == "delete")
        setConfirmingDelete(std::nullopt);
    else if (which == "remove")
        setConfirmingRemove(std::nullopt);
    else if (which == "freeSpace")
        setConfirmingFreeSpace(std::nullopt);
    else if (which == "signOut")
        setConfirmingSignOut(false);
    else if (which == "resync")
        setConfirmingResync(false);
    else if (which == "quit")
        setConfirmingQuit(std::nullopt);
}

// Depends on both the photo folder and the data folder. followFolders compares this text from
// before and after it takes their new states, and emits keptOutChanged only if it differs; another
// input added here would need its own signal.
std::string AppModel::filesKeptOut(bool deleting) const {
    return FolderWords::filesHereKeptOut(m_camera->folder(), m_dataFolder, deleting);
}

// An invalid value means nothing is pending, which the view can tell from a pending but empty
// list.
QVariant AppModel::confirmingDeleteValue() const {
    return m_confirmingDelete ? QVariant(texts(*m_confirmingDelete)) : QVariant();
}

QVariant AppModel::confirmingFreeSpaceValue() const {
    if (!m_confirmingFreeSpace)
        return {};
    const HolderAnswer& answer = m_confirmingFreeSpace->answer;
    // These words are what the view tells the answers apart by. Any kind besides the first three
    // falls to "unchecked", so a new kind never reads as a statement about who holds the files.
    const char* kind = answer.kind == HolderAnswer::Kind::lone        ? "lone"
                       : answer.kind == HolderAnswer::Kind::elsewhere ? "elsewhere"
                       : answer.kind == HolderAnswer::Kind::unpaired  ? "unpaired"
                                                                      : "unchecked";
    return QVariantMap{{"uuid", QString::fromStdString(m_confirmingFreeSpace->uuid)},
                       {"answer", kind},
                       {"names", texts(answer.names)}};
}

// Turns the notice into a map for the view. "id" and "kind" are set for every kind handled below;
// the other keys depend on the kind, so the view must look at "kind" before reading them. Titles
// and texts are worded when the value is read, not when the notice is put up.
QVariant AppModel::noticeValue() const {
    if (!m_notice)
        return {};
    QVariantMap notice{{"id", QString::fromStdString(m_notice->id())}};
    switch (m_notice->kind) {
    case Notice::Kind::session: {
        notice["kind"] = "session";
        notice["camera"] = QString::fromStdString(m_notice->session.camera);
        // The uuid of the session to preselect, empty when there was none to offer.
        notice["offered"] = QString::fromStdString(m_notice->session.offered);
        QVariantList sessions;
        for (const SessionRow& session : m_notice->session.sessions)
            sessions.push_back(QVariantMap{{"uuid", QString::fromStdString(session.uuid)},
                                           {"title", QString::fromStdString(session.title())},
                                           {"startedAt", static_cast<double>(session.startedAt)}});
        notice["sessions"] = sessions;
        break;
    }
    // Carries what the import needs once answered, the source and the keys, beside the counts and
    // sessions that the question shows. The session entries have the same three keys as in the
    // session question.
    case Notice::Kind::importAsk: {
        const ImportAsk& ask = m_notice->importAsk;
        notice["kind"] = "importAsk";
        notice["source"] = QString::fromStdString(ask.source);
        notice["keys"] = texts(ask.keys);
        notice["photos"] = static_cast<double>(ask.photos);
        notice["deleted"] = static_cast<double>(ask.deleted);
        notice["choseDeleted"] = ask.choseDeleted;
        notice["folder"] = ask.folder;
        notice["inProgress"] = QString::fromStdString(ask.inProgress);
        notice["offered"] = QString::fromStdString(ask.offered);
        QVariantList sessions;
        for (const SessionRow& session : ask.sessions)
            sessions.push_back(QVariantMap{{"uuid", QString::fromStdString(session.uuid)},
                                           {"title", QString::fromStdString(session.title())},
                                           {"startedAt", static_cast<double>(session.startedAt)}});
        notice["sessions"] = sessions;
        break;
    }
    case Notice::Kind::unplugged:
        notice["kind"] = "unplugged";
        // The name kept from before the camera left, as its row is no longer at hand.
        notice["camera"] = QString::fromStdString(m_notice->cameraName);
        break;
    case Notice::Kind::photoFolder:
        notice["kind"] = "photoFolder";
        notice["title"] = QString::fromStdString(FolderWords::title(m_notice->folder));
        notice["text"] = QString::fromStdString(FolderWords::advice(m_notice->folder));
        break;
    case Notice::Kind::framesLost:
        notice["kind"] = "framesLost";
        notice["title"] = QString::fromStdString(FolderWords::lostTitle(m_notice->lost));
        notice["text"] = QString::fromStdString(FolderWords::lostText(m_notice->lost));
        break;
    case Notice::Kind::dataFolder:
        notice["kind"] = "dataFolder";
        notice["title"] = QString::fromStdString(FolderWords::dataTitle(m_notice->dataFolder));
        notice["text"] = QString::fromStdString(FolderWords::dataAdvice(m_notice->dataFolder));
        break;
    case Notice::Kind::refused:
        notice["kind"] = "refused";
        notice["title"] = QString::fromStdString(FolderWords::refusedTitle(m_notice->refused));
        // A refusal's text also takes the session's photo folder as it is at the time of reading.
        notice["text"] = QString::fromStdString(FolderWords::refusedText(m_notice->refused, m_session.photoDir()));
        break;
    }
    return notice;
}

}  // namespace tambri
