// One row of the device table, or its heading: seven cells of fixed width but the cameras, which
// take what is left. The cameras keep at least the width of their heading, which the name gives up
// down to a floor, so a window of the default size still reads "Cameras plugged in"; below the
// floor the row keeps its floor width and the table scrolls sideways. A name or camera list cut
// short shows whole on hover.
import QtQuick
import QtQuick.Controls
import Tambri

Row {
    id: root
    property bool heading: false
    property bool live: false
    property string status
    property string name
    property string platform
    property string cameras
    property string holds
    property bool holdsLit: true
    property string holdsHelp
    property string paired
    property string lastSeen
    readonly property real fontSize: heading ? Theme.bodySize * 0.85 : Theme.bodySize
    readonly property color plain: heading ? Theme.secondary : Theme.primary
    objectName: "DeviceRow"
    height: heading ? cellHeight + 6 : Math.max(34, cellHeight)
    readonly property real cellHeight: nameCell.implicitHeight
    // Every cell but the name and the cameras.
    readonly property real fixedWidth: 140 + 90 + 190 + 90 + 90
    readonly property real camerasAtLeast: Math.ceil(camerasHeading.advanceWidth) + 8
    readonly property real nameAtLeast: 120
    // The narrowest the row reads whole at; a table narrower than this scrolls.
    readonly property real floorWidth: fixedWidth + nameAtLeast + camerasAtLeast
    readonly property real nameWidth: Math.max(nameAtLeast, Math.min(220, width - fixedWidth - camerasAtLeast))
    readonly property real camerasWidth: Math.max(camerasAtLeast, width - fixedWidth - nameWidth)
    TextMetrics {
        id: camerasHeading
        font.pointSize: Theme.bodySize * 0.85
        text: "Cameras plugged in"
    }

    component Cell: PlainText {
        id: cell
        y: (root.height - (root.heading ? 6 : 0) - implicitHeight) / 2
        font.pointSize: root.fontSize
        elide: Text.ElideRight
        maximumLineCount: 1
        rightPadding: 8
        // Cut short, the whole text on hover.
        property string help: truncated ? text : ""
        HoverHandler { id: cellHover }
        ToolTip.visible: cellHover.hovered && cell.help !== ""
        ToolTip.text: cell.help
        ToolTip.delay: 600
    }

    Item {
        width: 140
        height: root.height
        Row {
            spacing: 8
            y: (root.height - (root.heading ? 6 : 0) - height) / 2
            StateDot {
                objectName: "DeviceDot"
                visible: !root.heading
                anchors.verticalCenter: parent.verticalCenter
                color: root.live ? Theme.green : Theme.tertiary
            }
            PlainText {
                objectName: "DeviceStatus"
                text: root.status
                font.pointSize: root.fontSize
                color: root.heading || !root.live ? Theme.secondary : Theme.primary
            }
        }
    }
    Cell {
        id: nameCell
        objectName: "DeviceName"
        width: root.nameWidth
        text: root.name
        color: root.plain
    }
    Cell { objectName: "DevicePlatform"; width: 90; text: root.platform; color: Theme.secondary }
    Cell {
        objectName: "DeviceCameras"
        width: root.camerasWidth
        text: root.cameras
        color: root.plain
    }
    Cell {
        objectName: "DeviceHolds"
        width: 190
        text: root.holds
        color: root.heading || !root.holdsLit ? Theme.secondary : Theme.primary
        help: root.holdsHelp !== "" ? root.holdsHelp : truncated ? text : ""
    }
    Cell { objectName: "DevicePaired"; width: 90; text: root.paired; color: Theme.secondary }
    Cell { objectName: "DeviceLastSeen"; width: 90; text: root.lastSeen; color: Theme.secondary }
}
