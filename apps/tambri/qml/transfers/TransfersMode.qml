// The Transfers page: every photo of which a file lately moved between this computer and the
// account, under a table line with the count, the pills and the sort menu; the empty state says how
// long a finished transfer stays.
import QtQuick
import Tambri
import "../components"

Item {
    id: root
    property var transfers: App.transfers
    objectName: "TransfersMode"
    readonly property var orders: ["Latest first", "Oldest first", "Largest first", "By state"]

    EmptyState {
        objectName: "TransfersEmpty"
        anchors.fill: parent
        visible: root.transfers.listed === 0
        symbol: "arrow.up.arrow.down.circle"
        title: "Nothing has moved lately"
        text: "A photo appears here when one of its files arrives on this computer or is sent from it. "
            + root.transfers.stays(App.transferHistoryDays)
    }
    Column {
        anchors.fill: parent
        visible: root.transfers.listed > 0
        Item {
            id: lineBox
            width: parent.width
            height: line.implicitHeight + 20
            TableLine {
                id: line
                objectName: "TransfersTableLine"
                x: 16
                y: 12
                width: parent.width - 32
                count: root.transfers.countText
                pills: root.transfers.pills
                orders: root.orders
                order: root.transfers.order
                onRemove: (pill) => root.transfers.removePill(pill)
                onClearAll: root.transfers.clearPills()
                onChosen: (order) => root.transfers.order = order
            }
        }
        Item {
            width: parent.width
            height: parent.height - lineBox.height
            PlainText {
                objectName: "TransfersNothingMatches"
                visible: root.transfers.shown.length === 0
                x: 16
                y: 16
                width: parent.width - 32
                text: root.transfers.nothingMatches
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Column {
                anchors.fill: parent
                visible: root.transfers.shown.length > 0
                Item {
                    width: parent.width
                    height: headings.height
                    clip: true
                    TransferHeadings {
                        id: headings
                        // over the rows' cells as the list scrolls
                        x: 12 - list.contentX
                        width: list.rowWidth - 24
                        height: implicitHeight + 8
                        transfers: root.transfers
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.separator }
                TransferList {
                    id: list
                    width: parent.width
                    height: parent.height - y
                    transfers: root.transfers
                }
            }
        }
    }
}
