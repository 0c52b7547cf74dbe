// The buttons that act on every transfer, under the Transfers panel's cards: clear the finished
// ones off the list, push the library again (after the window asks), ask again for what is
// outstanding, stop what is outstanding.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    property var transfers: App.transfers
    objectName: "TransferActions"
    spacing: 6

    component Action: Button {
        id: action
        property string help
        font.pointSize: Theme.bodySize * 0.92
        leftPadding: 10
        rightPadding: 10
        // as wide as its word: three fit the panel
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        ToolTip.visible: hovered
        ToolTip.text: help
        ToolTip.delay: 600
        HoverWash {
            anchors.fill: parent
            usable: action.enabled
        }
    }

    Button {
        objectName: "ClearHistory"
        flat: true
        enabled: root.transfers.hasFinished
        leftPadding: 0
        rightPadding: 0
        readonly property string help: "Take the finished transfers off this list. Nothing is deleted from this computer."
        contentItem: PlainText {
            text: "Clear history"
            color: parent.enabled ? Theme.accent : Theme.tertiary
            font.underline: parent.hovered && parent.enabled
        }
        background: Item {}
        ToolTip.visible: hovered
        ToolTip.text: help
        ToolTip.delay: 600
        onClicked: root.transfers.clearHistory()
    }
    Row {
        spacing: 6
        Action {
            objectName: "ResyncButton"
            text: "Resync"
            help: "Re-push everything on this computer to the server"
            onClicked: App.confirmingResync = true
        }
        Action {
            objectName: "RetryAllButton"
            text: "Retry"
            enabled: root.transfers.hasRetriable
            help: enabled ? "Ask again for every photo still outstanding" : "Nothing is outstanding"
            onClicked: root.transfers.retryAll()
        }
        Action {
            objectName: "StopAllButton"
            text: "Stop"
            enabled: root.transfers.hasStoppable
            help: enabled ? "Stop trying to get the photos still outstanding" : "Nothing is outstanding"
            onClicked: root.transfers.stopAll()
        }
    }
}
