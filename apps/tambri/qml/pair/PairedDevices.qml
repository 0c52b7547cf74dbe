// The account's devices as the server last said, one row each; the times age every 15 seconds
// without a refresh.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    objectName: "PairedDevices"
    // The time the rows are worked out against; the timer moves it on.
    property date now: new Date()
    property var rows: []
    function reread() { rows = PairPage.deviceRows(now) }
    onNowChanged: reread()
    Component.onCompleted: reread()
    Connections {
        target: PairPage
        function onChanged() { root.reread() }
    }
    spacing: 8
    width: parent ? parent.width : 1100

    Timer {
        objectName: "DevicesClock"
        interval: 15000
        repeat: true
        running: true
        onTriggered: root.now = new Date()
    }

    SectionHeading { title: "Paired devices"; note: PairPage.devicesNote }
    PlainText {
        objectName: "NoDevices"
        visible: PairPage.deviceCount === 0
        text: "The server has not said yet. This fills in when it can be reached."
        color: Theme.secondary
    }
    Rectangle {
        objectName: "DeviceTable"
        visible: PairPage.deviceCount > 0
        width: Math.min(1100, root.width)
        height: table.implicitHeight + 12 + (sideways.visible ? sideways.height : 0)
        radius: 8
        color: Theme.windowBackground
        border.color: Theme.separator
        border.width: 1

        // Narrower than the rows read whole at, the table scrolls sideways, as Photos' does.
        Flickable {
            id: across
            objectName: "DeviceTableScroll"
            x: 14
            y: 10
            width: parent.width - 28
            height: table.implicitHeight + (sideways.visible ? sideways.height : 0)
            clip: true
            contentWidth: table.width
            contentHeight: table.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width
            ScrollBar.horizontal: ScrollBar {
                id: sideways
                objectName: "DeviceTableScrollBar"
                policy: across.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: across.interactive
            }

            Column {
                id: table
                width: Math.max(across.width, headingRow.floorWidth)
                DeviceRow {
                    id: headingRow
                    width: parent.width
                    heading: true
                    status: "Status"
                    name: "Name"
                    platform: "Platform"
                    cameras: "Cameras plugged in"
                    holds: "Holds"
                    paired: "Paired"
                    lastSeen: "Last seen"
                }
                Repeater {
                    model: root.rows
                    delegate: Column {
                        required property var modelData
                        required property int index
                        width: table.width
                        Rectangle { width: parent.width; height: 1; color: Theme.separator }
                        DeviceRow {
                            objectName: "device-" + index
                            width: parent.width
                            live: modelData.live
                            status: modelData.status
                            name: modelData.name
                            platform: modelData.platform
                            cameras: modelData.cameras
                            holds: modelData.holds
                            holdsLit: modelData.holdsLit
                            holdsHelp: modelData.holdsHelp
                            paired: modelData.paired
                            lastSeen: modelData.lastSeen
                        }
                    }
                }
            }
        }
    }
}
