// The notices of lost photos, the data folder and the photo folder. Photos lost come first, then
// the data folder (the library's changes wait on it), then the photo folder; any of them replaces
// the unplugged report (which says less) but never a question, and shows as soon as the notice
// before it ends. A folder notice goes once its folder takes files; dismissing one ends only its
// episode, which lasts until that folder takes files again.
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr size_t kLostNamesKept = 100;

bool ours(const std::optional<Notice>& notice) {
    return notice && (notice->kind == Notice::Kind::photoFolder || notice->kind == Notice::Kind::framesLost ||
                      notice->kind == Notice::Kind::dataFolder);
}

// The same notice for the user: the folder, its cause, and whether photos wait.
bool sameReport(const PhotoFolderState& a, const PhotoFolderState& b) {
    return a.folder == b.folder && a.problem == b.problem && (a.waiting == 0) == (b.waiting == 0);
}
bool sameReport(const DataFolderState& a, const DataFolderState& b) {
    return a.folder == b.folder && a.problem == b.problem;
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
    m_camera->setFolder(m_session.photoFolder());
    m_dataFolder = m_session.dataFolder();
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
    if (takesNoFiles(m_dataFolder) && !(m_dataFolderDismissed && sameReport(*m_dataFolderDismissed, *m_dataFolder)))
        return Notice::dataFolderProblem(*m_dataFolder);
    const std::optional<PhotoFolderState>& folder = m_camera->folder();
    if (takesNoFiles(folder) && !(m_folderDismissed && sameReport(*m_folderDismissed, *folder)))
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
    setNotice(std::nullopt);
}

}  // namespace tambri
