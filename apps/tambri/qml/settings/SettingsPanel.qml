// The settings page's side panel: the filter field, and the nine card titles that scroll the page
// to their card; a title whose card the filter hides is dimmed and cannot be pressed.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    objectName: "SettingsPanel"
    property var settings: App.settings
    property var updates: App.updates
    spacing: 14

    SettingsBindings {
        id: bindings
        app: App
        updates: root.updates
        appVersion: Shell.appVersion
    }
    PanelCard {
        heading: "Filter"
        TextField {
            objectName: "SettingsFilter"
            width: parent.width - 8
            placeholderText: "Type to filter"
            Accessible.name: "Filter"
            text: root.settings.needle
            onTextChanged: if (text !== root.settings.needle) root.settings.needle = text
            Keys.onEscapePressed: root.settings.needle = ""
        }
    }
    PanelCard {
        heading: "Settings"
        Repeater {
            model: bindings.cards
            delegate: AbstractButton {
                id: row
                required property string modelData
                objectName: "jump-" + modelData
                width: parent.width - 8
                enabled: bindings.shown.indexOf(modelData) >= 0
                opacity: enabled ? 1 : 0.45
                leftPadding: 6
                rightPadding: 6
                topPadding: 3
                bottomPadding: 3
                background: HoverWash { usable: row.enabled }
                contentItem: PlainText { text: bindings.title(row.modelData) }
                onClicked: root.settings.jump = modelData
            }
        }
    }
}
