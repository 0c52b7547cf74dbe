// The detail area: the bar and the page of what the window shows. The six mode pages stay built
// and are only hidden, so each keeps its state; a hidden page is invisible, so it takes no pointer,
// wheel or keys and its hover areas never cover the page shown. The photo page and the settings
// page exist while open. A start-up error takes the whole area.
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

Item {
    id: root
    objectName: "Detail"
    readonly property bool photo: App.photoOpen !== ""
    readonly property string bar: App.settingsOpen ? "SettingsBar"
        : photo ? "PhotoBar"
        : App.mode === 0 ? "LiveStateLine"
        : App.mode === 3 ? "CameraStateLine"
        : App.mode === 5 ? "ImportStateLine"
        : App.mode === 4 ? "PairStateLine" : ""

    function shown(raw) { return App.mode === raw && !photo && !App.settingsOpen }

    EmptyState {
        objectName: "StartupError"
        anchors.fill: parent
        visible: App.startupError !== ""
        symbol: "exclamationmark.triangle"
        title: "Tambri could not start"
        text: App.startupError
        // Photos a later start handed over meanwhile, not taken.
        note: App.photosNotTaken
        // The library opens once the program that had it lets it go.
        Button {
            objectName: "StartAgain"
            visible: App.canStartAgain
            text: "Try again"
            onClicked: App.startAgain()
        }
    }

    Loader {
        anchors.fill: parent
        active: App.startupError === ""
        sourceComponent: Column {
            spacing: 0
            Item {
                visible: root.bar !== ""
                width: parent.width
                height: visible ? Math.max(40, barItem.implicitHeight) : 0
                Loader {
                    id: barItem
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: root.bar === "SettingsBar" ? settingsBar
                        : root.bar === "LiveStateLine" ? liveBar
                        : root.bar === "CameraStateLine" ? cameraBar
                        : root.bar === "PairStateLine" ? pairBar
                        : root.bar === "ImportStateLine" ? importBar
                        : root.bar === "PhotoBar" ? photoBar : null
                }
                Component { id: settingsBar; SettingsBar { settings: App.settings; updates: App.updates } }
                Component { id: liveBar; LiveStateLine { active: true } }
                Component { id: cameraBar; CameraStateLine {} }
                Component { id: pairBar; PairStateLine {} }
                Component { id: importBar; ImportStateLine {} }
                Component { id: photoBar; PhotoBar {} }
            }
            Rectangle {
                objectName: "BarDivider"
                visible: root.bar !== ""
                width: parent.width
                height: visible ? 1 : 0
                color: Theme.separator
            }
            Item {
                id: pages
                objectName: "Pages"
                width: parent.width
                height: root.height - (root.bar !== "" ? Math.max(40, barItem.implicitHeight) + 1 : 0)

                LiveMode {
                    anchors.fill: parent
                    active: App.mode === 0 && !root.photo
                    visible: root.shown(0)
                    enabled: root.shown(0)
                    Accessible.ignored: !root.shown(0)
                }
                PhotosMode {
                    anchors.fill: parent
                    visible: root.shown(1)
                    enabled: root.shown(1)
                    Accessible.ignored: !root.shown(1)
                }
                CameraMode {
                    anchors.fill: parent
                    active: App.mode === 3 && !root.photo
                    visible: root.shown(3)
                    enabled: root.shown(3)
                    Accessible.ignored: !root.shown(3)
                }
                TransfersMode {
                    anchors.fill: parent
                    visible: root.shown(2)
                    enabled: root.shown(2)
                    Accessible.ignored: !root.shown(2)
                }
                ImportMode {
                    anchors.fill: parent
                    visible: root.shown(5)
                    enabled: root.shown(5)
                    Accessible.ignored: !root.shown(5)
                }
                PairMode {
                    anchors.fill: parent
                    visible: root.shown(4)
                    enabled: root.shown(4)
                    Accessible.ignored: !root.shown(4)
                }
                Loader {
                    anchors.fill: parent
                    active: root.photo
                    visible: !App.settingsOpen
                    enabled: !App.settingsOpen
                    Accessible.ignored: App.settingsOpen
                    sourceComponent: PhotoPageView {}
                }
                Loader {
                    anchors.fill: parent
                    active: App.settingsOpen
                    sourceComponent: Rectangle {
                        color: Theme.windowBackground
                        SettingsPage { anchors.fill: parent; settings: App.settings; updates: App.updates }
                    }
                }
            }
        }
    }
}
