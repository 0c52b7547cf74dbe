// The photo page's bar: the way back to the page below, the photo's name, sequence number and
// place in the walk, and the steps to the photos before and after it.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property var page: App.photoPage
    objectName: "PhotoBar"
    readonly property string modeTitle: ["Live", "Photos", "Transfers", "Camera", "Pair", "Import"][App.mode]
    readonly property string heading: {
        const detail = page.detail
        if (!detail)
            return ""
        const parts = [detail.storedName, "seq " + detail.seqnum]
        if (page.position >= 0)
            parts.push((page.position + 1) + " of " + page.walk.length)
        return parts.filter(part => part !== "").join(" \u00b7 ")
    }
    function canStep(step) {
        return page.position >= 0 && page.position + step >= 0 && page.position + step < page.walk.length
    }
    implicitHeight: Math.max(back.implicitHeight, previous.implicitHeight)

    Button {
        id: back
        objectName: "PhotoBack"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        readonly property string help: "Back to " + root.modeTitle + " (Escape)"
        text: "\u2190  " + root.modeTitle
        font.pointSize: Theme.bodySize
        ToolTip.visible: hovered
        ToolTip.text: help
        ToolTip.delay: 600
        onClicked: App.closePhoto()
    }
    PlainText {
        objectName: "PhotoHeading"
        anchors.left: back.right
        anchors.leftMargin: 10
        anchors.right: previous.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.heading
        font.weight: Font.DemiBold
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Button {
        id: previous
        objectName: "PhotoPrevious"
        anchors.right: next.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2039  Previous"
        font.pointSize: Theme.bodySize
        enabled: root.canStep(-1)
        ToolTip.visible: hovered
        ToolTip.text: "The photo before this one in the list (Left arrow)"
        ToolTip.delay: 600
        onClicked: App.stepPhoto(-1)
    }
    Button {
        id: next
        objectName: "PhotoNext"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "Next  \u203a"
        font.pointSize: Theme.bodySize
        enabled: root.canStep(1)
        ToolTip.visible: hovered
        ToolTip.text: "The photo after this one in the list (Right arrow)"
        ToolTip.delay: 600
        onClicked: App.stepPhoto(1)
    }
}
