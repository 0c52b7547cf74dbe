// The bar above the settings page. So far its back button, which returns to the photo or the page
// the settings opened over; the rest of the bar comes with the settings page.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    objectName: "SettingsBar"
    readonly property string back: App.photoOpen !== "" ? "Photo"
        : ["Live", "Photos", "Transfers", "Camera", "Pair", "Import"][App.mode]
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    Button {
        id: button
        objectName: "SettingsBack"
        flat: true
        text: "\u2190  " + root.back
        font.pointSize: Theme.bodySize
        ToolTip.visible: hovered
        ToolTip.text: "Back to " + root.back + " (Escape)"
        ToolTip.delay: 600
        onClicked: App.closeSettings()
    }
}
