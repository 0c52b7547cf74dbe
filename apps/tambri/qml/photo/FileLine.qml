// One file of the photo in its panel: what it is and its size, over a dot (green when the file is
// on this computer) and what is said of it.
import QtQuick
import Tambri

Column {
    id: root
    property string label
    property string size
    property bool here: false
    property string said
    objectName: "FileLine"
    width: parent ? parent.width : 240
    spacing: 1

    Item {
        width: root.width
        height: labelText.implicitHeight
        PlainText {
            id: labelText
            objectName: "FileLabel"
            width: Math.min(implicitWidth, root.width - sizeText.implicitWidth - 8)
            text: root.label
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
        }
        PlainText {
            id: sizeText
            objectName: "FileSize"
            anchors.right: parent.right
            text: root.size
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
    }
    Row {
        spacing: 6
        Rectangle {
            objectName: "FileDot"
            y: Math.max(0, (saidText.implicitHeight / Math.max(1, saidText.lineCount) - height) / 2)
            width: 7
            height: 7
            radius: 3.5
            color: root.here ? Theme.green : Theme.tertiary
        }
        PlainText {
            id: saidText
            objectName: "FileSaid"
            width: root.width - 13
            text: root.said
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            wrapMode: Text.Wrap
        }
    }
}
