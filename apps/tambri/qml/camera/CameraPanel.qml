// The Camera page's side panel: the cameras known since start, the new photos on the attached
// camera's card, the session, and the attached camera's storage and settings (or the facts kept
// about a camera that is not here).
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    property var camera: App.camera
    readonly property var body: camera.chosenBody
    readonly property var others: camera.settings.filter(setting => setting.id !== "storage-mode")
    objectName: "CameraPanel"
    spacing: 14

    function when(micros) { return micros >= 1 ? Formats.exact(micros) : "" }

    PanelCard {
        objectName: "CamerasCard"
        heading: "Cameras"
        PlainText {
            objectName: "NoCameras"
            visible: root.camera.bodies.length === 0
            width: parent.width - 8
            // The cameras are heard through the library's core: none is not claimed while it is shut.
            text: App.libraryOpen ? "None attached since Tambri opened." : "Not known while the library cannot be opened."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Repeater {
            model: KeyedList { items: root.camera.bodies }
            delegate: CameraLine {
                required property var item
                required property string key
                objectName: "camera-" + key
                width: parent.width - 8
                camera: item
                attached: key === root.camera.here
                chosen: key === root.camera.chosen
                onChoose: {
                    root.camera.chosen = key
                    App.refreshNow()
                }
            }
        }
        PhotoNameLink {
            objectName: "NewOnCard"
            visible: root.camera.newOnCard >= 1
            name: root.camera.newOnCard === 1 ? "1 new photo on the card"
                : Formats.grouped(root.camera.newOnCard) + " new photos on the card"
            color: Theme.accent
            ToolTip.text: "See them in Import"
            onOpen: App.openImport("camera:" + root.camera.here)
        }
    }
    SessionSlot {
        width: parent.width
        camera: root.camera
    }
    PanelCard {
        objectName: "GoToCard"
        visible: root.camera.live && !!root.camera.storage
        heading: "Photos go to"
        PhotosGoTo {
            width: parent.width - 8
            camera: root.camera
            storage: root.camera.storage
        }
    }
    PanelCard {
        objectName: "OnTheCamera"
        visible: root.camera.live
        heading: "On the camera"
        Repeater {
            model: root.others
            delegate: FactLine {
                required property var modelData
                objectName: "setting-" + modelData.id
                width: parent.width - 8
                label: modelData.label
                value: modelData.currentLabel
            }
        }
        PlainText {
            objectName: "NoSettings"
            visible: root.others.length === 0
            width: parent.width - 8
            text: "This camera reports no settings."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
    PanelCard {
        objectName: "CameraFacts"
        visible: !root.camera.live && !!root.body
        heading: "Camera"
        Repeater {
            model: root.body ? [
                { label: "Make", value: root.body.make, mono: false },
                { label: "Model", value: root.body.model, mono: false },
                { label: "Serial", value: root.body.serial, mono: true },
                { label: "Photos", value: Formats.grouped(root.body.photoCount), mono: false },
                { label: "Shutter count", value: root.body.shutterCount >= 1 ? Formats.grouped(root.body.shutterCount) : "", mono: false },
                { label: "First capture", value: root.when(root.body.firstCapture), mono: false },
                { label: "Last capture", value: root.when(root.body.lastCapture), mono: false }
            ] : []
            delegate: FactLine {
                required property var modelData
                objectName: "fact-" + modelData.label
                width: parent.width - 8
                label: modelData.label
                value: modelData.value
                mono: modelData.mono
            }
        }
    }
}
