// Who feeds the live view and what is happening now, with "Show latest" while an older frame is held.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var live: App.live
    property bool active: true
    objectName: "LiveStateLine"
    implicitHeight: Math.max(who.implicitHeight, latest.visible ? latest.implicitHeight : 0)
    Clock { id: clock; active: root.active }

    readonly property var devices: live.devices
    readonly property var feeding: {
        const texts = []
        for (const device of devices)
            if (device.reportsCameras && device.cameras !== "")
                texts.push(device.cameras)
        for (const device of devices)
            if (!device.reportsCameras)
                texts.push(device.name)
        return texts
    }
    readonly property string whoText: feeding.length > 0 ? "Tethered to " + feeding.join(", ")
        : devices.length === 0
            ? (live.paired ? "No device connected \u2014 start the app on the computer your camera is plugged into"
                           : "This computer is not paired \u2014 only photos taken here appear")
            : "No camera connected \u2014 plug one into " + devices.map(device => device.name).join(", ")
    readonly property string whereEach: devices.filter(device => device.reportsCameras && device.cameras !== "")
                                               .map(device => device.cameras + " \u2014 on " + device.name).join("\n")

    Row {
        id: left
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        width: Math.max(0, parent.width - right.width - 16)
        StateDot {
            objectName: "LiveDot"
            anchors.verticalCenter: parent.verticalCenter
            color: root.feeding.length > 0 ? Theme.green : Theme.orange
        }
        PlainText {
            id: who
            objectName: "LiveWho"
            width: parent.width - 16
            text: root.whoText
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: whoHover }
            // A line cut short by a narrow window is read whole in its tooltip.
            ToolTip.visible: whoHover.hovered && (root.whereEach !== "" || truncated)
            ToolTip.text: root.whereEach !== "" ? root.whereEach : root.whoText
        }
    }
    Row {
        id: right
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        PlainText {
            objectName: "LiveActivity"
            anchors.verticalCenter: parent.verticalCenter
            text: (clock.now, root.live.frames, root.live.newCaptures, root.live.presented, root.live.activityNow())
            color: Theme.secondary
        }
        ProminentButton {
            id: latest
            objectName: "ShowLatest"
            visible: !root.live.following
            text: "Show latest"
            highlighted: true
            focusPolicy: Qt.NoFocus
            onClicked: root.live.showLatest()
        }
    }
}
