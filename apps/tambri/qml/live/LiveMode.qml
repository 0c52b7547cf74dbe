// The Live page: the presented frame on the stage with the filmstrip of recent frames beneath it,
// or the wait for the first capture.
import QtQuick
import Tambri

Item {
    id: root
    property var live: App.live
    property bool active: false
    objectName: "LiveMode"
    readonly property var frame: (live.frames, live.presented, live.presentedItem())

    EmptyState {
        anchors.fill: parent
        visible: !root.frame
        symbol: "camera.aperture"
        title: "Waiting for the first capture\u2026"
        text: "Photos taken here, and photos from your other devices, appear as they arrive: the newest at size, "
            + "with a filmstrip beneath it."
    }
    Column {
        anchors.fill: parent
        visible: !!root.frame
        Stage {
            objectName: "Stage"
            width: parent.width
            height: Math.max(0, parent.height - 201)
            frame: root.frame
            active: root.active
            open: function() { App.openPhotoFrom(root.frame.uuid, root.live.stripOrderList()) }
            note: Component {
                StandIn { frame: root.frame; live: root.live; active: root.active }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.separator }
        Filmstrip {
            width: parent.width
            live: root.live
        }
    }
}
