// What a page or pane shows while it has nothing yet: a symbol, a title and one sentence, centred,
// a note under them when there is one, and what the user can do about it (the items declared
// inside), if anything.
import QtQuick
import Tambri

Item {
    id: root
    property string symbol
    property string title
    property string text
    property string note
    default property alias actions: actionsRow.data
    objectName: "EmptyState"
    implicitWidth: column.implicitWidth + 64
    implicitHeight: column.implicitHeight + 64

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(420, Math.max(0, root.width - 64))
        spacing: 10
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: root.symbol
            size: Theme.bodySize * 2.6
            color: Theme.tertiary
        }
        PlainText {
            objectName: "EmptyStateTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font.pointSize: Theme.bodySize * 1.5
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "EmptyStateText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.text
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "EmptyStateNote"
            visible: root.note !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.note
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.92
            wrapMode: Text.Wrap
        }
        Row {
            id: actionsRow
            visible: children.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 6
            spacing: 8
        }
    }
}
