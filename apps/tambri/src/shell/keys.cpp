#include "shell/keys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>

namespace tambri {

namespace {

QPointer<QQuickWindow> mainWindow;
Keys* installed = nullptr;

bool isTextControl(const QQuickItem* item) {
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

bool inPopup(const QQuickItem* item) {
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (at->inherits("QQuickPopupItem"))
            return true;
    return false;
}

// The topmost shown item under this point of the scene, at or below item: children before their
// parent, the later painted first. A clipping item hides what lies outside it.
QQuickItem* topmostAt(QQuickItem* item, QPointF scenePoint) {
    if (!item->isVisible() || item->opacity() <= 0)
        return nullptr;
    const bool inside = item->contains(item->mapFromScene(scenePoint));
    if (item->clip() && !inside)
        return nullptr;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if (QQuickItem* hit = topmostAt(*child, scenePoint))
            return hit;
    return inside ? item : nullptr;
}

// Once the window is first active, the focus goes to its content item, once; a sheet open over the
// window keeps its own focus.
void unfocusOnFirstActivation(QQuickWindow* window) {
    const QPointer<QQuickWindow> target(window);
    const auto unfocus = [target] {
        QTimer::singleShot(0, target, [target] {
            if (target && !inPopup(target->activeFocusItem()))
                Keys::unfocus(target);
        });
    };
    if (window->isActive()) {
        unfocus();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QWindow::activeChanged, window, [window, connection, unfocus] {
        if (!window->isActive())
            return;
        QObject::disconnect(*connection);
        unfocus();
    });
}

}  // namespace

void Keys::install(Handler handler) {
    if (installed)
        return;
    installed = new Keys(std::move(handler));
    installed->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}

void Keys::setWindow(QQuickWindow* window) {
    if (window == mainWindow)
        return;
    mainWindow = window;
    if (window)
        unfocusOnFirstActivation(window);
}

QQuickWindow* Keys::window() { return mainWindow; }

void Keys::unfocus(QQuickWindow* window) {
    QQuickItem* root = window->contentItem();
    // Each item let go hands the focus to its enclosing scope, up to the window's own content.
    for (int depth = 0; depth < 64; ++depth) {
        QQuickItem* focused = window->activeFocusItem();
        if (!focused || focused == root)
            break;
        focused->setFocus(false);
    }
    root->forceActiveFocus();
}

uint16_t Keys::codeOf(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Escape: return 53;
    case Qt::Key_Return: return 36;
    case Qt::Key_Enter: return 76;
    case Qt::Key_Left: return 123;
    case Qt::Key_Right: return 124;
    case Qt::Key_Down: return 125;
    case Qt::Key_Up: return 126;
    default: return 0xFFFF;
    }
}

bool Keys::takesTyping(const QQuickItem* focus) {
    for (const QQuickItem* item = focus; item; item = item->parentItem()) {
        // Text fields and areas, a spin box's field; an open menu or other popup.
        if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit") ||
            item->inherits("QQuickPopupItem"))
            return true;
        // A combo box keeps the focus while its list is open, and takes the keys for it.
        if (item->inherits("QQuickComboBox")) {
            const QObject* popup = item->property("popup").value<QObject*>();
            if (popup && popup->property("visible").toBool())
                return true;
        }
    }
    return false;
}

bool Keys::forHandler(QQuickWindow* window, const QKeyEvent& event) {
    // Shift, the keypad and AltGr do not count; menu shortcuts keep Control, Alt and Meta.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (window->property("sheetOpen").toBool())
        return false;
    return !takesTyping(window->activeFocusItem());
}

bool Keys::eventFilter(QObject* watched, QEvent* event) {
    // A press on anything but a text control or a popup takes the focus out of the page's text
    // field before the press is delivered, so the page's keys work again at once. A field in a
    // sheet keeps it: the sheet takes the keys anyway. An item without input of its own laid over
    // a field may hide the field from this look; the field then takes the focus back as the press
    // reaches it.
    if (event->type() == QEvent::MouseButtonPress && mainWindow && watched == mainWindow) {
        const QQuickItem* focus = mainWindow->activeFocusItem();
        const QPointF at = static_cast<const QMouseEvent*>(event)->scenePosition();
        if (focus && isTextControl(focus) && !inPopup(focus) && !takesTyping(topmostAt(mainWindow->contentItem(), at)))
            unfocus(mainWindow);
        return false;
    }
    // A button or segment clicked does not keep the keyboard focus the click gave it: once the
    // click is delivered, the focus goes back to the window's content.
    if (event->type() == QEvent::MouseButtonRelease && mainWindow && watched == mainWindow) {
        QTimer::singleShot(0, mainWindow, [] {
            const QQuickItem* focus = mainWindow ? mainWindow->activeFocusItem() : nullptr;
            if (focus && focus->inherits("QQuickAbstractButton") && !takesTyping(focus))
                unfocus(mainWindow);
        });
        return false;
    }
    // Only the press as delivered to the main window itself, not Qt Quick's copies for its items.
    if (event->type() != QEvent::KeyPress || !mainWindow || watched != mainWindow)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!forHandler(mainWindow, key))
        return false;
    return m_handler(codeOf(key), key.text().toStdString());
}

}  // namespace tambri
