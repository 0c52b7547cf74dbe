// One camera known since start: a dot (green when attached), its name and where it is, and its
// photos here; a click chooses it for the page.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property var camera
    property bool attached: false
    property bool chosen: false
    readonly property bool pointed: hover.hovered
    signal choose()
    readonly property string whereItIs: {
        App.refreshes  // "last photo 2h ago" moves on
        const state = attached ? "on this computer"
            : camera.lastCapture < 1 ? "no photos here"
            : "last photo " + Formats.ago(camera.lastCapture, Formats.nowMicros())
        return camera.serial !== "" ? camera.serial + " \u00b7 " + state : state
    }
    width: parent ? parent.width : implicitWidth
    implicitHeight: texts.implicitHeight + 8
    Accessible.role: Accessible.Button
    Accessible.name: name.text

    RowSurface {
        anchors.fill: parent
        selected: root.chosen
        pointed: root.pointed
        radius: 5
    }
    StateDot {
        id: dot
        objectName: "CameraLineDot"
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        color: root.attached ? Theme.green : Theme.tertiary
    }
    Column {
        id: texts
        x: dot.x + dot.width + 8
        y: 4
        width: root.width - x - 6 - count.implicitWidth - 6
        spacing: 1
        PlainText {
            id: name
            objectName: "CameraLineName"
            width: parent.width
            text: root.camera.model !== "" ? root.camera.model : root.camera.make
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        PlainText {
            objectName: "CameraLineWhere"
            width: parent.width
            text: root.whereItIs
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    PlainText {
        id: count
        objectName: "CameraLineCount"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: Formats.grouped(root.camera.photoCount)
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        HoverHandler { id: countHover }
        ToolTip.visible: countHover.hovered
        ToolTip.text: "Its photos on this computer"
        ToolTip.delay: 600
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.choose() }
}
