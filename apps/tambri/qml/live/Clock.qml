// A view's clock: ticks every second while its page is active, every hour otherwise, from the
// moment the view is built; `now` is the tick's time in microseconds.
import QtQuick

Timer {
    property bool active: false
    property real now: Date.now() * 1000
    interval: active ? 1000 : 3600000
    running: true
    repeat: true
    onTriggered: now = Date.now() * 1000
}
