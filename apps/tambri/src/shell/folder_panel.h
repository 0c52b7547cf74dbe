// A folder panel of the main window: its FolderDialog by name ("ImportFolderPanel" for the import
// page, "PhotoFolderPanel" for the photo folder), started in the folder asked for; the folder
// accepted is handed to the one waiting caller.
#pragma once

#include <QObject>
#include <QPointer>

#include "model/folder_chooser.h"

namespace tambri {

class DialogFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
public:
    // The dialog is found in the window by its object name; without one, choose does nothing.
    explicit DialogFolderChooser(QObject* window, const char* panel = "ImportFolderPanel", QObject* parent = nullptr);
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override;

private slots:
    void accepted();
    void rejected();

private:
    QPointer<QObject> m_dialog;
    std::function<void(const std::string&)> m_chosen;
};

}  // namespace tambri
