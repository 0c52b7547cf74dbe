// The small coloured dot before a state line or a camera row, and on the gear when an update waits.
import QtQuick

Rectangle {
    property alias color: dot.color
    objectName: "StateDot"
    width: 8
    height: 8
    radius: 4
    color: "transparent"
    Rectangle {
        id: dot
        anchors.fill: parent
        radius: 4
    }
}
