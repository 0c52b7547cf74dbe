// The side panel: one panel for what the window shows, the settings first, then an open photo,
// then the current mode. It follows that state even while the detail area shows a start-up error.
// The cards scroll; the Transfers panel's buttons stay under them at the bottom edge, so that they
// are whole in view whatever the cards above hold.
import QtQuick
import QtQuick.Controls
import Tambri
import "live"
import "settings"
import "camera"
import "photos"
import "pair"
import "importing"
import "transfers"
import "photo"

Control {
    id: root
    objectName: "Panel"
    padding: 0

    readonly property string chosen: App.settingsOpen ? "SettingsPanel"
        : App.photoOpen !== "" ? "PhotoPanel"
        : ["LivePanel", "PhotosPanel", "TransfersPanel", "CameraPanel", "PairPanel", "ImportPanel"][App.mode]

    contentItem: Item {
        ScrollView {
            id: scroll
            objectName: "PanelScroll"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: footer.top
            clip: true
            contentWidth: availableWidth
            // All of the panel, its margins included, so that the last card's buttons can be scrolled to.
            contentHeight: panels.height + 20
            // Shown whenever there is more below, so that the last card's buttons are known to be there.
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            Column {
                id: panels
                width: scroll.availableWidth - 24
                x: 12
                y: 10
                spacing: 14
                LivePanel {
                    visible: root.chosen === "LivePanel"
                    width: parent.width
                }
                CameraPanel {
                    visible: root.chosen === "CameraPanel"
                    width: parent.width
                }
                PhotosPanel {
                    visible: root.chosen === "PhotosPanel"
                    width: parent.width
                }
                PairPanel {
                    visible: root.chosen === "PairPanel"
                    width: parent.width
                }
                TransfersPanel {
                    visible: root.chosen === "TransfersPanel"
                    width: parent.width
                }
                PhotoPanel {
                    visible: root.chosen === "PhotoPanel"
                    width: parent.width
                }
                SettingsPanel {
                    visible: root.chosen === "SettingsPanel"
                    width: parent.width
                    settings: App.settings
                    updates: App.updates
                }
                ImportPanel {
                    visible: root.chosen === "ImportPanel"
                    width: parent.width
                }
            }
        }
        Column {
            id: footer
            objectName: "PanelFooter"
            visible: root.chosen === "TransfersPanel"
            anchors.bottom: parent.bottom
            width: parent.width
            height: visible ? implicitHeight : 0
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.separator
            }
            TransferActions {
                x: 20
                width: parent.width - 40
                topPadding: 8
                bottomPadding: 10
            }
        }
    }
}
