// A section's title, and after it a note in the secondary colour when there is one.
import QtQuick
import Tambri

Row {
    id: root
    property string title
    property string note
    objectName: "SectionHeading"
    spacing: 6
    PlainText {
        objectName: "HeadingTitle"
        text: root.title
        font.weight: Font.DemiBold
        font.pointSize: Theme.bodySize * 1.08
    }
    PlainText {
        objectName: "HeadingNote"
        visible: root.note !== ""
        anchors.baseline: parent.children[0].baseline
        text: "\u00b7 " + root.note
        color: Theme.secondary
    }
}
