// Where a side panel shows the session: the card, or the new session card while one is drafted.
import QtQuick
import Tambri

Loader {
    id: root
    property var camera: App.camera
    width: parent ? parent.width : implicitWidth
    sourceComponent: camera.drafting ? drafted : shown
    Component {
        id: shown
        SessionCard { camera: root.camera }
    }
    Component {
        id: drafted
        NewSessionCard { camera: root.camera }
    }
}
