#include "shell/folder_panel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QWindow>

namespace tambri {

DialogFolderChooser::DialogFolderChooser(QWindow* window, QString name, QString title, QString acceptLabel,
                                         QObject* parent)
    : QObject(parent), m_window(window), m_name(std::move(name)), m_title(std::move(title)),
      m_acceptLabel(std::move(acceptLabel)) {}

DialogFolderChooser::~DialogFolderChooser() { delete m_dialog; }

void DialogFolderChooser::choose(const std::optional<std::string>& start,
                                 std::function<void(const std::string&)> chosen) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!m_dialog) {
        m_dialog = new QFileDialog(nullptr, m_title);
        m_dialog->setObjectName(m_name);
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
        m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
        m_dialog->setLabelText(QFileDialog::Accept, m_acceptLabel);
        // One folder, whichever way it was given: selected, typed, or the one the panel stands in.
        connect(m_dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
            const std::function<void(const std::string&)> waiting = std::exchange(m_chosen, {});
            if (waiting && !folder.isEmpty())
                waiting(QDir::cleanPath(folder).toStdString());
        });
        connect(m_dialog, &QDialog::rejected, this, [this] { m_chosen = {}; });
        // Over the main window, as its own panel.
        m_dialog->winId();
        if (m_dialog->windowHandle() && m_window)
            m_dialog->windowHandle()->setTransientParent(m_window);
    }
    m_chosen = std::move(chosen);
    if (start)
        m_dialog->setDirectory(QString::fromStdString(*start));
    m_dialog->open();
}

}  // namespace tambri
