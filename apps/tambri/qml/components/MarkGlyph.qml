// The compact cull cross of a row or a strip cell: a click marks or unmarks the photo.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property string uuid
    property bool culled: false
    property bool emphasised: false
    readonly property bool pointed: hover.hovered
    readonly property string help: culled ? "Marked for culling \u2014 click to unmark" : "Mark for culling \u2014 nothing is deleted"
    readonly property color ink: culled ? VerdictColor.mark : pointed || emphasised ? Theme.primary : Theme.tertiary
    implicitWidth: glyph.implicitWidth + 8
    implicitHeight: glyph.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: help

    PlainText {
        id: glyph
        anchors.centerIn: parent
        text: "\u2715"
        color: root.ink
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: Commands.setCulled(root.uuid, !root.culled) }
    ToolTip.visible: hover.hovered
    ToolTip.text: help
    ToolTip.delay: 600
}
