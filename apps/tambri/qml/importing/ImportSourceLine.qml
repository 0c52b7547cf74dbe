// One source in the import panel: its name (the folder's path as help), what it holds, and once
// read how many photos are new; a click chooses it.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var source
    property bool on: false
    readonly property bool pointed: hover.hovered
    readonly property bool read: source.state === "done" || source.state === "stopped"
    signal choose()
    width: parent ? parent.width : implicitWidth
    implicitHeight: texts.implicitHeight + 8
    Accessible.role: Accessible.Button
    Accessible.name: name.text

    RowSurface {
        anchors.fill: parent
        selected: root.on
        pointed: root.pointed
        radius: 5
    }
    Column {
        id: texts
        x: 6
        y: 4
        width: root.width - 12 - (count.visible ? count.implicitWidth + 8 : 0)
        spacing: 1
        PlainText {
            id: name
            objectName: "SourceName"
            width: parent.width
            text: root.source.name
            elide: Text.ElideRight
            maximumLineCount: 1
            HoverHandler { id: nameHover }
            ToolTip.visible: nameHover.hovered
            ToolTip.text: root.source.kind === "folder" ? root.source.id : root.source.name
            ToolTip.delay: 600
        }
        PlainText {
            objectName: "SourceHolds"
            width: parent.width
            text: root.source.kind === "camera" ? "its card \u00b7 " + root.source.holds : root.source.holds
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    PlainText {
        id: count
        objectName: "SourceNew"
        visible: root.read
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: root.source.fresh > 0 ? Formats.grouped(root.source.fresh) + " new" : "none new"
        color: root.source.fresh > 0 ? Theme.accent : Theme.tertiary
        font.pointSize: Theme.bodySize * 0.85
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.choose() }
}
