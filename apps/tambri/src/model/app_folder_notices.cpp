// The notices of the photo folder and of lost photos. Photos lost come first, then a folder that
// cannot take files; either replaces the unplugged report (which says less) but never a question,
// and shows as soon as the notice before it ends. A folder notice goes once the folder takes files;
// dismissing one ends only its episode, which lasts until the folder takes files again.
#include "model/app_model.h"

namespace tambri {

namespace {

constexpr size_t kLostNamesKept = 100;

bool ours(const std::optional<Notice>& notice) {
    return notice && (notice->kind == Notice::Kind::photoFolder || notice->kind == Notice::Kind::framesLost);
}

// The same notice for the user: the folder, its cause, and whether photos wait.
bool sameReport(const PhotoFolderState& a, const PhotoFolderState& b) {
    return a.folder == b.folder && a.problem == b.problem && (a.waiting == 0) == (b.waiting == 0);
}

}  // namespace

void AppModel::followPhotoFolder() {
    Session::LostFrames lost = m_session.takeLostFrames();
    const bool anyLost = lost.count > 0;
    m_lostFrames.count += lost.count;
    for (std::string& name : lost.names)
        if (m_lostFrames.names.size() < kLostNamesKept)
            m_lostFrames.names.push_back(std::move(name));
    m_camera->setFolder(m_session.photoFolder());
    // A folder that takes files again ends the episode whose notice was dismissed: the next problem
    // is a new one, told again even when it has the same cause.
    if (const std::optional<PhotoFolderState>& folder = m_camera->folder();
        !folder || folder->problem == PhotoFolderState::Problem::none)
        m_folderDismissed.reset();
    std::optional<Notice> wanted = folderNotice();
    if (ours(m_notice) || ((!m_notice || m_notice->kind == Notice::Kind::unplugged) && wanted))
        setNotice(std::move(wanted));
    followQuitQuestion(m_camera->folder(), anyLost);
}

std::optional<Notice> AppModel::folderNotice() const {
    if (m_lostFrames.count > 0)
        return Notice::framesLost(m_lostFrames);
    const std::optional<PhotoFolderState>& folder = m_camera->folder();
    if (folder && folder->problem != PhotoFolderState::Problem::none &&
        !(m_folderDismissed && sameReport(*m_folderDismissed, *folder)))
        return Notice::folderProblem(*folder);
    return std::nullopt;
}

void AppModel::dismissNotice() {
    if (m_notice && m_notice->kind == Notice::Kind::framesLost)
        m_lostFrames = {};
    else if (m_notice && m_notice->kind == Notice::Kind::photoFolder)
        m_folderDismissed = m_notice->folder;
    setNotice(std::nullopt);
}

}  // namespace tambri
