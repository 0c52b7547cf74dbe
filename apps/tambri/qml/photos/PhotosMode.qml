// The Photos page: the library narrowed by the filter pills as a sortable table or a grid, under
// a table line with the count, the pills, the sort menu and the list/grid switch.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var photos: App.photos
    objectName: "PhotosMode"
    readonly property var orders: ["Captured, newest first", "Captured, oldest first", "Imported, newest first",
        "Imported, oldest first", "Best rated first", "By camera"]

    EmptyState {
        objectName: "PhotosEmpty"
        anchors.fill: parent
        visible: root.photos.total === 0
        symbol: "photo.on.rectangle"
        title: "No photos yet"
        text: "Photos taken here, and photos pulled from your other devices, both land in this table."
    }
    Column {
        anchors.fill: parent
        visible: root.photos.total > 0
        Item {
            id: lineBox
            width: parent.width
            height: line.implicitHeight + 20
        TableLine {
            id: line
            objectName: "PhotosTableLine"
            x: 16
            y: 12
            width: parent.width - 32
            count: root.photos.countText
            pills: root.photos.pills
            orders: root.orders
            order: root.photos.order
            onRemove: (pill) => root.photos.removePill(pill)
            onClearAll: root.photos.clearPills()
            onChosen: (order) => root.photos.order = order
            Row {
                objectName: "ViewSwitch"
                Accessible.name: "View"
                Button {
                    objectName: "ListButton"
                    text: "List"
                    highlighted: !root.photos.grid
                    onClicked: root.photos.grid = false
                }
                Button {
                    objectName: "GridButton"
                    text: "Grid"
                    highlighted: root.photos.grid
                    onClicked: root.photos.grid = true
                }
            }
        }
        }
        Item {
            width: parent.width
            height: parent.height - lineBox.height
            PlainText {
                objectName: "NothingMatches"
                visible: root.photos.shown.length === 0
                x: 16
                y: 16
                width: parent.width - 32
                text: root.photos.nothingMatches
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            PhotoGrid {
                anchors.fill: parent
                visible: root.photos.shown.length > 0 && root.photos.grid
                photos: root.photos
            }
            Column {
                anchors.fill: parent
                visible: root.photos.shown.length > 0 && !root.photos.grid
                Item {
                    width: parent.width
                    height: headings.height
                    clip: true
                    PhotoHeadings {
                        id: headings
                        // over the rows' cells: the list's margin and the row's own, as the list scrolls
                        x: 6 - list.contentX
                        width: list.rowWidth - 12
                        height: implicitHeight + 8
                        photos: root.photos
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.separator }
                PhotoList {
                    id: list
                    width: parent.width
                    height: parent.height - y
                    photos: root.photos
                }
            }
        }
    }
}
