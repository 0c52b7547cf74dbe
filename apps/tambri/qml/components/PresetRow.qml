// One ready-made filter: shows whether it is on, washes under the pointer, toggles on a click.
import QtQuick
import Tambri

Rectangle {
    id: root
    property bool on: false
    property bool usable: true
    property var tap: null
    default property alias content: row.data
    readonly property bool pointed: area.containsMouse
    readonly property color ink: usable ? Theme.primary : Theme.tertiary
    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6
    radius: 5
    color: on ? Theme.selection : pointed && usable && tap ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                                                          : "transparent"
    Row {
        id: row
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        // A row without its own action lets clicks through to what it holds (the stars).
        acceptedButtons: root.tap ? Qt.LeftButton : Qt.NoButton
        onClicked: if (root.usable && root.tap) root.tap()
    }
}
