// The pair page's state line: whether this computer is paired, and how syncing goes.
import QtQuick
import Tambri
import "../components"

Item {
    id: root
    objectName: "PairStateLine"
    implicitHeight: said.implicitHeight

    StateDot {
        id: dot
        objectName: "PairDot"
        anchors.verticalCenter: parent.verticalCenter
        color: PairPage.stateWarns ? Theme.orange : Theme.green
    }
    PlainText {
        id: said
        objectName: "PairSaid"
        anchors.left: dot.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - dot.width - 8
        text: PairPage.stateSaid
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
