// The box of one settings card: its title and sentence, with the needle marked, over the card's
// controls.
import QtQuick
import Tambri
import "../components"

Rectangle {
    id: root
    property string title
    property string blurb
    property string needle
    default property alias content: controls.data
    implicitHeight: column.implicitHeight + 16
    radius: 6
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
    border.color: Theme.separator

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 10
        Column {
            width: parent.width
            spacing: 2
            Marked {
                objectName: "CardTitle"
                plain: root.title
                needle: root.needle
                font.weight: Font.DemiBold
            }
            Marked {
                objectName: "CardBlurb"
                visible: root.blurb !== ""
                width: parent.width
                plain: root.blurb
                needle: root.needle
                color: Theme.secondary
                font.pointSize: Theme.bodySize * 0.85
                wrapMode: Text.Wrap
            }
        }
        Item {
            id: controls
            width: parent.width
            implicitHeight: childrenRect.height
            height: implicitHeight
        }
    }
}
