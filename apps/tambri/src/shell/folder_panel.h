// A folder panel of the main window ("ImportFolderPanel" for the import page, "PhotoFolderPanel"
// for the photo folder): the path panel in folder mode, which takes the folder the user stands in
// as well as one selected or typed, with or without folders in it. It opens in the folder last
// chosen through it (in an earlier run too), else where the caller says; the folder accepted goes to
// the one waiting caller.
#pragma once

#include <QObject>
#include <QString>

#include "model/folder_chooser.h"
#include "shell/path_panel.h"

class QWindow;

namespace tambri {

class DialogFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
public:
    DialogFolderChooser(QWindow* window, const QString& name, const QString& title, const QString& acceptLabel,
                        Defaults* remembered = nullptr, QObject* parent = nullptr);
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override;

private:
    PathPanel m_panel;
};

}  // namespace tambri
