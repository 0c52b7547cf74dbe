// A label and its value on one line; a missing value shows a dash, a long one is cut in the middle
// with the whole as its tooltip.
import QtQuick
import QtQuick.Controls
import Tambri

Row {
    id: root
    property string label
    property string value
    property bool mono: false
    readonly property bool placeholder: value === ""
    width: parent ? parent.width : implicitWidth
    spacing: 6

    PlainText {
        width: 88
        text: root.label
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        elide: Text.ElideRight
    }
    PlainText {
        id: shown
        objectName: "FactValue"
        width: root.width - 94
        text: root.placeholder ? "\u2014" : root.value
        color: root.placeholder ? Theme.tertiary : Theme.primary
        font.pointSize: Theme.bodySize * 0.85
        font.family: root.mono ? "monospace" : Qt.application.font.family
        elide: Text.ElideMiddle
        maximumLineCount: 1
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && !root.placeholder
        ToolTip.text: root.value
        ToolTip.delay: 600
    }
}
