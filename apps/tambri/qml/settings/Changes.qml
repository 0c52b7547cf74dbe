// The notes of the offered release: a heading per change only when there are several, a bullet per
// note only when a change has several; the needle is marked in both.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    objectName: "Changes"
    property var changes: []
    property string needle
    spacing: 6

    Repeater {
        model: root.changes
        delegate: Column {
            id: change
            required property var modelData
            readonly property var notes: modelData.notes
            width: root.width
            spacing: 2
            Marked {
                objectName: "ChangeHeading"
                visible: root.changes.length > 1
                plain: "Version " + change.modelData.version
                needle: root.needle
                font.weight: Font.DemiBold
                font.pointSize: Theme.bodySize * 0.85
            }
            Repeater {
                model: change.notes
                delegate: Row {
                    required property string modelData
                    width: change.width
                    spacing: 4
                    PlainText {
                        objectName: "NoteBullet"
                        visible: change.notes.length > 1
                        text: "\u2022"
                        font.pointSize: Theme.bodySize * 0.85
                    }
                    Marked {
                        objectName: "Note"
                        width: parent.width - (change.notes.length > 1 ? 12 : 0)
                        plain: modelData
                        needle: root.needle
                        font.pointSize: Theme.bodySize * 0.85
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
