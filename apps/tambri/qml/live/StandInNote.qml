// The note over the stage while the viewing copy is not here: fetching it, or the thumbnail is all
// there is once the patience has run out; or the frame's files are away with the photo folder.
import QtQuick
import QtQuick.Controls
import Tambri

Rectangle {
    id: root
    property real wait: -1       // seconds since the ask; below 0 when there is none
    property real patience: 120
    property bool away: false
    readonly property bool waiting: !away && wait >= 0 && wait < patience
    readonly property string text: away ? "The photo folder is missing, so this photo cannot be shown until it is back."
        : wait < 0 ? "" : waiting ? "Getting the viewing copy\u2026"
        : "Showing the thumbnail - no device has served the viewing copy yet."
    visible: away || wait >= 0
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Theme.material

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        BusyIndicator {
            objectName: "StandInSpinner"
            visible: root.waiting
            running: root.waiting
            width: 14
            height: 14
            padding: 0
            anchors.verticalCenter: parent.verticalCenter
        }
        PlainText {
            objectName: "StandInText"
            text: root.text
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
    }
}
