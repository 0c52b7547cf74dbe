// The pill that names an object's import state as its row says it: "New" lit as a tag, "Importing"
// on, a failed one marked with why it failed (its tooltip adds what to do), the others plain. Why
// takes a second line rather than being cut where its tile or column is too narrow for it.
import QtQuick
import Tambri
import "../components"

PillView {
    id: root
    property string state: "listed"
    objectName: "ImportStatePill"
    kind: state === "new" ? "tag" : state === "failed" ? "marked" : "plain"
    on: state === "importing"
    lines: 2
}
