// One object of the import list: its thumbnail (faded when it stands back), name with its pair,
// state, capture time, size and kind. A click chooses it, with Shift a run; only an importable
// object shows the pointer's surface.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var row
    property string picture
    property bool selected: false
    readonly property bool pointed: pointer.hovered && row.importable
    signal touch(bool run)
    readonly property real nameWidth: Math.max(40, width - 12 - 610 - 60)
    implicitHeight: 43 + 6 + 1

    RowSurface {
        objectName: "ImportRowSurface"
        x: 0
        y: 0
        width: parent.width
        height: parent.height - 1
        selected: root.selected
        pointed: root.pointed
        radius: 4
    }
    Row {
        x: 6
        y: 3
        spacing: 12
        Item {
            width: 70
            height: 43
            PictureBox {
                objectName: "ImportRowPicture"
                width: 64
                height: 43
                fill: true
                source: root.picture
                opacity: root.row.standsBack ? 0.45 : 1
            }
        }
        PlainText {
            objectName: "ImportRowName"
            width: root.nameWidth
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.name
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: text
            ToolTip.delay: 600
        }
        Item {
            width: 190
            height: statePill.height
            anchors.verticalCenter: parent.verticalCenter
            ImportStatePill {
                id: statePill
                state: root.row.state
                text: root.row.said
                help: root.row.help
                widest: parent.width
            }
        }
        PlainText {
            objectName: "ImportRowTaken"
            width: 150
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.taken
            color: Theme.secondary
            maximumLineCount: 1
        }
        PlainText {
            objectName: "ImportRowSize"
            width: 90
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.size
            color: Theme.secondary
            maximumLineCount: 1
        }
        PlainText {
            objectName: "ImportRowKind"
            width: 110
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.kind
            color: Theme.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Rectangle {
        width: parent.width
        height: 1
        y: parent.height - 1
        color: Theme.separator
    }
    // Follows the pointer without taking its hover from the name's and the pill's tooltips.
    HoverHandler { id: pointer }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: (mouse) => root.touch((mouse.modifiers & Qt.ShiftModifier) !== 0)
    }
}
