// Places the views' shared tooltip centred above its item, in place of the style's binding (see the
// header): the item's width is read in C++, which never refuses an item, and only while the item is
// in a window; an item without one is let go, so the popup never holds an item as it goes.
#include "shell/tooltip_place.h"

#include <QChildEvent>
#include <QQmlProperty>

namespace tambri {

TooltipPlace::TooltipPlace(QQmlEngine& engine) : QObject(&engine) {}

void TooltipPlace::install(QQmlEngine& engine) {
    if (engine.findChild<TooltipPlace*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto* place = new TooltipPlace(engine);
    // The engine makes its shared tooltip when a view first shows one, and takes it as its child.
    engine.installEventFilter(place);
    for (QObject* child : engine.children())
        if (child->inherits("QQuickToolTip"))
            place->take(child);
}

bool TooltipPlace::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded && watched == parent() && !m_tooltip) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->inherits("QQuickToolTip"))
            take(child);
    }
    return false;
}

void TooltipPlace::take(QObject* tooltip) {
    if (m_tooltip)
        return;
    m_tooltip = tooltip;
    connect(tooltip, &QObject::destroyed, this, [this] {
        m_tooltip = nullptr;
        m_item = nullptr;
    });
    connect(tooltip, SIGNAL(parentChanged()), this, SLOT(follow()));
    connect(tooltip, SIGNAL(implicitWidthChanged()), this, SLOT(place()));
    follow();
}

void TooltipPlace::follow() {
    if (!m_tooltip)
        return;
    if (m_item)
        disconnect(m_item, nullptr, this, nullptr);
    // An item being destroyed has already left its window, and one given in its destruction is no
    // longer an item at all (only its QObject part stands): it is not held, nor read.
    QObject* given = m_tooltip->property("parent").value<QObject*>();
    auto* item = qobject_cast<QQuickItem*>(given);
    if (given && (!item || !item->window())) {
        letGo();
        return;
    }
    m_item = item;
    if (m_item) {
        connect(m_item, &QQuickItem::widthChanged, this, &TooltipPlace::place);
        // An item taken out of its window (a row removed, a page left) goes later: its tooltip,
        // shown or on its way, goes now, or it would open with nowhere to show.
        connect(m_item, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
            if (!window)
                letGo();
        });
    }
    place();
}

void TooltipPlace::letGo() {
    if (m_item)
        disconnect(m_item, nullptr, this, nullptr);
    m_item = nullptr;
    QMetaObject::invokeMethod(m_tooltip, "close");
    m_tooltip->setProperty("parent", QVariant::fromValue<QQuickItem*>(nullptr));
}

void TooltipPlace::place() {
    if (!m_tooltip)
        return;
    const qreal width = m_tooltip->property("implicitWidth").toReal();
    // Written through QML, which drops the style's binding.
    QQmlProperty(m_tooltip, "x").write(m_item ? (m_item->width() - width) / 2 : 0.0);
}

}  // namespace tambri
