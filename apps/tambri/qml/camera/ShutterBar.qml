// The strip at the foot of the Camera page: what the camera is doing, and Focus and Capture on
// the attached camera ("Add photos…" too with the virtual camera).
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Rectangle {
    id: root
    property var camera: App.camera
    objectName: "ShutterBar"
    implicitHeight: row.implicitHeight + 24 + 1
    color: Theme.material

    readonly property string said: camera.connecting ? "Opening the camera\u2026"
        : !camera.live ? "No camera connected"
        : camera.doing === "focusing" ? "Focusing\u2026"
        : camera.doing === "takingPhoto" ? "Taking a photo\u2026" : "Ready"

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.separator
    }
    PlainText {
        objectName: "ShutterSaid"
        x: 12
        anchors.verticalCenter: row.verticalCenter
        width: root.width - row.width - 36
        text: root.said
        color: Theme.secondary
        elide: Text.ElideRight
    }
    Row {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 13
        spacing: 8
        Button {
            objectName: "AddPhotos"
            visible: App.virtualCamera && root.camera.live
            text: "Add photos\u2026"
            onClicked: App.addPhotos()
            ToolTip.visible: hovered
            ToolTip.text: "Hand this camera photos from disk, as though it had taken them"
            ToolTip.delay: 600
        }
        Button {
            objectName: "Focus"
            enabled: root.camera.live
            text: "Focus"
            onClicked: App.focusCamera()
            ToolTip.visible: hovered
            ToolTip.text: "Focus as a half-press would, without taking a photo"
            ToolTip.delay: 600
        }
        ProminentButton {
            objectName: "Capture"
            enabled: root.camera.live
            highlighted: true
            text: "Capture"
            onClicked: App.capture()
            ToolTip.visible: hovered
            ToolTip.text: "Take a photo with the lens where it is, without focusing first"
            ToolTip.delay: 600
        }
    }
}
