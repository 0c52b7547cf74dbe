// The plain keys of the main window: one filter over the application hands the key presses aimed
// at the main window itself, without Control, Alt or Meta, to the application model's handler, and
// swallows the ones it uses. Keys typed into a control that takes typing (a text field or area, a
// spin box's field, an open menu or combo box), into a sheet over the window or into another
// window go on as usual. A button clicked does not keep the focus, and a press outside a text field
// takes the focus out of it. The first time the main window is active, no item holds the focus, so
// the window never opens with a field taking the keys (a sheet open over it keeps its field's).
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <cstdint>
#include <functional>
#include <string>

class QKeyEvent;

namespace tambri {

class Keys : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(uint16_t code, const std::string& characters)>;

    // Installs the filter once per process; a later call keeps the first handler.
    static void install(Handler handler);
    // The main window the keys are for; empty until set, and again once that window is gone.
    static void setWindow(QQuickWindow* window);
    static QQuickWindow* window();
    // No item of the window holds the focus: its content does.
    static void unfocus(QQuickWindow* window);
    // The code the handler knows a key by: Escape 53, Return 36, keypad Enter 76, arrows 123-126,
    // any other key 0xFFFF.
    static uint16_t codeOf(const QKeyEvent& event);
    // Whether keys aimed at this focus are typing: it is, or lies in, a text input or a popup.
    static bool takesTyping(const QQuickItem* focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Keys(Handler handler) : m_handler(std::move(handler)) {}
    static bool forHandler(QQuickWindow* window, const QKeyEvent& event);

    Handler m_handler;
};

}  // namespace tambri
