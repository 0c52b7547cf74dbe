// Help texts (tool tips) close when the wheel turns or a key is pressed, as either may scroll a list
// under them: the help of a row moves with it and, drawn above the window's content and not clipped
// by the list, would hang over the toolbar; while it shows, the rows under a resting pointer are
// not hovered anew as they move.
#pragma once

#include <QObject>
#include <QQuickWindow>

namespace tambri {

class ScrollHelp : public QObject {
public:
    // Installs the filter once per process, for every Qt Quick window.
    static void install();
    // Closes every help text open in the window.
    static void close(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScrollHelp() = default;
};

}  // namespace tambri
