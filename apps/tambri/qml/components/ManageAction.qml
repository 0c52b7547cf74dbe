// A row that names an action and says what it will do; a click anywhere on it acts.
import QtQuick
import Tambri

Rectangle {
    id: root
    property string name
    property string consequence
    property bool destructive: false
    readonly property bool pointed: hover.hovered
    signal act()
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 8
    radius: 5
    color: pointed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: name

    Column {
        id: column
        x: 6
        y: 4
        width: root.width - 12
        spacing: 1
        PlainText {
            objectName: "ActionName"
            text: root.name
            color: root.destructive ? Theme.red : Theme.accent
            font.weight: Font.DemiBold
        }
        PlainText {
            width: parent.width
            text: root.consequence
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            wrapMode: Text.Wrap
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.act() }
}
