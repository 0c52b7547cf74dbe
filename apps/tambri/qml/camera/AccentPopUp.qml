// The capsule button of the session menu: accent-filled while its window is the active one,
// the quiet fill otherwise, darkened while pointed at and more while pressed, faded while off.
import QtQuick
import QtQuick.Controls
import Tambri

Button {
    id: root
    // The window's control-active state: true while it is the key window.
    property bool active: Window.active
    readonly property bool pointed: hovered
    readonly property color foreground: active ? "white" : Theme.primary
    readonly property real overlay: down ? 0.12 : pointed ? 0.06 : 0
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    background: Rectangle {
        objectName: "Capsule"
        radius: height / 2
        color: root.active ? Theme.accent : Theme.quaternary
        Rectangle {
            objectName: "CapsuleOverlay"
            anchors.fill: parent
            radius: height / 2
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, root.overlay)
        }
    }
}
