// The notices of lost photos, refused changes, the data folder and the photo folder. Photos lost
// come first, then a change the library refused (it says why, the data folder's cause included),
// then the data folder (the library's changes wait on it), then the photo folder; any of them
// replaces the unplugged report (which says less) but never a question, and shows as soon as the
// notice before it ends. A folder notice goes once its folder takes files; dismissing one ends only
// its episode, which lasts until that folder takes files again. A change is never shown as made
// before the core took it: the rows show the library as it is.
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr size_t kLostNamesKept = 100;

bool ours(const std::optional<Notice>& notice) {
    return notice && (notice->kind == Notice::Kind::photoFolder || notice->kind == Notice::Kind::framesLost ||
                      notice->kind == Notice::Kind::dataFolder || notice->kind == Notice::Kind::refused);
}

// Whether the report whose notice was dismissed still says all the user needs of the report now:
// the same folder and cause, and photos waiting now only if some waited then. Photos that stop
// waiting (kept as the folder takes files before the folder watch has looked again, or their
// camera gone) are no news; photos that start waiting are.
bool covers(const PhotoFolderState& dismissed, const PhotoFolderState& now) {
    return dismissed.folder == now.folder && dismissed.problem == now.problem &&
           (now.waiting == 0 || dismissed.waiting > 0);
}
bool covers(const DataFolderState& dismissed, const DataFolderState& now) {
    return dismissed.folder == now.folder && dismissed.problem == now.problem;
}

// Whether the folder, as last reported, cannot take files.
template <typename State>
bool takesNoFiles(const std::optional<State>& folder) {
    return folder && folder->problem != PhotoFolderState::Problem::none;
}

}  // namespace

void AppModel::followFolders() {
    Session::LostFrames lost = m_session.takeLostFrames();
    const bool anyLost = lost.count > 0;
    m_lostFrames.count += lost.count;
    for (std::string& name : lost.names)
        if (m_lostFrames.names.size() < kLostNamesKept)
            m_lostFrames.names.push_back(std::move(name));
    followChanges();
    const std::string keptOut = filesKeptOut(true);
    m_camera->setFolder(m_session.photoFolder());
    m_dataFolder = m_session.dataFolder();
    if (filesKeptOut(true) != keptOut)
        emit keptOutChanged();
    // A folder that takes files again ends the episode whose notice was dismissed: the next problem
    // is a new one, told again even when it has the same cause.
    if (!takesNoFiles(m_camera->folder()))
        m_folderDismissed.reset();
    if (!takesNoFiles(m_dataFolder))
        m_dataFolderDismissed.reset();
    std::optional<Notice> wanted = folderNotice();
    if (ours(m_notice) || ((!m_notice || m_notice->kind == Notice::Kind::unplugged) && wanted))
        setNotice(std::move(wanted));
    followQuitQuestion(m_camera->folder(), anyLost);
}

std::optional<Notice> AppModel::folderNotice() const {
    if (m_lostFrames.count > 0)
        return Notice::framesLost(m_lostFrames);
    if (m_refused)
        return Notice::refusal(*m_refused);
    if (takesNoFiles(m_dataFolder) && !(m_dataFolderDismissed && covers(*m_dataFolderDismissed, *m_dataFolder)))
        return Notice::dataFolderProblem(*m_dataFolder);
    const std::optional<PhotoFolderState>& folder = m_camera->folder();
    if (takesNoFiles(folder) && !(m_folderDismissed && covers(*m_folderDismissed, *folder)))
        return Notice::folderProblem(*folder);
    return std::nullopt;
}

void AppModel::dismissNotice() {
    if (m_notice && m_notice->kind == Notice::Kind::framesLost)
        m_lostFrames = {};
    else if (m_notice && m_notice->kind == Notice::Kind::photoFolder)
        m_folderDismissed = m_notice->folder;
    else if (m_notice && m_notice->kind == Notice::Kind::dataFolder)
        m_dataFolderDismissed = m_notice->dataFolder;
    else if (m_notice && m_notice->kind == Notice::Kind::refused) {
        m_refused.reset();
        // It said the data folder's cause: that report has been read.
        if (m_dataFolder && m_dataFolder->folder == m_notice->refused.folder &&
            m_dataFolder->problem == m_notice->refused.problem)
            m_dataFolderDismissed = m_dataFolder;
    }
    setNotice(std::nullopt);
}

}  // namespace tambri
