// The small coloured dot before a state line or a camera row, and on the gear when an update waits.
import QtQuick

Rectangle {
    objectName: "StateDot"
    width: 8
    height: 8
    radius: 4
}
