// One object of the import grid: its thumbnail with the state pill in the corner, its name and its
// capture time, in a tile 190 points wide. A click chooses it, with Shift a run; only an importable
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
    width: 190
    implicitHeight: column.implicitHeight + 14

    RowSurface {
        objectName: "TileSurface"
        anchors.fill: parent
        selected: root.selected
        pointed: root.pointed
        radius: 6
    }
    Column {
        id: column
        x: 7
        y: 7
        width: 176
        spacing: 4
        PictureBox {
            objectName: "TilePicture"
            width: 176
            height: 118
            fill: true
            source: root.picture
            opacity: root.row.standsBack ? 0.45 : 1
        }
        PlainText {
            objectName: "TileName"
            width: parent.width
            text: root.row.name
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: text
            ToolTip.delay: 600
        }
        PlainText {
            objectName: "TileTaken"
            width: parent.width
            height: Math.max(implicitHeight, Theme.bodySize * 1.2)
            text: root.row.taken
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            maximumLineCount: 1
        }
    }
    ImportStatePill {
        // over the picture's bottom-leading corner, 5 points in
        x: 7 + 5
        y: 7 + 118 - 5 - height
        widest: 176 - 2 * 5
        state: root.row.state
        text: root.row.said
        help: root.row.help
    }
    // Follows the pointer without taking its hover from the name's and the pill's tooltips.
    HoverHandler { id: pointer }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: (mouse) => root.touch((mouse.modifiers & Qt.ShiftModifier) !== 0)
    }
}
