// Quitting while photos wait on a camera: the menu's item, Ctrl+Q and the main window's close ask
// first, and only "Quit Anyway", or the photos landing meanwhile, ends the program. With nothing
// waiting, and once the application's quit is under way (whoever asked for it), nothing is asked.
#include <QCoreApplication>
#include <QEvent>
#include <QVariantMap>

#include "model/app_model.h"
#include "model/folder_words.h"
#include "model/publish.h"

namespace tambri {

bool AppModel::requestQuit(bool closing) {
    if (m_quitting)
        return true;
    const std::optional<PhotoFolderState> folder = m_session.photoFolder();
    if (!folder || folder->waiting == 0) {
        if (!closing && quit)
            quit();
        return true;
    }
    if (!m_confirmingQuit)
        m_lostWhileAsking = false;
    setConfirmingQuit(folder);
    emit bringWindowForward();
    return false;
}

void AppModel::quitConfirmed() {
    setConfirmingQuit(std::nullopt);
    if (quit)
        quit();
}

void AppModel::followQuitQuestion(const std::optional<PhotoFolderState>& folder, bool lost) {
    if (!m_confirmingQuit)
        return;
    m_lostWhileAsking = m_lostWhileAsking || lost;
    if (folder && folder->waiting > 0) {
        setConfirmingQuit(folder);
        return;
    }
    // The user asked to quit, and what held the program back has landed; photos lost instead are
    // reported first, by their notice.
    setConfirmingQuit(std::nullopt);
    if (!m_lostWhileAsking && quit)
        quit();
}

void AppModel::setConfirmingQuit(std::optional<PhotoFolderState> folder) {
    publish(this, m_confirmingQuit, std::move(folder), &AppModel::confirmingQuitChanged);
}

QVariant AppModel::confirmingQuitValue() const {
    if (!m_confirmingQuit)
        return {};
    return QVariantMap{{"waiting", static_cast<double>(m_confirmingQuit->waiting)},
                       {"title", QString::fromStdString(FolderWords::quitTitle(*m_confirmingQuit))},
                       {"text", QString::fromStdString(FolderWords::quitText(*m_confirmingQuit))}};
}

bool AppModel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        beginQuitting();
    return false;
}

void AppModel::beginQuitting() {
    if (m_quitting)
        return;
    m_quitting = true;
    setConfirmingQuit(std::nullopt);
    emit quittingBegan();
}

}  // namespace tambri
