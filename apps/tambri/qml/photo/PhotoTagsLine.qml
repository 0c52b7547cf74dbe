// The photo's tags in its panel: the label, then the shared tag editor, whose changes go to the
// library as tag requests on this photo.
import QtQuick
import Tambri
import "../components"

Row {
    id: root
    property string uuid
    property var tags: []
    property var addable: []   // [{tag, lastPutOn}]
    objectName: "PhotoTagsLine"
    width: parent ? parent.width : 260
    spacing: 6

    PlainText {
        width: 88
        text: "Tags"
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
    }
    TagEditor {
        objectName: "PhotoTagEditor"
        width: root.width - 94
        tags: root.tags
        addable: root.addable
        onAdd: tag => Commands.addPhotoTag(root.uuid, tag)
        onRemove: tag => Commands.removePhotoTag(root.uuid, tag)
    }
}
