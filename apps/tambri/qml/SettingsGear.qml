// The gear at the toolbar's leading edge: opens the settings; a dot and its help say when an update
// is offered. Off while a start-up error takes the settings' page, as the window says.
import QtQuick
import QtQuick.Controls
import Tambri

ToolButton {
    id: root
    objectName: "SettingsGear"
    readonly property bool offered: App.updates.offered
    readonly property string help: offered ? "Settings \u2013 an update is available" : "Settings"
    enabled: App.settingsReachable
    display: AbstractButton.IconOnly
    text: "Settings"
    Accessible.name: "Settings"
    Accessible.description: help
    contentItem: Item {
        implicitWidth: 18
        implicitHeight: 18
        Symbol {
            anchors.centerIn: parent
            name: "gearshape"
            size: 16
            color: root.enabled ? Theme.secondary : Theme.tertiary
        }
        StateDot {
            objectName: "GearDot"
            visible: root.offered
            color: Theme.accent
            x: parent.width - width + 3
            y: -2
        }
    }
    ToolTip.visible: hovered && help !== ""
    ToolTip.text: help
    ToolTip.delay: 600
    onClicked: App.showSettings()
}
