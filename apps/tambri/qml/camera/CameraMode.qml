// The Camera page: nothing attached, a known camera not plugged in, a camera ready, or its newest
// capture on the stage; the card-only band and the line of photos waiting on the camera above, the
// shutter bar below.
import QtQuick
import Tambri
import "../live"

Item {
    id: root
    property var camera: App.camera
    property bool active: false
    objectName: "CameraMode"
    readonly property string showing: !camera.chosenBody ? "none"
        : !camera.live ? "unplugged"
        : camera.stage ? "stage" : "ready"
    // " Its 1 photo is in Photos." and the like, after the USB sentence.
    readonly property string heldHere: {
        const count = camera.chosenBody ? camera.chosenBody.photoCount : 0
        if (count === 0)
            return ""
        if (count === 1)
            return " Its 1 photo is in Photos."
        return " Its " + Formats.grouped(count) + " photos are in Photos."
    }

    Column {
        anchors.fill: parent
        CardOnlyBand {
            id: band
            visible: root.camera.cardOnly
            width: parent.width
            height: visible ? implicitHeight : 0
            wayOut: root.camera.wayOut
        }
        WaitingBand {
            id: waiting
            visible: !!root.camera.waitingLine
            width: parent.width
            height: visible ? implicitHeight : 0
            said: root.camera.waitingLine || ""
            offersFolder: !!root.camera.folderProblem
        }
        Item {
            width: parent.width
            height: parent.height - band.height - waiting.height - bar.height
            EmptyState {
                objectName: "CameraEmpty"
                anchors.fill: parent
                visible: root.showing !== "stage"
                symbol: root.showing === "unplugged" ? "cable.connector" : "camera"
                title: root.showing === "none" ? "No camera attached"
                    : root.showing === "unplugged" ? "Not plugged into this computer" : "Ready"
                text: root.showing === "none" ? "Connect a camera over USB and it appears here."
                    : root.showing === "unplugged" ? "Connect it over USB to take its photos in here." + root.heldHere
                    : root.camera.cardOnly ? "Photos taken now stay on the card."
                    : "Photos taken with this camera appear here. Use its shutter, or Capture."
            }
            Stage {
                objectName: "CameraStage"
                anchors.fill: parent
                visible: root.showing === "stage"
                frame: root.camera.stage
                active: root.active && visible
                noteAlignment: Qt.AlignBottom | Qt.AlignLeft
                open: () => App.openPhotoFrom(root.camera.stage.uuid, [root.camera.stage.uuid])
                note: Component {
                    StandIn {
                        frame: root.camera.stage
                        live: App.live
                        active: root.active
                    }
                }
            }
        }
        ShutterBar {
            id: bar
            width: parent.width
            height: implicitHeight
            camera: root.camera
        }
    }
}
