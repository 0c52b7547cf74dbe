// The bar above the settings page: the way back to the page it opened over, the title, and how
// many of the nine cards the filter leaves.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

RowLayout {
    id: root
    objectName: "SettingsBar"
    property var settings: App.settings
    property var updates: App.updates
    readonly property string back: App.photoOpen !== "" ? "Photo"
        : ["Live", "Photos", "Transfers", "Camera", "Pair", "Import"][App.mode]
    readonly property string help: "Back to " + back + " (Escape)"
    readonly property string counted: bindings.counted
    spacing: 10

    SettingsBindings {
        id: bindings
        app: App
        updates: root.updates
        appVersion: Shell.appVersion
    }
    Button {
        objectName: "SettingsBack"
        flat: true
        text: "\u2190  " + root.back
        font.pointSize: Theme.bodySize
        ToolTip.visible: hovered
        ToolTip.text: root.help
        ToolTip.delay: 600
        onClicked: App.closeSettings()
    }
    PlainText {
        objectName: "SettingsTitle"
        text: "Settings"
        font.weight: Font.DemiBold
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 16
    }
    PlainText {
        objectName: "SettingsCount"
        text: root.counted
        color: Theme.secondary
        font.family: "monospace"
    }
}
