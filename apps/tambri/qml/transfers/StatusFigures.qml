// The Status card: what keeps syncing from working, the download and upload batches under way (or
// the idle line), the state figures that filter the list and today's totals.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    property var transfers: App.transfers
    readonly property var status: transfers.status
    readonly property bool downShown: status.downActive + status.downQueued >= 1
    readonly property bool upShown: status.upActive >= 1
    readonly property real now: { App.refreshes; return Formats.nowMicros() }
    readonly property string syncSentence: {
        switch (status.syncState) {
        case 0: return "Sync is off: this computer is not paired."
        case 1: return !status.connected ? "The server cannot be reached. Transfers carry on when it can."
                     : status.serverInTrouble ? "The server is not sending files just now. Everything waiting is asked for again as soon as it does."
                     : ""
        case 2: return "The server no longer accepts this computer. Pair it again to carry on."
        case 3: return "This library belongs to another account, so nothing is synced."
        }
        return ""
    }
    objectName: "StatusFigures"
    spacing: 8

    PlainText {
        objectName: "SyncSentence"
        visible: root.syncSentence !== ""
        width: root.width
        text: root.syncSentence
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
    BatchBlock {
        objectName: "DownloadBlock"
        visible: root.downShown
        width: root.width
        transfers: root.transfers
        title: "\u2193 Downloading"
        done: root.status.downDone
        filesLeft: root.status.downActive + root.status.downQueued
        queued: root.status.downQueued
        flightDone: root.status.downFlightDone
        flightTotal: root.status.downFlightTotal
        doneBytes: root.status.downDoneBytes
        rate: root.transfers.downRate
    }
    BatchBlock {
        objectName: "UploadBlock"
        visible: root.upShown
        width: root.width
        transfers: root.transfers
        title: "\u2191 Uploading"
        done: root.status.upDone
        filesLeft: root.status.upActive
        queued: 0
        flightDone: root.status.upFlightDone
        flightTotal: root.status.upFlightTotal
        doneBytes: 0
        rate: root.transfers.upRate
    }
    Column {
        objectName: "IdleLine"
        visible: !root.downShown && !root.upShown
        spacing: 2
        PlainText {
            objectName: "IdleWords"
            text: root.status.waiting + root.status.failed + root.status.notUploaded < 1 && !root.status.serverInTrouble
                  ? "Up to date" : "Nothing is moving"
            font.weight: Font.DemiBold
        }
        PlainText {
            objectName: "LastTransfer"
            visible: root.status.lastFinishedAt >= 1
            text: "Last transfer " + Formats.ago(root.status.lastFinishedAt, root.now)
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            readonly property string help: root.status.lastFinishedAt >= 1 ? Formats.exact(root.status.lastFinishedAt) : ""
            HoverHandler { id: lastHover }
            ToolTip.visible: lastHover.hovered
            ToolTip.text: help
            ToolTip.delay: 600
        }
    }
    Grid {
        id: figures
        objectName: "StateFigures"
        x: -6
        width: root.width + 12
        columns: 2
        rowSpacing: 4
        readonly property real cell: Math.max(10, width / 2)
        // waiting, failed, not uploaded, stopped
        Repeater {
            model: [3, 4, 5, 6]
            delegate: FigureChoice {
                required property int modelData
                width: figures.cell
                activityState: modelData
                transfers: root.transfers
            }
        }
        Item {
            width: figures.cell
            height: today.implicitHeight + 6
            StatusFigure {
                id: today
                objectName: "TodayFigure"
                x: 6
                y: 3
                width: parent.width - 12
                caption: "Today"
                value: root.status.todayFiles >= 1
                    ? Formats.grouped(root.status.todayFiles) + " \u00b7 " + Formats.bytes(root.status.todayBytes)
                    : "\u2014"
            }
        }
    }
}
