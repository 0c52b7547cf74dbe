// The views' tooltips are one popup of the engine's, shown above the item it was last shown for.
// The style places it with a compiled binding that reads that item's width, and prints a TypeError
// when the item is being destroyed. Here the popup is placed from C++ as the style would, and never
// kept for an item that has left its window (an item on its way out, or with nowhere to show it).
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace tambri {

class TooltipPlace : public QObject {
    Q_OBJECT
public:
    // Places the engine's shared tooltip from the moment the views first show it.
    static void install(QQmlEngine& engine);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TooltipPlace(QQmlEngine& engine);
    void take(QObject* tooltip);
    void letGo();

private slots:
    void follow();
    void place();

private:

    QObject* m_tooltip = nullptr;
    QPointer<QQuickItem> m_item;
};

}  // namespace tambri
