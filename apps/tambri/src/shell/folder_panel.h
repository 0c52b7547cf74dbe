// The folder panel of the import page: the main window's FolderDialog ("ImportFolderPanel"),
// started in the folder asked for; the folder accepted is handed to the one waiting caller.
#pragma once

#include <QObject>
#include <QPointer>

#include "model/folder_chooser.h"

namespace tambri {

class DialogFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
public:
    // The dialog is found in the window by its object name; without one, choose does nothing.
    explicit DialogFolderChooser(QObject* window, QObject* parent = nullptr);
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override;

private slots:
    void accepted();
    void rejected();

private:
    QPointer<QObject> m_dialog;
    std::function<void(const std::string&)> m_chosen;
};

}  // namespace tambri
