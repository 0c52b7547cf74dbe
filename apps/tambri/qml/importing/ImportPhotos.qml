// The chosen source's objects under the table line (count, pills, order, list or grid): the grid,
// or the headings over the list; or why nothing is shown.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var imports: App.imports
    readonly property bool any: imports.shown.length > 0
    objectName: "ImportPhotos"

    Column {
        anchors.fill: parent
        Item {
            id: lineBox
            width: parent.width
            height: line.implicitHeight + 20
            TableLine {
                id: line
                objectName: "ImportTableLine"
                x: 16
                y: 12
                width: parent.width - 32
                count: root.imports.countText
                pills: root.imports.pills
                orders: ["Newest first", "Oldest first", "By name", "Largest first"]
                order: root.imports.order
                onRemove: (pill) => root.imports.removePill(pill)
                onClearAll: root.imports.clearPills()
                onChosen: (order) => root.imports.order = order
                Row {
                    objectName: "ImportViewSwitch"
                    Accessible.name: "View"
                    Button {
                        objectName: "ImportListButton"
                        text: "List"
                        highlighted: !root.imports.grid
                        onClicked: root.imports.grid = false
                    }
                    Button {
                        objectName: "ImportGridButton"
                        text: "Grid"
                        highlighted: root.imports.grid
                        onClicked: root.imports.grid = true
                    }
                }
            }
        }
        Item {
            width: parent.width
            height: parent.height - lineBox.height
            PlainText {
                objectName: "ImportNothingShown"
                visible: !root.any
                x: 16
                y: 16
                width: parent.width - 32
                text: root.imports.allCount > 0 ? "No photo here matches the filter." : "No photos here."
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Loader {
                anchors.fill: parent
                active: root.any && root.imports.grid
                sourceComponent: ImportGrid { imports: root.imports }
            }
            Loader {
                anchors.fill: parent
                active: root.any && !root.imports.grid
                sourceComponent: Column {
                    Item {
                        width: parent.width
                        height: headings.height
                        clip: true
                        ImportHeadings {
                            id: headings
                            // over the rows' cells: the list's margin and the row's own, as it scrolls
                            x: 6 - list.contentX
                            width: list.rowWidth - 12
                            height: implicitHeight + 8
                            topPadding: 4
                        }
                    }
                    Rectangle { width: parent.width; height: 1; color: Theme.separator }
                    ImportList {
                        id: list
                        width: parent.width
                        height: parent.height - y
                        imports: root.imports
                    }
                }
            }
        }
    }
}
