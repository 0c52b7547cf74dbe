// A folder panel of the main window ("ImportFolderPanel" for the import page, "PhotoFolderPanel"
// for the photo folder): the file dialog in folder mode, the desktop's where it offers one, Qt's own
// otherwise. Either takes the folder the user stands in as well as one selected or typed, with or
// without folders in it. Made on first use and kept; the folder accepted goes to the one waiting
// caller.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "model/folder_chooser.h"

class QFileDialog;
class QWindow;

namespace tambri {

class DialogFolderChooser : public QObject, public FolderChooser {
    Q_OBJECT
public:
    DialogFolderChooser(QWindow* window, QString name, QString title, QString acceptLabel, QObject* parent = nullptr);
    ~DialogFolderChooser() override;
    void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) override;

private:
    QPointer<QWindow> m_window;
    QString m_name;
    QString m_title;
    QString m_acceptLabel;
    QFileDialog* m_dialog = nullptr;
    std::function<void(const std::string&)> m_chosen;
};

}  // namespace tambri
