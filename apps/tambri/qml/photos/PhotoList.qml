// The photos shown, one row each, built only as they scroll into view; a row keeps its delegate
// across re-reads, and the list scrolls the least to show the photo to reveal.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

ListView {
    id: root
    property var photos: App.photos
    readonly property var focusModel: photos.focus
    objectName: "PhotoList"
    clip: true
    leftMargin: 10
    rightMargin: 10
    bottomMargin: 10
    boundsBehavior: Flickable.StopAtBounds
    // The rows' width: the view's, or more where the view is narrower than every column with a
    // whole file name (the row's margins, eight fixed columns and their gaps); then the table
    // scrolls sideways.
    readonly property real rowWidth: Math.max(width - 20, FileColumn.leastWidth(12 + 776 + 96, 100))
    contentWidth: rowWidth
    flickableDirection: Flickable.AutoFlickIfNeeded
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    ScrollBar.horizontal: ScrollBar { objectName: "PhotoListSideways"; policy: root.contentWidth > root.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
    model: KeyedList {
        id: list
        items: root.photos.shown
    }
    delegate: PhotoTableRow {
        required property var item
        required property string key
        objectName: "row-" + key
        width: root.rowWidth
        row: item
        selected: root.focusModel.selected === key
        tagsOn: root.photos.tagsOn
        focusModel: root.focusModel
        onTag: (tag) => root.photos.togglePill({ kind: "tag", text: tag })
        onOpen: App.openPhotoFrom(key, root.photos.shownUuids)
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
