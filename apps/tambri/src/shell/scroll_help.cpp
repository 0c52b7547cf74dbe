/*
 * An application-wide event filter looks at wheel and key events before they are delivered, closes
 * the tool tips of the window concerned and lets the event go on.
 */
#include "shell/scroll_help.h"

#include <QCoreApplication>
#include <QQuickItem>

namespace tambri {

namespace {
ScrollHelp* installed = nullptr;
}

void ScrollHelp::install() {
    if (installed)
        return;
    installed = new ScrollHelp;
    installed->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

void ScrollHelp::close(QQuickWindow* window) {
    // Popups show in the window's overlay; a tool tip's item belongs to the tool tip itself.
    for (QQuickItem* layer : window->contentItem()->childItems()) {
        // Matched by class name, and closed by method name below, as these Qt types have no public
        // C++ header.
        if (!layer->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem* shown : layer->childItems()) {
            QObject* popup = shown->parent();
            if (popup && popup->inherits("QQuickToolTip") && shown->isVisible())
                QMetaObject::invokeMethod(popup, "close");
        }
    }
}

bool ScrollHelp::eventFilter(QObject* watched, QEvent* event) {
    // The application's filter sees events for other objects too; the cast picks out those sent to
    // a Qt Quick window.
    if (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress)
        if (auto* window = qobject_cast<QQuickWindow*>(watched))
            close(window);
    return false;
}

}  // namespace tambri
