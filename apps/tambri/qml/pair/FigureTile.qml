// One framed figure: a caption over a value over a note.
import QtQuick
import Tambri

Rectangle {
    id: root
    property string caption
    property string value
    property string note
    objectName: "FigureTile"
    implicitWidth: Math.max(150, column.implicitWidth + 28)
    implicitHeight: column.implicitHeight + 20
    radius: 8
    color: Theme.windowBackground
    border.color: Theme.separator
    border.width: 1

    Column {
        id: column
        x: 14
        y: 10
        width: root.width - 28
        spacing: 1
        PlainText {
            objectName: "TileCaption"
            text: root.caption
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
        }
        PlainText {
            objectName: "TileValue"
            width: parent.width
            text: root.value
            font.pointSize: Theme.bodySize * 1.3
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        PlainText {
            objectName: "TileNote"
            width: parent.width
            text: root.note
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
