// One direction's batch under way: its title with files done of the whole, a bar that moves with
// the bytes in flight, and the rate, bytes in flight and time left when known.
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    property var transfers: App.transfers
    property string title
    property real done: 0
    property real filesLeft: 0   // Item has a left of its own
    property real queued: 0
    property real flightDone: 0
    property real flightTotal: 0
    property real doneBytes: 0
    property real rate: -1   // bytes per second; below 0 for none
    readonly property var batch: ({ done: done, left: filesLeft, queued: queued, flightDone: flightDone,
        flightTotal: flightTotal, doneBytes: doneBytes, rate: rate })
    readonly property string facts: transfers.batchFacts(batch)
    spacing: 4

    Item {
        width: root.width
        height: Math.max(heading.implicitHeight, tally.implicitHeight)
        PlainText {
            id: heading
            objectName: "BatchTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.weight: Font.DemiBold
        }
        PlainText {
            id: tally
            objectName: "BatchTally"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: Formats.grouped(root.done) + " of " + Formats.grouped(root.done + root.filesLeft)
            color: Theme.secondary
            font.family: "monospace"
        }
    }
    ProgressBar {
        objectName: "BatchBar"
        width: root.width
        from: 0
        to: root.transfers.batchTotal(root.batch)
        value: root.transfers.batchShare(root.batch)
    }
    PlainText {
        objectName: "BatchFacts"
        visible: root.facts !== ""
        width: root.width
        text: root.facts
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
}
