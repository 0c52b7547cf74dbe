// The filter's suggestion pills on the import panel: one per import state (the failed one only
// when something failed, saying why when all failed alike), then one per kind of file in text
// order; a click puts the pill on or takes it off.
import QtQuick
import Tambri
import "../components"

FlowLayout {
    id: root
    property var imports: App.imports
    objectName: "ImportSuggestions"
    height: implicitHeight
    spacing: 5
    lineSpacing: 5
    Repeater {
        model: root.imports.suggestions
        delegate: PillView {
            required property var modelData
            objectName: "suggestion-" + modelData.pill.kind + "-" + modelData.pill.text
            kind: modelData.on ? "tag" : "suggestion"
            on: modelData.on
            text: modelData.label
            help: modelData.on ? "Showing only these. Click to show all" : "Show only these"
            hasAction: true
            onActivated: root.imports.togglePill(modelData.pill)
        }
    }
}
