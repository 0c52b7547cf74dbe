// The line above a table: what is shown, the filters in force with "Clear all" from two, the sort
// menu, and the page's own tools.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

RowLayout {
    id: root
    property string count
    property var pills: []      // pill maps
    property var orders: []     // menu titles, in menu order
    property int order: 0       // the index of the current order
    default property alias tools: toolRow.data
    signal remove(var pill)
    signal clearAll()
    signal chosen(int order)
    spacing: 8
    implicitHeight: Math.max(26, sort.implicitHeight)

    PlainText {
        objectName: "TableCount"
        text: root.count
        color: Theme.secondary
    }
    Repeater {
        model: root.pills
        delegate: FilterPill {
            required property var modelData
            pill: modelData
            onRemoved: root.remove(modelData)
        }
    }
    Label {
        objectName: "ClearAll"
        visible: root.pills.length >= 2
        text: "Clear all"
        color: Theme.accent
        font.pointSize: Theme.bodySize
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.clearAll()
        }
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
    PlainText { text: "Sort"; color: Theme.secondary }
    ComboBox {
        id: sort
        objectName: "SortMenu"
        model: root.orders
        currentIndex: root.order
        focusPolicy: Qt.NoFocus
        // Its natural size: the widest title and the indicator.
        implicitWidth: Math.max(widest.advanceWidth, 40) + leftPadding + rightPadding + (indicator ? indicator.width : 20) + 8
        TextMetrics {
            id: widest
            font: sort.font
            text: root.orders.reduce((a, b) => (String(b).length > String(a).length ? b : a), "")
        }
        onActivated: (index) => root.chosen(index)
    }
    Row { id: toolRow; spacing: 6 }
}
