// A transfer's state: the direction with a bar and percentage (or a busy indicator while the size
// is unknown) as bytes move, else the state's word with what it means; then Retry or Stop; under
// them, why a failed one failed or what the server said to a waiting one.
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    property var row
    readonly property string shownState: row ? row.state : ""
    readonly property bool moving: shownState === "downloading" || shownState === "uploading"
    readonly property var helps: ({
        "queued": "Wanted here, behind the downloads ahead of it",
        "waiting": "No device holding this photo has answered yet",
        "not uploaded": "Its details have still to reach the server",
        "stopped": "Stopped on this computer. Retry asks for it again."
    })
    // Why a failed transfer failed, or what the server said at a waiting one's last try: under the
    // state, not only in its help text.
    readonly property string reason: row && (shownState === "failed" || shownState === "waiting") ? row.reason : ""
    readonly property string help: reason !== "" ? reason : (helps[shownState] || "")
    objectName: "StateCell"
    spacing: 2
    height: Math.max(28, implicitHeight)  // a row at rest keeps its place among the cells

    Row {
        spacing: 8
        height: Math.max(28, implicitHeight)

        PlainText {
            objectName: "StateArrow"
            visible: root.moving
            anchors.verticalCenter: parent.verticalCenter
            text: root.row && root.row.upward ? "\u2191" : "\u2193"
            color: Theme.secondary
        }
        BusyIndicator {
            objectName: "StateBusy"
            visible: root.moving && root.row.progress < 0
            running: visible
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        ProgressBar {
            objectName: "StateBar"
            visible: root.moving && root.row.progress >= 0
            width: 72
            anchors.verticalCenter: parent.verticalCenter
            from: 0
            to: 1
            value: root.row ? Math.max(0, root.row.progress) : 0
        }
        PlainText {
            objectName: "StatePercent"
            visible: root.moving && root.row.progress >= 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.row ? Math.floor(Math.max(0, root.row.progress) * 100) + "%" : ""
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            font.family: "monospace"
        }
        PlainText {
            objectName: "StateWord"
            visible: !root.moving && root.shownState !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.row ? root.row.word : ""
            color: root.shownState === "failed" ? Theme.red : Theme.secondary
            readonly property string help: root.help
            HoverHandler { id: wordHover }
            ToolTip.visible: wordHover.hovered && help !== ""
            ToolTip.text: help
            ToolTip.delay: 600
        }
        Button {
            objectName: "StateRetry"
            visible: !!root.row && root.row.retriable
            anchors.verticalCenter: parent.verticalCenter
            text: "Retry"
            readonly property string help: "Ask for this photo again"
            font.pointSize: Theme.bodySize * 0.85
            padding: 4
            ToolTip.visible: hovered
            ToolTip.text: help
            ToolTip.delay: 600
            onClicked: App.transfers.retry(root.row.uuid)
        }
        Button {
            objectName: "StateStop"
            visible: !!root.row && !root.row.retriable && root.row.stoppable
            anchors.verticalCenter: parent.verticalCenter
            text: "Stop"
            readonly property string help: "Stop trying to get this photo"
            font.pointSize: Theme.bodySize * 0.85
            padding: 4
            ToolTip.visible: hovered
            ToolTip.text: help
            ToolTip.delay: 600
            onClicked: App.transfers.stop(root.row.uuid)
        }
    }
    PlainText {
        objectName: "StateReason"
        visible: root.reason !== ""
        width: root.width
        text: root.reason
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: root.shownState === "failed" ? Theme.red : Theme.secondary
        font.pointSize: Theme.bodySize * 0.8
    }
}
