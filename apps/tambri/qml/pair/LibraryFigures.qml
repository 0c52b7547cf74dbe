// The account page's five tiles: the account's photos, what is kept here, and what is still to
// arrive. The tiles flow into as many 176-point columns as fit.
import QtQuick
import Tambri

Column {
    id: root
    objectName: "LibraryFigures"
    spacing: 8
    width: parent ? parent.width : 940

    SectionHeading { title: "Library" }
    Grid {
        width: Math.min(940, root.width)
        columns: Math.max(1, Math.floor((width + 12) / (176 + 12)))
        rowSpacing: 12
        columnSpacing: 12
        Repeater {
            model: PairPage.figures
            delegate: FigureTile {
                required property var modelData
                width: 176
                caption: modelData.caption
                value: modelData.value
                note: modelData.note
            }
        }
    }
}
