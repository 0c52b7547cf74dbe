// The panel in which the user picks photos for the virtual camera: the desktop's own file chooser
// where Qt's platform theme offers one (GTK or the desktop portal), else Qt's own file dialog, which
// takes several files at once under Shift- and Ctrl-click. The files accepted go to the model.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;
class QWindow;

namespace tambri {

class AppModel;

class PhotoFilePanel : public QObject {
    Q_OBJECT
public:
    PhotoFilePanel(AppModel& model, QWindow* window, QObject* parent = nullptr);
    ~PhotoFilePanel() override;
    // Shows the panel in the folder of the last pick (at first the model's start folder), with no
    // name left in it; nothing without a widget application.
    void open();

private:
    AppModel& m_model;
    QPointer<QWindow> m_window;
    QPointer<QFileDialog> m_dialog;
    QString m_lastFolder;  // of the files last picked
};

}  // namespace tambri
