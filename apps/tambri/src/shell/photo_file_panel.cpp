// One file dialog, made on first use and kept, so that it opens where the user left it sorted; each
// time in the folder of the last pick, its name field empty.
#include "shell/photo_file_panel.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include "model/app_model.h"
#include "shell/typed_paths.h"

namespace tambri {

PhotoFilePanel::PhotoFilePanel(AppModel& model, QWindow* window, QObject* parent)
    : QObject(parent), m_model(model), m_window(window) {
    connect(&model, &AppModel::photoFilesWanted, this, &PhotoFilePanel::open);
}

PhotoFilePanel::~PhotoFilePanel() { delete m_dialog; }

void PhotoFilePanel::open() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!m_dialog) {
        m_dialog = new QFileDialog(nullptr, "Add photos");
        m_dialog->setObjectName("PhotoFilePanel");
        m_dialog->setFileMode(QFileDialog::ExistingFiles);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // The filter reads as words; its patterns stay behind them.
        m_dialog->setOption(QFileDialog::HideNameFilterDetails);
        m_dialog->setNameFilters(m_model.photoPanelFilters());
        // Qt's own dialog tells its choice only as files (its URL signal is the desktop chooser's);
        // both tell the local files so.
        connect(m_dialog, &QFileDialog::filesSelected, &m_model, [this](const QStringList& files) {
            if (!files.isEmpty())
                m_lastFolder = QFileInfo(files.first()).absolutePath();
            QList<QUrl> urls;
            for (const QString& file : files)
                urls << QUrl::fromLocalFile(file);
            m_model.addPhotoFiles(urls);
        });
        // The panel's own popups close with it: a file-name completer or a tooltip left on screen
        // would eat the next click on the main window.
        connect(m_dialog, &QDialog::finished, this, [this] {
            for (QLineEdit* field : m_dialog->findChildren<QLineEdit*>())
                if (QCompleter* completer = field->completer(); completer && completer->popup())
                    completer->popup()->hide();
            QToolTip::hideText();
        });
        letTypedPathsDecide(m_dialog);
        // Over the main window, as its own panel.
        m_dialog->winId();
        if (m_dialog->windowHandle() && m_window)
            m_dialog->windowHandle()->setTransientParent(m_window);
    }
    m_dialog->setDirectoryUrl(m_lastFolder.isEmpty() ? m_model.photoPanelFolder() : QUrl::fromLocalFile(m_lastFolder));
    // A name typed last time would be joined by the next one typed.
    for (QLineEdit* field : m_dialog->findChildren<QLineEdit*>("fileNameEdit"))
        field->clear();
    m_dialog->open();
}

}  // namespace tambri
