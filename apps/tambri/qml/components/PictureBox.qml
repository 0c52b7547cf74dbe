// A loaded picture on a small rounded backdrop, filling or fitting the frame, or a short text when
// there is no picture.
import QtQuick
import Tambri

Rectangle {
    id: root
    property alias source: image.source
    property bool fill: false
    property string missing
    // What shows when there is no picture: the missing text, unless a caller says more.
    property string said: missing
    readonly property bool shown: image.status === Image.Ready
    default property alias overlay: root.data
    radius: 3
    color: Theme.quaternary
    clip: true

    Image {
        id: image
        anchors.fill: parent
        fillMode: root.fill ? Image.PreserveAspectCrop : Image.PreserveAspectFit
        cache: false
        asynchronous: false
        smooth: true
    }
    PlainText {
        objectName: "PictureMissing"
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 16)
        visible: !root.shown && root.said !== ""
        text: root.said
        color: Theme.tertiary
        font.pointSize: Theme.bodySize * 0.85
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
