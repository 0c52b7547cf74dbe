// The foot of the import page: what is going on (a run, a reading, the selection, what failed
// before and is left to do, nothing new) and the actions that fit it: stop the run, stop the
// reading, or import the selection, the new objects, or those left to do again.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Rectangle {
    id: root
    property var imports: App.imports
    property string stopReadingHelp
    readonly property var plan: imports.plan
    readonly property var source: imports.source
    readonly property bool reading: !!source && source.reading
    readonly property int chosen: imports.selected.length
    readonly property int fresh: imports.fresh.length
    readonly property int again: imports.again.length
    readonly property string said: plan.active
        ? "Importing " + Formats.grouped(Math.min(plan.done + 1, plan.total)) + " of " + Formats.grouped(plan.total) + "\u2026"
        : reading ? "Reading what is there\u2026"
        : chosen > 0 ? Formats.grouped(chosen) + " selected"
        : fresh === 0 && again > 0 ? Formats.grouped(again) + (again === 1 ? " photo" : " photos") + " left to do"
        : fresh === 0 && imports.allCount > 0 ? "Nothing new to import" : ""
    objectName: "ImportBar"
    implicitHeight: row.implicitHeight + 24 + 1
    color: Theme.material

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.separator
    }
    PlainText {
        objectName: "ImportBarSaid"
        x: 12
        anchors.verticalCenter: row.verticalCenter
        width: root.width - row.width - 36
        text: root.said
        color: Theme.secondary
        elide: Text.ElideRight
    }
    Row {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 13
        spacing: 8
        ProminentButton {
            objectName: "ImportStop"
            visible: root.plan.active
            highlighted: true
            text: "Stop"
            onClicked: App.stopImport()
            ToolTip.visible: hovered
            ToolTip.text: "Stop importing. What has been imported stays"
            ToolTip.delay: 600
        }
        ProminentButton {
            objectName: "BarStopReading"
            visible: !root.plan.active && root.reading
            highlighted: true
            text: "Stop reading"
            onClicked: App.stopReading()
            ToolTip.visible: hovered
            ToolTip.text: root.stopReadingHelp
            ToolTip.delay: 600
        }
        Button {
            objectName: "ImportSelected"
            visible: !root.plan.active && !root.reading && root.chosen > 0
            text: "Import " + Formats.grouped(root.chosen) + " selected"
            onClicked: App.askImportOf(root.imports.selected)
        }
        ProminentButton {
            objectName: "ImportAgain"
            visible: !root.plan.active && !root.reading && root.again > 0
            highlighted: root.fresh === 0
            text: "Import " + Formats.grouped(root.again) + (root.again === 1 ? " photo" : " photos") + " again"
            onClicked: App.askImportOf(root.imports.again)
        }
        ProminentButton {
            objectName: "ImportNewPhotos"
            // With nothing new but photos left to do, the button that imports those stands alone.
            visible: !root.plan.active && !root.reading && !(root.fresh === 0 && root.again > 0)
            enabled: root.fresh > 0
            highlighted: true
            text: root.fresh === 1 ? "Import 1 new photo" : "Import " + Formats.grouped(root.fresh) + " new photos"
            onClicked: App.askImportOf(root.imports.freshToAsk())
        }
    }
}
