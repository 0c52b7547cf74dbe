// A state figure: how many listed photos are in the state; a click on a lit figure shows only
// those photos, or all of them again. A figure at 0 that is not chosen is dimmed and deaf.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Item {
    id: root
    property int activityState   // the ActivityState counted (Item has a state of its own)
    property var transfers: App.transfers
    readonly property var words: ({ 3: "Waiting", 4: "Failed", 5: "Not uploaded", 6: "Stopped" })
    readonly property int count: transfers.inState[String(activityState)] || 0
    readonly property bool chosen: {
        const pills = transfers.pills
        for (let i = 0; i < pills.length; ++i)
            if (pills[i].kind === "state" && pills[i].state === root.activityState)
                return true
        return false
    }
    readonly property bool lit: chosen || count > 0
    readonly property bool pointed: hover.hovered
    readonly property string help: chosen ? "Showing only these photos. Choose it again to show them all."
        : lit ? "Show only these photos" : ""
    objectName: "figure-" + words[activityState]
    implicitHeight: figure.implicitHeight + 6
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: root.chosen ? Theme.selection
            : root.pointed && root.lit ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
            : "transparent"
    }
    StatusFigure {
        id: figure
        x: 6
        y: 3
        width: root.width - 12
        caption: root.words[root.activityState] || ""
        value: Formats.grouped(root.count)
        tint: root.lit ? Theme.primary : Theme.tertiary
        captionTint: root.lit ? Theme.secondary : Theme.tertiary
    }
    HoverHandler { id: hover }
    TapHandler {
        enabled: root.lit
        onTapped: root.transfers.togglePill({ kind: "state", state: root.activityState })
    }
    ToolTip.visible: pointed && help !== ""
    ToolTip.text: help
    ToolTip.delay: 600
}
