// The Live mode's side panel: the facts of the presented photo with its histogram.
import QtQuick
import Tambri
import "../components"

PanelCard {
    id: root
    property var live: App.live
    objectName: "LivePanel"
    heading: "Photo"
    PreviewCard {
        width: parent.width - 8
        photo: (root.live.frames, root.live.presented, root.live.presented === "" ? null : root.live.presentedFacts())
        picture: false
    }
}
