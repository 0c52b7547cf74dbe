// The column headings of the transfer list: "Last activity" flips between newest and oldest first,
// "Size" and "State" choose their order.
import QtQuick
import Tambri
import "../components"

Row {
    id: root
    property var transfers: App.transfers
    objectName: "TransferHeadings"
    spacing: 12
    // latest, oldest, largest, state
    readonly property int order: transfers.order
    // Everything but the file name: 60 + 86 + 90 + 72 + 300 + 190, and six gaps; "Files moved"
    // gives up to 100 so that the file name shows whole.
    readonly property real squeeze: FileColumn.squeeze(width - 798 - 72, 100)
    readonly property real fileWidth: Math.max(60, width - 798 - 72 + squeeze)
    function choose(order) { root.transfers.order = order }

    component Cell: Item {
        property alias title: heading.title
        property alias arrow: heading.arrow
        property alias choose: heading.choose
        height: 22
        Heading { id: heading; anchors.verticalCenter: parent.verticalCenter }
    }

    Cell { objectName: "transferHead-Thumb"; width: 60; title: "Thumb" }
    Cell {
        objectName: "transferHead-LastActivity"; width: 86; title: "Last activity"
        arrow: root.order === 0 ? "\u25bc" : root.order === 1 ? "\u25b2" : ""
        choose: () => root.choose(root.order === 0 ? 1 : 0)
    }
    Cell { objectName: "transferHead-File"; width: root.fileWidth; title: "File" }
    Cell { objectName: "transferHead-Dimensions"; width: 90; title: "Dimensions" }
    Cell {
        objectName: "transferHead-Size"; width: 72; title: "Size"
        arrow: root.order === 2 ? "\u25bc" : ""
        choose: () => root.choose(2)
    }
    Cell { objectName: "transferHead-FilesMoved"; width: 300 - root.squeeze; title: "Files moved" }
    Cell {
        objectName: "transferHead-State"; width: 190; title: "State"
        arrow: root.order === 3 ? "\u25b2" : ""
        choose: () => root.choose(3)
    }
}
