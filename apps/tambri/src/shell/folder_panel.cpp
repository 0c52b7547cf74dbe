// The folder panels over the path panel: the folder chosen goes to the model as one path.
#include "shell/folder_panel.h"

namespace tambri {

DialogFolderChooser::DialogFolderChooser(QWindow* window, const QString& name, const QString& title,
                                         const QString& acceptLabel, Defaults* remembered, QObject* parent)
    : QObject(parent), m_panel(window, {name, title, acceptLabel, true, {}}, remembered) {}

void DialogFolderChooser::choose(const std::optional<std::string>& start,
                                 std::function<void(const std::string&)> chosen) {
    m_panel.open(start ? QString::fromStdString(*start) : QString(),
                 [chosen = std::move(chosen)](const QStringList& folders) { chosen(folders.first().toStdString()); });
}

}  // namespace tambri
