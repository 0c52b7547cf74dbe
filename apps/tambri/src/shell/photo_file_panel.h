// The panel in which the user picks photos for the virtual camera: the path panel for existing
// files, which takes several at once under Shift- and Ctrl-click in Qt's own dialog. It opens in
// the folder of the last pick, in this run or an earlier one (at first the model's start folder);
// the files accepted go to the model.
#pragma once

#include <QObject>

#include "shell/path_panel.h"

class QWindow;

namespace tambri {

class AppModel;
class Defaults;

class PhotoFilePanel : public QObject {
    Q_OBJECT
public:
    PhotoFilePanel(AppModel& model, QWindow* window, Defaults* remembered = nullptr, QObject* parent = nullptr);
    void open();

private:
    AppModel& m_model;
    PathPanel m_panel;
};

}  // namespace tambri
