// The "Tags" row of a session and, while open, its editor and what the tags are for. Its two
// parts sit in the caller's column.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var tags: []
    property bool open: false
    property string purpose
    property Component editor
    signal toggled(bool open)
    width: parent ? parent.width : implicitWidth
    spacing: 6
    DisclosureRow {
        objectName: "SessionTagsRow"
        title: "Tags"
        held: root.tags.length === 0 ? "None" : root.tags.join(", ")
        open: root.open
        onToggled: open => root.toggled(open)
    }
    Loader {
        objectName: "SessionTagsEditor"
        active: root.open
        visible: active
        width: parent.width
        sourceComponent: root.editor
    }
    PlainText {
        objectName: "SessionTagsPurpose"
        visible: root.open
        width: parent.width
        text: root.purpose
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
}
