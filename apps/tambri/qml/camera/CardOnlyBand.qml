// The warning over the Camera page while the camera keeps its photos on its card only, with the
// way to have them sent here too when the camera offers one.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property string wayOut   // "" when the camera offers no way
    objectName: "CardOnlyBand"
    implicitHeight: band.height + 10
    Rectangle {
        id: band
        x: 12
        y: 10
        width: root.width - 24
        height: Math.max(said.implicitHeight, send.visible ? send.implicitHeight : 0) + 16
        radius: 6
        color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, 0.18)
        PlainText {
            id: said
            objectName: "CardOnlySaid"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - (send.visible ? send.width + 12 + 8 : 0)
            text: "Photos stay on the camera's card. Tambri will not receive them."
            wrapMode: Text.Wrap
        }
        Button {
            id: send
            objectName: "SendThemHere"
            visible: root.wayOut !== ""
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Send them here too"
            onClicked: App.sendStorage(root.wayOut)
        }
    }
}
