// The headings of the import list, each over its column of the rows; they sort nothing (the order
// is chosen in the table line).
import QtQuick
import Tambri
import "../components"

Row {
    id: root
    objectName: "ImportHeadings"
    spacing: 12
    // Everything but the name: 70 + 190 + 150 + 90 + 110, and five gaps.
    readonly property real nameWidth: Math.max(60, width - 610 - 60)

    component Cell: Item {
        property alias title: heading.title
        height: 22
        Heading { id: heading; anchors.verticalCenter: parent.verticalCenter }
    }

    Item { width: 70; height: 1 }  // a positioner skips items of no height
    Cell { objectName: "head-Name"; width: root.nameWidth; title: "Name" }
    Item { width: 190; height: 1 }
    Cell { objectName: "head-Taken"; width: 150; title: "Taken" }
    Cell { objectName: "head-Size"; width: 90; title: "Size" }
    Cell { objectName: "head-Kind"; width: 110; title: "Kind" }
}
