// The transfers shown, one row each, built as they scroll into view and kept by uuid across
// re-reads; the list scrolls the least to show the photo to reveal.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

ListView {
    id: root
    property var transfers: App.transfers
    readonly property var focusModel: transfers.focus
    objectName: "TransferList"
    clip: true
    leftMargin: 10
    rightMargin: 10
    bottomMargin: 10
    boundsBehavior: Flickable.StopAtBounds
    // The rows' width: the view's, or more where the view is narrower than every column with a
    // whole file name (the row's margins, six fixed columns and their gaps); then the table scrolls
    // sideways.
    readonly property real rowWidth: Math.max(width - 20, FileColumn.leastWidth(12 + 798 + 72, 100))
    contentWidth: rowWidth
    flickableDirection: Flickable.AutoFlickIfNeeded
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    ScrollBar.horizontal: ScrollBar { objectName: "TransferListSideways"; policy: root.contentWidth > root.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
    model: KeyedList {
        id: list
        items: root.transfers.shown
    }
    delegate: TransferRow {
        required property var item
        required property string key
        objectName: "transfer-" + key
        width: root.rowWidth
        row: item
        selected: root.focusModel.selected !== "" && root.focusModel.selected === key
        focusModel: root.focusModel
        onOpen: App.openPhotoFrom(key, root.transfers.shownUuids)
    }
    Connections {
        target: root.focusModel
        function onRevealChanged() {
            const index = list.indexOf(root.focusModel.reveal)
            if (index >= 0)
                root.positionViewAtIndex(index, ListView.Contain)
        }
    }
}
