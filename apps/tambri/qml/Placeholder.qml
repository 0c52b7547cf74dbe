// A page, side panel or bar whose views come in a later version: named as the part it stands for,
// so that the routing around it can be seen and tested.
import QtQuick
import Tambri

Item {
    id: root
    property string part
    property string title
    property bool compact: false
    property bool active: false
    objectName: part
    implicitWidth: compact ? label.implicitWidth : 320
    implicitHeight: compact ? label.implicitHeight : 240

    PlainText {
        id: label
        visible: root.compact
        text: root.title
        color: Theme.secondary
    }
    EmptyState {
        anchors.fill: parent
        visible: !root.compact
        symbol: "square.dashed"
        title: root.title
        text: "This page comes in a later version of Tambri."
    }
}
