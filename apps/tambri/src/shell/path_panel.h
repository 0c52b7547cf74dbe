// The one way the main window asks for a path (the photo folder, a folder to import from, photos to
// add): the file dialog, the desktop's where Qt's platform theme offers one, else Qt's own, made on
// first use and kept. Each time it opens in the folder last chosen through it, in this run or an
// earlier one (the defaults keep it under "<name>Folder"; at first the one its caller names), its
// name field empty and nothing selected, so that only what the user types or picks now decides;
// its suggestions and tooltips go with it, so that nothing is left over the window to take the next
// click.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWindow;

namespace tambri {

class Defaults;

class PathPanel : public QObject {
    Q_OBJECT
public:
    struct Kind {
        QString name;  // the dialog's object name
        QString title;
        QString acceptLabel;  // empty: the platform's
        bool folder = false;  // one folder, else existing files (several at once)
        QStringList filters;  // for files
    };

    // `remembered` (none: this run only) keeps the last folder across runs.
    PathPanel(QWindow* window, Kind kind, Defaults* remembered = nullptr, QObject* parent = nullptr);
    ~PathPanel() override;

    // Shows the panel, in the folder last chosen through it while that is there, else in `start`.
    // chosen runs on the main thread with the paths accepted (a folder: the one typed, selected or
    // stood in); a cancelled panel never calls it. Nothing without a widget application.
    void open(const QString& start, std::function<void(const QStringList&)> chosen);

private:
    void build();
    // Hides what the panel shows over other windows: its fields' suggestions and any tooltip.
    void closePopups();

    QPointer<QWindow> m_window;
    Kind m_kind;
    QPointer<QFileDialog> m_dialog;
    Defaults* m_remembered;
    QString m_lastFolder;
    std::function<void(const QStringList&)> m_chosen;
};

}  // namespace tambri
