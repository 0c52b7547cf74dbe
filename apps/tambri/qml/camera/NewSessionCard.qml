// Drafting a new capture session: an optional name, the number it is expected to get, Start or
// Cancel. The draft lives on the camera model, shared by every panel that shows it.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

PanelCard {
    id: root
    property var camera: App.camera
    // The number the core is expected to give: one past the largest listed.
    readonly property int next: {
        let largest = 0
        for (const session of camera.sessions)
            largest = Math.max(largest, session.number)
        return largest + 1
    }
    objectName: "NewSessionCard"
    heading: "New session"

    TextField {
        objectName: "DraftName"
        width: parent.width - 8
        placeholderText: "Name (optional)"
        text: root.camera.draftName
        onTextEdited: root.camera.draftName = text
        onAccepted: App.startDraftedSession()
        Component.onCompleted: forceActiveFocus()
    }
    PlainText {
        objectName: "DraftWaitsForLibrary"
        visible: !App.libraryOpen
        width: parent.width - 8
        text: "It can be started once the library opens."
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
    Item {
        width: parent.width - 8
        height: Math.max(expected.implicitHeight, start.implicitHeight)
        PlainText {
            id: expected
            objectName: "NextNumber"
            anchors.verticalCenter: parent.verticalCenter
            text: "It will be #" + root.next + "."
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Button {
                objectName: "CancelDraft"
                text: "Cancel"
                onClicked: {
                    root.camera.drafting = false
                    App.refreshNow()
                }
            }
            ProminentButton {
                id: start
                objectName: "StartDraft"
                text: "Start"
                highlighted: true
                enabled: App.libraryOpen
                onClicked: App.startDraftedSession()
            }
        }
    }
}
