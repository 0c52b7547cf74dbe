// The column headings of the photo list: each over its column, the sorted one with its arrow, a
// click choosing the order the heading stands for.
import QtQuick
import Tambri
import "../components"

Row {
    id: root
    property var photos: App.photos
    objectName: "PhotoHeadings"
    spacing: 12
    // newest, oldest, importedNewest, importedOldest, best, camera
    readonly property int order: photos.order
    // Everything but the file name: 60 + 80 + 80 + 140 + 90 + 140 + 116 + 70, and eight gaps; the
    // Camera and Tags columns give up to 50 each so that the file name shows whole.
    readonly property real squeeze: FileColumn.squeeze(width - 776 - 96, 100)
    readonly property real fileWidth: Math.max(60, width - 776 - 96 + squeeze)
    function choose(order) { root.photos.order = order }

    // A heading at the leading edge of its column.
    component Cell: Item {
        property alias title: heading.title
        property alias arrow: heading.arrow
        property alias choose: heading.choose
        height: 22
        Heading { id: heading; anchors.verticalCenter: parent.verticalCenter }
    }

    Cell { objectName: "head-Thumb"; width: 60; title: "Thumb" }
    Cell {
        objectName: "head-Imported"; width: 80; title: "Imported"
        arrow: root.order === 2 ? "\u25bc" : root.order === 3 ? "\u25b2" : ""
        choose: () => root.choose(root.order === 2 ? 3 : 2)
    }
    Cell {
        objectName: "head-Captured"; width: 80; title: "Captured"
        arrow: root.order === 0 ? "\u25bc" : root.order === 1 ? "\u25b2" : ""
        choose: () => root.choose(root.order === 0 ? 1 : 0)
    }
    Cell {
        objectName: "head-Camera"; width: 140 - root.squeeze / 2; title: "Camera"
        arrow: root.order === 5 ? "\u25b2" : ""
        choose: () => root.choose(5)
    }
    Cell {
        objectName: "head-File"; width: root.fileWidth; title: "File"
        arrow: root.order === 5 ? "\u25b2" : ""
        choose: () => root.choose(5)
    }
    Cell { objectName: "head-Size"; width: 90; title: "Size" }
    Cell { objectName: "head-Tags"; width: 140 - root.squeeze / 2; title: "Tags" }
    Cell {
        objectName: "head-Rating"; width: 116; title: "Rating"
        arrow: root.order === 4 ? "\u25bc" : ""
        choose: () => root.choose(4)
    }
    Cell { objectName: "head-UUID"; width: 70; title: "UUID" }
}
