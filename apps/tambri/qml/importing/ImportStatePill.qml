// The pill that names an object's import state: "New" lit as a tag, "Importing" on, "Could not be
// read" marked, the others plain.
import QtQuick
import Tambri
import "../components"

PillView {
    id: root
    property string state: "listed"
    readonly property var labels: ({
        new: "New", imported: "In the library", deleted: "Deleted from the library", importing: "Importing",
        failed: "Could not be read", unsupported: "Not a photo", copy: "Copy on the other card", listed: "Reading\u2026"
    })
    objectName: "ImportStatePill"
    text: labels[state] || ""
    kind: state === "new" ? "tag" : state === "failed" ? "marked" : "plain"
    on: state === "importing"
}
