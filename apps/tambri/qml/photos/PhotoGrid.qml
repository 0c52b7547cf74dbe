// The photos shown as 190-point tiles, as many across as fit; tiles are built only as they scroll
// into view. It tells the page model how many stand in a row, for the arrow keys.
import QtQuick
import QtQuick.Controls
import Tambri

GridView {
    id: root
    property var photos: App.photos
    readonly property var focusModel: photos.focus
    // One tile is 190 plus a 6 gap; the margins take 32 and the last tile needs no gap.
    readonly property int across: Math.max(1, Math.floor((width - 32 + 6) / 196))
    objectName: "PhotoGrid"
    clip: true
    leftMargin: 16
    rightMargin: 10  // with the last tile's 6-point gap, 16 beside the last tile
    bottomMargin: 16
    cellWidth: 196
    cellHeight: 196
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    onAcrossChanged: if (visible && width > 0) photos.across = across
    onVisibleChanged: if (visible && width > 0) photos.across = across
    model: KeyedList {
        id: list
        items: root.photos.shown
    }
    delegate: PhotoTile {
        required property var item
        required property string key
        objectName: "tile-" + key
        row: item
        selected: root.focusModel.selected === key
        focusModel: root.focusModel
        onOpen: App.openPhotoFrom(key, root.photos.shownUuids)
    }
    Connections {
        target: root.focusModel
        function onRevealChanged() {
            const index = list.indexOf(root.focusModel.reveal)
            if (index >= 0)
                root.positionViewAtIndex(index, GridView.Contain)
        }
    }
}
