// A choice's name with what follows from it beneath.
import QtQuick
import Tambri

Column {
    id: root
    property string name
    property string consequence
    spacing: 1
    PlainText {
        objectName: "OutcomeName"
        width: root.width
        text: root.name
        wrapMode: Text.Wrap
    }
    PlainText {
        objectName: "OutcomeConsequence"
        visible: root.consequence !== ""
        width: root.width
        text: root.consequence
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
}
