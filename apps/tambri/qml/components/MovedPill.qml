// One file of a transfer: which way it moves and how that went.
import QtQuick
import Tambri

PillView {
    property var file   // {kind, up, outcome}
    kind: "plain"
    on: !!file && file.outcome === "active"
    text: file ? (file.up ? "\u2191 " : "\u2193 ") + file.kind : ""
    textColor: !file ? Theme.primary : file.outcome === "failed" ? Theme.red
        : ["queued", "waiting", "stopped"].indexOf(file.outcome) >= 0 ? Theme.tertiary : Theme.primary
    help: file ? Shell.movedSaid(file.kind, file.up, file.outcome) : ""
}
