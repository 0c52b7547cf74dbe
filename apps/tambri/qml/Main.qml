// The main window: the toolbar with the sidebar toggle, the settings gear and the mode picker over
// the side panel and the detail area, and the application's menu.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

ApplicationWindow {
    id: main
    objectName: "mainWindow"
    title: "Tambri"
    width: 1280
    height: 820
    minimumWidth: 860
    minimumHeight: 560
    color: Theme.windowBackground
    // Closing the window quits as the menu does: while photos wait on a camera it asks first.
    onClosing: (close) => close.accepted = App.requestQuit(true)
    function checkForUpdates() {
        App.showSettings()
        App.updates.check()
    }

    menuBar: MenuBar {
        objectName: "MenuBar"
        Menu {
            objectName: "TambriMenu"
            title: "Tambri"
            MenuItem { objectName: "AboutItem"; text: "About Tambri"; onTriggered: Shell.openAbout() }
            // Off while a start-up error takes the settings' page.
            MenuItem {
                objectName: "SettingsItem"
                text: "Settings\u2026"
                enabled: App.settingsReachable
                onTriggered: App.showSettings()
            }
            MenuItem {
                objectName: "CheckItem"
                text: "Check for Updates\u2026"
                enabled: App.settingsReachable
                onTriggered: main.checkForUpdates()
            }
            MenuSeparator {}
            MenuItem { objectName: "QuitItem"; text: "Quit Tambri"; onTriggered: App.requestQuit() }
        }
    }

    header: ToolBar {
        objectName: "Toolbar"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            ToolButton {
                objectName: "SidebarToggle"
                Accessible.name: "Show or hide the side panel"
                contentItem: Symbol { name: "sidebar.left"; size: 16; color: Theme.secondary }
                onClicked: App.panelOpen = !App.panelOpen
            }
            SettingsGear {}
            Item { Layout.fillWidth: true }
            ModePicker { visible: !App.settingsOpen }
            Item { Layout.fillWidth: true }
        }
    }

    readonly property bool sheetOpen: content.sheetOpen

    ContentView {
        id: content
        anchors.fill: parent
    }

    // Settings from any window of the program; quitting likewise.
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        enabled: App.settingsReachable
        onActivated: App.showSettings()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: App.requestQuit()
    }
}
