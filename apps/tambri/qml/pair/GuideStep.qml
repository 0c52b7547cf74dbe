// One numbered step of the pairing guide: its line, a detail under it, then its control.
import QtQuick
import Tambri

Row {
    id: root
    property int number
    property string detail
    property Component line
    property Component control
    objectName: "GuideStep"
    spacing: 10

    Rectangle {
        width: 24
        height: 24
        radius: 12
        color: "transparent"
        border.color: Theme.separator
        border.width: 1
        PlainText {
            anchors.centerIn: parent
            text: root.number
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
    }
    Column {
        topPadding: 3
        spacing: 4
        Loader { sourceComponent: root.line }
        PlainText {
            visible: root.detail !== ""
            text: root.detail
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
        Loader {
            active: root.control !== null
            visible: active
            sourceComponent: root.control
            y: 2
        }
    }
}
