// The page of one photo: the photo on the live page's stage, with the ask for its viewing copy laid
// over the picture as the stage's note; nothing while the page model holds no photo.
import QtQuick
import Tambri
import "../live"

Item {
    id: root
    property var page: App.photoPage
    objectName: "PhotoPageView"
    readonly property var frame: page.frame

    Stage {
        objectName: "PhotoStage"
        anchors.fill: parent
        visible: !!root.frame
        frame: root.frame ? root.frame : null
        active: true
        noteAlignment: Qt.AlignBottom | Qt.AlignHCenter
        open: null
        note: Component {
            AskBar {
                page: root.page
                frame: root.frame
                maxWidth: root.width - 44
            }
        }
    }
}
