// One photo's transfer: thumbnail, last activity, file name, dimensions, size, the files moved and
// the state with its button. A click selects it, a double click or its file name opens its page.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var row
    property bool selected: false
    property var focusModel: App.transfers.focus
    readonly property bool pointed: hover.hovered
    signal open()
    // As the headings: "Files moved" gives up to 100 so that the file name shows whole.
    readonly property real squeeze: FileColumn.squeeze(width - 12 - 798 - 72, 100)
    readonly property real fileWidth: Math.max(60, width - 12 - 798 - 72 + squeeze)
    implicitHeight: Math.max(44, cells.implicitHeight + 8)
    height: implicitHeight

    readonly property real now: { App.refreshes; return Formats.nowMicros() }
    readonly property string lastHelp: row.lastActivityAt >= 1 ? Formats.exact(row.lastActivityAt) : ""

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
                objectName: "TransferThumb"
                anchors.centerIn: parent
                width: 54
                height: 36
                path: root.row.thumbnailPath
                pixels: 108
                fill: true
                missing: ""
            }
        }
        Cell {
            objectName: "TransferLast"
            width: 86
            anchors.verticalCenter: parent.verticalCenter
            value: root.row.lastActivityAt >= 1 ? Formats.ago(root.row.lastActivityAt, root.now) : ""
            readonly property string help: root.lastHelp
            HoverHandler { id: lastHover }
            ToolTip.visible: lastHover.hovered && help !== ""
            ToolTip.text: help
            ToolTip.delay: 600
        }
        PhotoNameLink {
            objectName: "TransferFile"
            width: root.fileWidth
            anchors.verticalCenter: parent.verticalCenter
            name: root.row.storedName
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            onOpen: root.open()
        }
        Cell {
            objectName: "TransferDimensions"
            width: 90
            anchors.verticalCenter: parent.verticalCenter
            value: root.row.width >= 1 && root.row.height >= 1 ? root.row.width + "\u00d7" + root.row.height : ""
        }
        Cell {
            objectName: "TransferSize"
            width: 72
            anchors.verticalCenter: parent.verticalCenter
            value: root.row.byteSize >= 1 ? Formats.bytes(root.row.byteSize) : ""
        }
        Item {
            objectName: "TransferMoved"
            width: 300 - root.squeeze
            height: moved.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            Row {
                id: moved
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Repeater {
                    model: root.row.moved
                    delegate: MovedPill {
                        required property var modelData
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        file: modelData
                    }
                }
            }
        }
        StateCell {
            width: 190
            anchors.verticalCenter: parent.verticalCenter
            row: root.row
        }
    }
}
