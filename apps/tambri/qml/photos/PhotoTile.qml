// One photo in the grid: its thumbnail, file name, rating and cull mark in a square.
import QtQuick
import Tambri
import "../components"

Item {
    id: root
    property var row
    property bool selected: false
    property var focusModel: App.photos.focus
    readonly property bool pointed: hover.hovered
    signal open()
    width: 190
    height: 190

    RowSurface {
        anchors.fill: parent
        culled: root.row.culled
        selected: root.selected
        pointed: root.pointed
        radius: 6
    }
    HoverHandler {
        id: hover
        onHoveredChanged: root.focusModel.hover(root.row.uuid, hovered)
    }
    TapHandler {
        onTapped: root.focusModel.select(root.row.uuid)
        onDoubleTapped: {
            root.focusModel.select(root.row.uuid)
            root.open()
        }
    }
    Column {
        x: 7
        y: 7
        width: parent.width - 14
        spacing: 4
        Picture {
            objectName: "TileThumb"
            width: 176
            height: 118
            path: root.row.thumbnailPath
            pixels: 352
            fill: true
            missing: "No thumbnail yet"
        }
        PhotoNameLink {
            objectName: "TileFile"
            width: parent.width
            name: root.row.storedName
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            onOpen: root.open()
        }
        Item {
            width: parent.width
            height: Math.max(stars.implicitHeight, mark.implicitHeight)
            VerdictStars {
                id: stars
                objectName: "TileStars"
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.row.uuid
                rating: root.row.rating
            }
            MarkGlyph {
                id: mark
                objectName: "TileMark"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.row.uuid
                culled: root.row.culled
                emphasised: root.pointed
            }
        }
    }
}
