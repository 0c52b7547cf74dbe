// The one capsule behind every tag, filter, suggestion and moved-file pill: its look from its kind
// and whether it is on or under the pointer, an optional action on a click and an optional cross.
// Where it may take more than one line, words too long for its widest wrap rather than being cut,
// and its ends stay as round as a one-line pill's.
import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Tambri

Item {
    id: root
    property string kind: "plain"      // "tag", "suggestion", "plain" or "marked"
    property bool on: false
    property string help
    property bool hasAction: false
    property bool hasRemove: false
    property string removeHelp
    property string text
    property color textColor: words     // a label that colours itself keeps its own colour
    property Component label: null      // in place of the text
    property real widest: Infinity      // the text elides (or wraps) to keep the pill this narrow
    property int lines: 1               // at most this many lines of text; the last one elides
    signal activated()
    signal removed()

    readonly property bool pointed: area.containsMouse || crossArea.containsMouse
    readonly property bool onCross: crossArea.containsMouse
    readonly property bool lit: on || (pointed && (hasAction || hasRemove))
    readonly property color words: kind === "suggestion" ? (lit ? Theme.primary : Theme.secondary)
        : kind === "marked" ? VerdictColor.mark : Theme.primary
    readonly property color fill: kind === "tag" ? PillPaint.tint : kind === "suggestion" ? "transparent"
        : kind === "marked" ? VerdictColor.markWash : PillPaint.card
    readonly property color edge: kind === "marked" ? VerdictColor.mark : lit ? Theme.accent
        : kind === "suggestion" ? PillPaint.strongEdge : PillPaint.edge
    readonly property bool dashed: kind === "suggestion" && !lit
    readonly property real trailingPadding: hasRemove ? 2 : 7

    implicitWidth: Math.min(widest, 7 + face.implicitWidth + trailingPadding)
    implicitHeight: Math.max(17, face.implicitHeight + (lines > 1 ? 3 : 0))
    Accessible.role: hasAction ? Accessible.Button : Accessible.StaticText
    Accessible.name: text

    Shape {
        anchors.fill: parent
        ShapePath {
            id: outline
            readonly property real r: root.lines > 1 ? Math.min(root.height, 17) / 2 : root.height / 2
            strokeWidth: 1
            strokeColor: root.edge
            fillColor: root.fill
            strokeStyle: root.dashed ? ShapePath.DashLine : ShapePath.SolidLine
            dashPattern: [3, 2]
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            startX: r
            startY: 0.5
            PathLine { x: root.width - outline.r; y: 0.5 }
            PathArc { x: root.width - 0.5; y: outline.r; radiusX: outline.r - 0.5; radiusY: outline.r - 0.5 }
            PathLine { x: root.width - 0.5; y: root.height - outline.r }
            PathArc { x: root.width - outline.r; y: root.height - 0.5; radiusX: outline.r - 0.5; radiusY: outline.r - 0.5 }
            PathLine { x: outline.r; y: root.height - 0.5 }
            PathArc { x: 0.5; y: root.height - outline.r; radiusX: outline.r - 0.5; radiusY: outline.r - 0.5 }
            PathLine { x: 0.5; y: outline.r }
            PathArc { x: outline.r; y: 0.5; radiusX: outline.r - 0.5; radiusY: outline.r - 0.5 }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: root.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (root.hasAction) root.activated()
    }
    Row {
        id: face
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.label ? root.label : textLabel
        }
        Rectangle {
            objectName: "PillCross"
            visible: root.hasRemove
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            radius: 7
            color: root.onCross ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15) : "transparent"
            PlainText {
                anchors.centerIn: parent
                text: "\u00d7"
                color: root.onCross ? Theme.primary : Theme.secondary
            }
            MouseArea {
                id: crossArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.removed()
            }
            ToolTip.visible: root.onCross && root.removeHelp !== ""
            ToolTip.text: root.removeHelp
            ToolTip.delay: 600
        }
    }
    Component {
        id: textLabel
        PlainText {
            objectName: "PillText"
            width: Math.min(implicitWidth, root.widest - 7 - root.trailingPadding - (root.hasRemove ? 16 : 0))
            text: root.text
            color: root.textColor
            font.pointSize: Theme.bodySize * 0.85
            font.weight: root.on ? Font.DemiBold : Font.Normal
            maximumLineCount: root.lines
            wrapMode: root.lines > 1 ? Text.Wrap : Text.NoWrap
            elide: Text.ElideRight
        }
    }
    ToolTip.visible: area.containsMouse && root.help !== ""
    ToolTip.text: root.help
    ToolTip.delay: 600
}
