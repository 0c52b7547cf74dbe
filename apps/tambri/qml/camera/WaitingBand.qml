// The line over the Camera page while photos wait on the camera to be kept, with the way to
// another photo folder when the folder is what holds them up.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property string said
    property bool offersFolder: false
    objectName: "WaitingBand"
    implicitHeight: band.height + 10
    Rectangle {
        id: band
        x: 12
        y: 10
        width: root.width - 24
        height: Math.max(line.implicitHeight, choose.visible ? choose.implicitHeight : 0) + 16
        radius: 6
        color: Qt.rgba(Theme.orange.r, Theme.orange.g, Theme.orange.b, 0.18)
        PlainText {
            id: line
            objectName: "WaitingSaid"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - (choose.visible ? choose.width + 12 + 8 : 0)
            text: root.said
            wrapMode: Text.Wrap
        }
        Button {
            id: choose
            objectName: "WaitingChoose"
            visible: root.offersFolder
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Choose Another Folder\u2026"
            onClicked: App.choosePhotoFolder()
        }
    }
}
