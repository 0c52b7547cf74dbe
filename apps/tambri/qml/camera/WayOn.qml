// One way a question offers: its title and what it means.
import QtQuick
import Tambri

Column {
    property string title
    property string said
    spacing: 2
    width: parent ? parent.width : implicitWidth
    PlainText {
        text: parent.title
        font.weight: Font.DemiBold
    }
    PlainText {
        width: parent.width
        text: parent.said
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
}
