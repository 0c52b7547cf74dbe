// One row of the device table, or its heading: seven cells of fixed width but the cameras, which
// take what is left. The cameras keep at least the width of their heading, which the name gives up,
// so a window of the default size still reads "Cameras plugged in".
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
    readonly property real camerasLeft: width - 140 - 220 - 90 - 190 - 90 - 90
    readonly property real camerasAtLeast: Math.ceil(camerasHeading.advanceWidth) + 8
    TextMetrics {
        id: camerasHeading
        font.pointSize: Theme.bodySize * 0.85
        text: "Cameras plugged in"
    }

    component Cell: PlainText {
        y: (root.height - (root.heading ? 6 : 0) - implicitHeight) / 2
        font.pointSize: root.fontSize
        elide: Text.ElideRight
        maximumLineCount: 1
        rightPadding: 8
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
        width: 220 - Math.max(0, root.camerasAtLeast - root.camerasLeft)
        text: root.name
        color: root.plain
    }
    Cell { objectName: "DevicePlatform"; width: 90; text: root.platform; color: Theme.secondary }
    Cell {
        objectName: "DeviceCameras"
        width: Math.max(root.camerasAtLeast, root.camerasLeft)
        text: root.cameras
        color: root.plain
    }
    Cell {
        objectName: "DeviceHolds"
        width: 190
        text: root.holds
        color: root.heading || !root.holdsLit ? Theme.secondary : Theme.primary
        HoverHandler { id: holdsHover }
        ToolTip.visible: holdsHover.hovered && root.holdsHelp !== ""
        ToolTip.text: root.holdsHelp
        ToolTip.delay: 600
    }
    Cell { objectName: "DevicePaired"; width: 90; text: root.paired; color: Theme.secondary }
    Cell { objectName: "DeviceLastSeen"; width: 90; text: root.lastSeen; color: Theme.secondary }
}
