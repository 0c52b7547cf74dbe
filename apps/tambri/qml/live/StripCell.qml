// One frame of the filmstrip: its thumbnail, name, time of capture, stars and cull mark; a click
// puts it on the stage.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Rectangle {
    id: root
    property var frame
    property bool presented: false
    readonly property bool pointed: cellArea.containsMouse
    signal present()
    width: 188
    height: column.implicitHeight + 9
    radius: 5
    color: presented ? Theme.selection : pointed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    border.width: 1
    border.color: presented ? Theme.accent : "transparent"

    MouseArea {
        id: cellArea
        anchors.fill: parent
        hoverEnabled: true
        // The stars and the cross judge the photo; anywhere else presents it.
        onClicked: (mouse) => {
            const at = mapToItem(verdicts, mouse.x, mouse.y)
            if (!verdicts.contains(at))
                root.present()
        }
    }
    Column {
        id: column
        x: 4
        y: 5
        width: 180
        spacing: 2
        Picture {
            objectName: "CellThumb"
            width: 180
            height: 120
            path: root.frame ? root.frame.thumbnailPath : ""
            pixels: 360
            fill: true
            missing: ""
        }
        PlainText {
            objectName: "CellName"
            width: 180
            text: root.frame ? root.frame.storedName : ""
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: text
        }
        PlainText {
            objectName: "CellTime"
            text: root.frame ? Formats.clock(root.frame.capturedAt) : ""
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
        Row {
            id: verdicts
            spacing: 0
            VerdictStars {
                objectName: "CellStars"
                uuid: root.frame ? root.frame.uuid : ""
                rating: root.frame ? root.frame.rating : 0
                size: Theme.bodySize * 0.85
            }
            Item { width: 4; height: 1 }
            MarkGlyph {
                objectName: "CellMark"
                uuid: root.frame ? root.frame.uuid : ""
                culled: root.frame ? root.frame.culled : false
                emphasised: root.pointed
            }
        }
    }
}
