// The buttons that act on every transfer: push the library again (after the window asks), ask
// again for what is outstanding, stop what is outstanding.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Row {
    id: root
    property var transfers: App.transfers
    objectName: "TransferActions"
    spacing: 6
    topPadding: 4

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
