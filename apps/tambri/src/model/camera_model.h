// The camera page: the cameras known here (the attached one first), the one the page shows, its
// state, settings, last capture and photos in scope, the current capture session with its tags,
// and the new photos on its card. The camera flow hands the rows in; the model decides which camera
// is chosen, whether it is the attached one, and which storage value would send its captures here.
// Beside it, the notice over the main window and the session question.
#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/camera_rows.h"
#include "link/library_rows.h"
#include "link/photo_rows.h"
#include "link/session.h"
#include "model/folder_words.h"
#include "model/import_plan.h"

namespace tambri {

// What happens to the capture session when a camera connects, by the number it is stored as.
enum class SessionStart { prompt = 2, last = 0, none = 1 };
std::optional<SessionStart> sessionStartFromRaw(int64_t raw);

// The session question for a newly attached camera.
struct SessionAsk {
    std::string camera;                 // its name as the question shows it
    std::vector<SessionRow> sessions;   // the sessions offered for continuing
    std::string offered;                // the session preselected; "" for none
    bool operator==(const SessionAsk&) const = default;
};

// The one notice over the main window: the session question, the import question, a camera that
// was unplugged, a photo folder or the data folder that cannot take files, photos lost before they
// were kept, or a change the library refused.
struct Notice {
    enum class Kind { session, importAsk, unplugged, photoFolder, framesLost, dataFolder, refused };
    Kind kind = Kind::unplugged;
    SessionAsk session;
    ImportAsk importAsk;
    std::string cameraName;
    PhotoFolderState folder;
    Session::LostFrames lost;
    DataFolderState dataFolder;
    RefusedChange refused;

    static Notice asking(SessionAsk ask) { return {Kind::session, std::move(ask), {}, {}}; }
    static Notice importing(ImportAsk ask) { return {Kind::importAsk, {}, std::move(ask), {}}; }
    static Notice unplugged(std::string name) { return {Kind::unplugged, {}, {}, std::move(name)}; }
    static Notice folderProblem(PhotoFolderState state) {
        return {Kind::photoFolder, {}, {}, {}, std::move(state), {}};
    }
    static Notice framesLost(Session::LostFrames lost) { return {Kind::framesLost, {}, {}, {}, {}, std::move(lost)}; }
    static Notice dataFolderProblem(DataFolderState state) {
        return {Kind::dataFolder, {}, {}, {}, {}, {}, std::move(state)};
    }
    static Notice refusal(RefusedChange change) { return {Kind::refused, {}, {}, {}, {}, {}, {}, std::move(change)}; }
    // "session <camera>", "import <source>", "unplugged <name>", "folder <folder>", "lost <first
    // name>", "data folder <folder>" or "refused <what>": the sheet's key.
    std::string id() const;
    bool operator==(const Notice&) const = default;
};

class CameraModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList bodies READ bodyList NOTIFY bodiesChanged)
    Q_PROPERTY(QString here READ hereText NOTIFY hereChanged)
    Q_PROPERTY(QString chosen READ chosenText WRITE setChosenText NOTIFY chosenChanged)
    Q_PROPERTY(bool live READ live NOTIFY shownChanged)
    Q_PROPERTY(QVariant chosenBody READ chosenBodyValue NOTIFY shownChanged)
    Q_PROPERTY(QVariant storage READ storageValue NOTIFY shownChanged)
    Q_PROPERTY(QVariantList storageChoices READ storageChoiceList NOTIFY shownChanged)
    Q_PROPERTY(QString wayOut READ wayOutText NOTIFY shownChanged)
    Q_PROPERTY(bool cardOnly READ cardOnly NOTIFY shownChanged)
    Q_PROPERTY(QVariantList settings READ settingList NOTIFY settingsChanged)
    Q_PROPERTY(QVariant stage READ stageValue NOTIFY stageChanged)
    Q_PROPERTY(QString doing READ doingText NOTIFY doingChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(int inScope READ inScopeValue NOTIFY inScopeChanged)
    Q_PROPERTY(int newOnCard READ newOnCardValue NOTIFY newOnCardChanged)
    Q_PROPERTY(QVariant session READ sessionValue NOTIFY sessionChanged)
    Q_PROPERTY(QVariantList sessions READ sessionList NOTIFY sessionChanged)
    Q_PROPERTY(QVariantList addable READ addableList NOTIFY sessionChanged)
    Q_PROPERTY(bool drafting READ drafting WRITE setDrafting NOTIFY draftChanged)
    Q_PROPERTY(QString draftName READ draftNameText WRITE setDraftNameText NOTIFY draftChanged)
    Q_PROPERTY(bool tagsOpen READ tagsOpen WRITE setTagsOpen NOTIFY tagsOpenChanged)
    Q_PROPERTY(QString waitingLine READ waitingLineText NOTIFY folderChanged)
    Q_PROPERTY(bool folderProblem READ folderProblem NOTIFY folderChanged)
    // The photo folder's path while it is said missing (its files away with it), else "".
    Q_PROPERTY(QString folderAway READ folderAwayText NOTIFY folderChanged)
    // What keeps the photo folder from taking files ("The photo folder … is missing"), "" while it does.
    Q_PROPERTY(QString folderSaid READ folderSaidText NOTIFY folderChanged)

public:
    explicit CameraModel(QObject* parent = nullptr);

    // The "camera_list" rows, the attached camera's uuid ("" for none) and the cameras seen since
    // start: the attached one first, then the seen ones; a new attachment becomes the chosen one.
    void list(const std::vector<CameraBody>& bodies, const std::string& here, const std::set<std::string>& seen);
    void follow(bool connecting, std::optional<CameraDoing> doing);
    void loadSession(const std::optional<SessionRow>& session, const std::vector<SessionRow>& sessions,
                     const std::vector<AddableTag>& addable);
    void setChosen(const std::string& uuid);
    void setSettings(std::vector<CameraSetting> settings);
    void setStage(std::optional<LiveFrame> stage, int64_t inScope);
    void setNewOnCard(int64_t count);
    // The photo folder as the core last said it (none before it said anything).
    void setFolder(std::optional<PhotoFolderState> folder);

    // The page shows the attached camera.
    bool live() const { return !m_here.empty() && m_chosen == m_here; }
    std::optional<CameraBody> chosenBody() const;
    std::optional<CameraSetting> storage() const;
    // For a live camera that keeps its captures on its card only: "both", else "host", when offered.
    std::optional<std::string> wayOut() const;
    // A live camera that keeps its photos on its card: its storage value is "card".
    bool cardOnly() const;
    // The name and consequence of a storage value, as the storage choice shows it.
    Q_INVOKABLE QVariantMap worded(const QString& value, const QString& label) const;

    const std::vector<CameraBody>& bodies() const { return m_bodies; }
    const std::string& here() const { return m_here; }
    const std::string& chosen() const { return m_chosen; }
    const std::optional<SessionRow>& session() const { return m_session; }
    const std::vector<SessionRow>& sessions() const { return m_sessions; }
    const std::vector<AddableTag>& addable() const { return m_addable; }
    const std::vector<CameraSetting>& settings() const { return m_settings; }
    const std::optional<LiveFrame>& stage() const { return m_stage; }
    int64_t inScope() const { return m_inScope; }
    bool connecting() const { return m_connecting; }
    const std::optional<CameraDoing>& doing() const { return m_doing; }
    int64_t newOnCard() const { return m_newOnCard; }
    const std::optional<PhotoFolderState>& folder() const { return m_folder; }
    // Whether the photo folder cannot take files.
    bool folderProblem() const { return m_folder && m_folder->problem != PhotoFolderState::Problem::none; }
    QString folderAwayText() const {
        return m_folder && m_folder->problem == PhotoFolderState::Problem::missing ? QString::fromStdString(m_folder->folder)
                                                                                  : QString();
    }

    // The page's own state: a new session being drafted, its name, the tag editor open. Shared by
    // every card that shows the session.
    bool drafting() const { return m_drafting; }
    void setDrafting(bool drafting);
    const std::string& draftName() const { return m_draftName; }
    void setDraftName(std::string name);
    bool tagsOpen() const { return m_tagsOpen; }
    void setTagsOpen(bool open);

signals:
    void bodiesChanged();
    void hereChanged();
    void chosenChanged();
    void sessionChanged();
    void settingsChanged();
    void stageChanged();
    void inScopeChanged();
    void connectingChanged();
    void doingChanged();
    void newOnCardChanged();
    void draftChanged();
    void tagsOpenChanged();
    void folderChanged();
    // The attached or chosen camera, the bodies or the settings changed: what the page shows.
    void shownChanged();

private:
    int inScopeValue() const { return static_cast<int>(m_inScope); }
    int newOnCardValue() const { return static_cast<int>(m_newOnCard); }
    QVariantList bodyList() const;
    QString hereText() const { return QString::fromStdString(m_here); }
    QString chosenText() const { return QString::fromStdString(m_chosen); }
    void setChosenText(const QString& uuid) { setChosen(uuid.toStdString()); }
    QVariant chosenBodyValue() const;
    QVariant storageValue() const;
    QVariantList storageChoiceList() const;
    QString wayOutText() const { return QString::fromStdString(wayOut().value_or("")); }
    QVariantList settingList() const;
    QVariant stageValue() const;
    QString doingText() const;
    QVariant sessionValue() const;
    QVariantList sessionList() const;
    QVariantList addableList() const;
    QString draftNameText() const { return QString::fromStdString(m_draftName); }
    void setDraftNameText(const QString& name) { setDraftName(name.toStdString()); }
    QString waitingLineText() const;
    QString folderSaidText() const;

    std::vector<CameraBody> m_bodies;
    std::string m_here;
    std::string m_chosen;
    std::optional<SessionRow> m_session;
    std::vector<SessionRow> m_sessions;
    std::vector<AddableTag> m_addable;
    std::vector<CameraSetting> m_settings;
    std::optional<LiveFrame> m_stage;
    int64_t m_inScope = 0;
    bool m_connecting = false;
    std::optional<CameraDoing> m_doing;
    int64_t m_newOnCard = 0;
    std::string m_lastHere;
    bool m_drafting = false;
    std::string m_draftName;
    bool m_tagsOpen = false;
    std::optional<PhotoFolderState> m_folder;
};

}  // namespace tambri
