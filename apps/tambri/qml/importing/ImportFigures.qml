// The import run's figures on the panel: before a run what an import would bring, during and after
// one how far it came, and what stopped it short. Redrawn every second while a run is active, else
// hourly or on a change.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

PanelCard {
    id: root
    property var imports: App.imports
    property double now: Date.now()
    readonly property bool active: imports.plan.active
    readonly property var shown: {
        root.imports.plan
        root.imports.selected
        root.imports.fresh
        root.imports.again
        return root.imports.figuresAt(root.now)
    }
    objectName: "ImportFigures"
    heading: shown.title

    Timer {
        objectName: "FiguresClock"
        interval: root.active ? 1000 : 3600 * 1000
        running: true
        repeat: true
        onTriggered: root.now = Date.now()
    }
    Connections {
        target: root.imports
        function onPlanChanged() { root.now = Date.now() }
    }
    Column {
        width: parent.width - 8
        spacing: 6
        PlainText {
            objectName: "FiguresHeadline"
            width: parent.width
            text: root.shown.headline
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        ProgressBar {
            objectName: "FiguresBar"
            width: parent.width
            height: 8
            from: 0
            to: root.shown.of
            value: root.shown.value
        }
        Grid {
            id: grid
            objectName: "FiguresGrid"
            width: parent.width
            columns: 2
            rowSpacing: 4
            columnSpacing: 8
            Repeater {
                model: root.shown.figures
                delegate: StatusFigure {
                    required property var modelData
                    objectName: "figure-" + modelData.caption
                    width: Math.max(10, (grid.width - grid.columnSpacing) / 2)
                    caption: modelData.caption
                    value: modelData.value
                }
            }
        }
        PlainText {
            objectName: "FiguresWhy"
            visible: text !== ""
            width: parent.width
            text: root.shown.why
            wrapMode: Text.Wrap
        }
        ProminentButton {
            objectName: "FiguresStop"
            visible: root.active
            width: parent.width
            topInset: 2
            highlighted: true
            text: "Stop"
            onClicked: App.stopImport()
            ToolTip.visible: hovered
            ToolTip.text: "Stop importing. What has been imported stays"
            ToolTip.delay: 600
        }
    }
}
