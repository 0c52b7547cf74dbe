// One kept file dialog per purpose, reset at each opening and tidied as it closes; Qt's own panel's
// name field and lists are reached by the object names Qt gives them.
#include "shell/path_panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QToolTip>
#include <QWindow>

#include "link/defaults.h"
#include "shell/typed_paths.h"

namespace tambri {

namespace {

std::string rememberedKey(const QString& name) { return (name + "Folder").toStdString(); }

}  // namespace

PathPanel::PathPanel(QWindow* window, Kind kind, Defaults* remembered, QObject* parent)
    : QObject(parent), m_window(window), m_kind(std::move(kind)), m_remembered(remembered) {
    if (m_remembered)
        m_lastFolder = QString::fromStdString(m_remembered->text(rememberedKey(m_kind.name)));
}

PathPanel::~PathPanel() { delete m_dialog; }

void PathPanel::build() {
    m_dialog = new QFileDialog(nullptr, m_kind.title);
    m_dialog->setObjectName(m_kind.name);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (m_kind.folder) {
        m_dialog->setFileMode(QFileDialog::Directory);
        m_dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        m_dialog->setFileMode(QFileDialog::ExistingFiles);
        // The filter reads as words; its patterns stay behind them.
        m_dialog->setOption(QFileDialog::HideNameFilterDetails);
        m_dialog->setNameFilters(m_kind.filters);
    }
    if (!m_kind.acceptLabel.isEmpty())
        m_dialog->setLabelText(QFileDialog::Accept, m_kind.acceptLabel);
    // Whichever way the paths were given (typed, selected, or the folder stood in), both panels
    // tell them so.
    connect(m_dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        const std::function<void(const QStringList&)> waiting = std::exchange(m_chosen, {});
        QStringList paths;
        for (const QString& file : files)
            if (!file.isEmpty())
                paths << QDir::cleanPath(file);
        if (paths.isEmpty())
            return;
        m_lastFolder = m_kind.folder ? paths.first() : QFileInfo(paths.first()).absolutePath();
        if (m_remembered)
            m_remembered->setText(rememberedKey(m_kind.name), m_lastFolder.toStdString());
        if (waiting)
            waiting(paths);
    });
    connect(m_dialog, &QDialog::rejected, this, [this] { m_chosen = {}; });
    connect(m_dialog, &QDialog::finished, this, &PathPanel::closePopups);
    letTypedPathsDecide(m_dialog);
    // Over the main window, as its own panel.
    m_dialog->winId();
    if (m_dialog->windowHandle() && m_window)
        m_dialog->windowHandle()->setTransientParent(m_window);
}

void PathPanel::open(const QString& start, std::function<void(const QStringList&)> chosen) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!m_dialog)
        build();
    m_chosen = std::move(chosen);
    const bool lastThere = !m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir();
    m_dialog->setDirectory(lastThere ? m_lastFolder : start);
    // What was typed or picked last time would be joined by what is typed now, or taken in its place.
    for (QLineEdit* field : m_dialog->findChildren<QLineEdit*>("fileNameEdit"))
        field->clear();
    for (const QAbstractItemView* view : m_dialog->findChildren<QAbstractItemView*>())
        if (view->selectionModel())
            view->selectionModel()->clearSelection();
    m_dialog->open();
}

void PathPanel::closePopups() {
    for (QLineEdit* field : m_dialog->findChildren<QLineEdit*>())
        if (QCompleter* completer = field->completer(); completer && completer->popup())
            completer->popup()->hide();
    QToolTip::hideText();
}

}  // namespace tambri
