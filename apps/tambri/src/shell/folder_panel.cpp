// The folder dialog's answer: the accepted folder as a local path, or nothing on a cancel.
#include "shell/folder_panel.h"

#include <QDir>
#include <QUrl>
#include <QVariant>

namespace tambri {

DialogFolderChooser::DialogFolderChooser(QObject* window, const char* panel, QObject* parent) : QObject(parent) {
    m_dialog = window ? window->findChild<QObject*>(panel) : nullptr;
    if (!m_dialog)
        return;
    connect(m_dialog, SIGNAL(accepted()), this, SLOT(accepted()));
    connect(m_dialog, SIGNAL(rejected()), this, SLOT(rejected()));
}

void DialogFolderChooser::choose(const std::optional<std::string>& start,
                                 std::function<void(const std::string&)> chosen) {
    if (!m_dialog)
        return;
    m_chosen = std::move(chosen);
    if (start)
        m_dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(*start)));
    QMetaObject::invokeMethod(m_dialog, "open");
}

void DialogFolderChooser::accepted() {
    const QUrl folder = m_dialog->property("selectedFolder").toUrl();
    const std::function<void(const std::string&)> chosen = std::exchange(m_chosen, {});
    if (chosen && folder.isLocalFile())
        chosen(QDir::cleanPath(folder.toLocalFile()).toStdString());
}

void DialogFolderChooser::rejected() { m_chosen = {}; }

}  // namespace tambri
