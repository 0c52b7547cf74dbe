// The look of a table row that is culled, selected or under the pointer: a fill behind it and an
// accent outline inside its edge.
import QtQuick
import Tambri

Item {
    id: root
    property bool culled: false
    property bool selected: false
    property bool pointed: false
    property real radius: 6
    readonly property color fill: culled ? VerdictColor.markWash
        : pointed && !selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    readonly property color outline: selected ? Theme.accent : "transparent"
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.fill
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 2
        border.color: root.outline
    }
}
