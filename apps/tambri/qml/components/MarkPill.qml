// The cull mark with words, on a capsule: a click marks or unmarks the photo.
import QtQuick
import QtQuick.Controls
import Tambri

Rectangle {
    id: root
    property string uuid
    property bool culled: false
    readonly property bool pointed: hover.hovered
    readonly property string help: culled ? "Marked for culling \u2014 click to unmark" : "Mark for culling \u2014 nothing is deleted"
    readonly property color ink: culled ? VerdictColor.mark : pointed ? Theme.primary : Theme.secondary
    implicitWidth: label.implicitWidth + 22
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: culled ? VerdictColor.markWash : pointed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    border.width: 1
    border.color: culled ? VerdictColor.mark : pointed ? Theme.secondary : Theme.tertiary
    Accessible.role: Accessible.Button
    Accessible.name: label.text

    PlainText {
        id: label
        anchors.centerIn: parent
        text: root.culled ? "\u2715  Marked for culling" : "\u2715  Mark for culling"
        color: root.ink
        font.pointSize: Theme.bodySize * 0.85
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: Commands.setCulled(root.uuid, !root.culled) }
    ToolTip.visible: hover.hovered
    ToolTip.text: help
    ToolTip.delay: 600
}
