// The end of a cull: every photo of the library marked for culling, to unmark them all or to
// delete them all with their files (after the main window's confirmation).
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var photos: App.photos
    readonly property int count: photos.marked.length
    readonly property string counted: Formats.grouped(count)
    objectName: "CullCard"
    width: parent ? parent.width : implicitWidth
    spacing: 4

    PlainText {
        objectName: "CullHint"
        visible: root.count === 0
        width: parent.width
        text: "Mark photos with \u2715 in the Rating column to gather them here. Nothing is deleted until you choose to."
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
    ManageAction {
        objectName: "UnmarkAll"
        visible: root.count > 0
        name: "Unmark all " + root.counted
        consequence: "Clears the marks. Nothing is deleted."
        onAct: root.photos.unmarkAll()
    }
    ManageAction {
        objectName: "DeleteAll"
        visible: root.count > 0
        name: root.count === 1 ? "Delete 1 and its files" : "Delete all " + root.counted + " and their files"
        consequence: "Every copy, on every device. No copy will exist anywhere; cannot be undone."
        destructive: true
        onAct: App.confirmDelete(root.photos.marked)
    }
}
