// A push button in the bordered prominent style: while highlighted (its default) it is filled with
// the accent colour and its title is white; otherwise a plain bordered button.
import QtQuick
import QtQuick.Controls
import Tambri

Button {
    id: root
    highlighted: true
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.highlighted ? "white" : root.palette.buttonText
        opacity: root.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        objectName: "ProminentFill"
        implicitWidth: 80
        implicitHeight: 24
        radius: 5
        color: root.highlighted ? (root.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                                : (root.down ? Qt.darker(root.palette.button, 1.1) : root.palette.button)
        border.width: root.highlighted ? 0 : 1
        border.color: Theme.separator
        opacity: root.enabled ? 1 : 0.5
    }
}
