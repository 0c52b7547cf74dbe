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
        photo: {
            root.live.frames, root.live.presented  // the facts follow the frame on the stage
            const facts = root.live.presentedFacts()
            return facts.uuid ? facts : null
        }
        picture: false
    }
}
