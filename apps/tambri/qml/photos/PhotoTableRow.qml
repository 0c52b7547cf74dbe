// One photo in the table: thumbnail, when it came and when it was taken, camera, file name, size,
// tags, rating with the cull mark, and the start of its uuid. A click selects it, a double click
// or its file name opens its page.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var row
    property bool selected: false
    property var tagsOn: []
    property var focusModel: App.photos.focus
    readonly property bool pointed: hover.hovered
    signal tag(string tag)
    signal open()
    // As the headings: Camera and Tags give up to 50 each so that the file name shows whole.
    readonly property real squeeze: FileColumn.squeeze(width - 12 - 776 - 96, 100)
    readonly property real fileWidth: Math.max(60, width - 12 - 776 - 96 + squeeze)
    implicitHeight: Math.max(44, cells.implicitHeight + 8)
    height: implicitHeight

    function helpOf(micros) { return micros >= 1 ? Formats.exact(micros) : "" }
    readonly property real now: { App.refreshes; return Formats.nowMicros() }

    // A text cell: the text, or a tertiary dash for none.
    component Cell: PlainText {
        property string value
        text: value === "" ? "\u2014" : value
        color: value === "" ? Theme.tertiary : Theme.primary
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    RowSurface {
        anchors.fill: parent
        culled: root.row.culled
        selected: root.selected
        pointed: root.pointed
        radius: 4
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.separator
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
    Row {
        id: cells
        objectName: "RowCells"
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item {
            width: 60
            height: 36
            Picture {
                objectName: "RowThumb"
                width: 54
                height: 36
                path: root.row.thumbnailPath
                pixels: 108
                fill: true
            }
        }
        Cell {
            objectName: "RowImported"
            width: 80
            anchors.verticalCenter: parent.verticalCenter
            value: Formats.ago(root.row.recordedAt, root.now)
            HoverHandler { id: importedHover }
            ToolTip.visible: importedHover.hovered && root.helpOf(root.row.recordedAt) !== ""
            ToolTip.text: root.helpOf(root.row.recordedAt)
            ToolTip.delay: 600
        }
        PlainText {
            objectName: "RowCaptured"
            width: 80
            anchors.verticalCenter: parent.verticalCenter
            text: Formats.ago(root.row.capturedAt, root.now)
            elide: Text.ElideRight
            HoverHandler { id: capturedHover }
            ToolTip.visible: capturedHover.hovered && root.helpOf(root.row.capturedAt) !== ""
            ToolTip.text: root.helpOf(root.row.capturedAt)
            ToolTip.delay: 600
        }
        Cell {
            objectName: "RowCamera"
            width: 140 - root.squeeze / 2
            anchors.verticalCenter: parent.verticalCenter
            value: root.row.cameraModel
        }
        PhotoNameLink {
            objectName: "RowFile"
            width: root.fileWidth
            anchors.verticalCenter: parent.verticalCenter
            name: root.row.storedName
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            onOpen: root.open()
        }
        Cell {
            objectName: "RowSize"
            width: 90
            anchors.verticalCenter: parent.verticalCenter
            value: root.row.width >= 1 && root.row.height >= 1 ? root.row.width + "\u00d7" + root.row.height : ""
        }
        Item {
            objectName: "RowTags"
            width: 140 - root.squeeze / 2
            height: Math.max(noTags.implicitHeight, pills.implicitHeight)
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            Cell {
                id: noTags
                visible: root.row.tags.length === 0
                value: ""
            }
            Row {
                id: pills
                spacing: 4
                Repeater {
                    model: root.row.tags
                    delegate: TagPill {
                        required property string modelData
                        objectName: "rowtag-" + modelData
                        tag: modelData
                        on: root.tagsOn.indexOf(modelData) >= 0
                        onActivated: root.tag(modelData)
                    }
                }
            }
        }
        Row {
            width: 116
            anchors.verticalCenter: parent.verticalCenter
            VerdictStars {
                objectName: "RowStars"
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.row.uuid
                rating: root.row.rating
            }
            MarkGlyph {
                objectName: "RowMark"
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.row.uuid
                culled: root.row.culled
                emphasised: root.pointed
            }
        }
        PlainText {
            objectName: "RowUuid"
            width: 70
            anchors.verticalCenter: parent.verticalCenter
            // The last 8 characters, the random part: the first ones are the time, alike for the
            // photos of an hour. The help text has the whole uuid.
            text: root.row.uuid.slice(-8)
            color: Theme.secondary
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            HoverHandler { id: uuidHover }
            ToolTip.visible: uuidHover.hovered
            ToolTip.text: root.row.uuid
            ToolTip.delay: 600
        }
    }
}
