// A small row with a turning chevron that opens and closes a section.
import QtQuick
import Tambri

Rectangle {
    id: root
    property string title
    property string held
    property bool open: false
    readonly property bool pointed: hover.hovered
    signal toggled(bool open)
    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 4
    width: held === "" ? implicitWidth : (parent ? parent.width : implicitWidth)
    x: -4
    radius: 4
    color: pointed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: open ? "Shown" : "Hidden"
    readonly property string accessibleValue: open ? "Shown" : "Hidden"

    Row {
        id: row
        x: 4
        y: 2
        spacing: 4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 9
            color: Theme.secondary
            rotation: root.open ? 90 : 0
        }
        PlainText {
            text: root.title
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
        PlainText {
            visible: root.held !== ""
            leftPadding: 4
            text: root.held
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.toggled(!root.open) }
}
