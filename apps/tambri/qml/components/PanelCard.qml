// A titled card that groups the rows of a side panel.
import QtQuick
import QtQuick.Controls
import Tambri

GroupBox {
    id: root
    property string heading
    default property alias content: column.data
    width: parent ? parent.width : implicitWidth
    padding: 8
    topPadding: label.implicitHeight + 10
    label: PlainText {
        x: root.leftPadding
        text: root.heading
        color: Theme.secondary
        font.weight: Font.DemiBold
        font.pointSize: Theme.bodySize * 0.92
    }
    background: Rectangle {
        y: root.topPadding - root.bottomPadding
        width: parent.width
        height: parent.height - root.topPadding + root.bottomPadding
        radius: 6
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
        border.color: Theme.separator
    }
    Column {
        id: column
        width: parent.width
        spacing: 6
        padding: 4
    }
}
