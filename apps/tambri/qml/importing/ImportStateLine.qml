// The line above the import page: a dot (orange while the source is unread, being read or stopped
// part way, else green), the chosen source summed up in one line, and "Read again" ("Forget folder"
// too for a folder); or that there is nothing to import from.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property var imports: App.imports
    readonly property var source: imports.source
    readonly property bool unsettled: !!source && (source.reading || source.state === "stopped")
    objectName: "ImportStateLine"
    implicitHeight: Math.max(said.implicitHeight, buttons.implicitHeight)

    StateDot {
        id: dot
        objectName: "ImportDot"
        visible: !!root.source
        anchors.verticalCenter: parent.verticalCenter
        color: root.unsettled ? Theme.orange : Theme.green
    }
    PlainText {
        id: said
        objectName: "ImportSaid"
        anchors.left: root.source ? dot.right : parent.left
        anchors.leftMargin: root.source ? 8 : 0
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - (root.source ? dot.width + 8 : 0) - (buttons.visible ? buttons.width : 0) - 16
        text: root.source ? root.imports.said : "Nothing to import from"
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Row {
        id: buttons
        visible: !!root.source
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Button {
            objectName: "ForgetFolder"
            visible: !!root.source && root.source.kind === "folder"
            text: "Forget folder"
            onClicked: App.forgetImportFolder()
            ToolTip.visible: hovered
            ToolTip.text: "Take this folder off the list. Its photos in the library, and the folder itself, stay as they are"
            ToolTip.delay: 600
        }
        Button {
            objectName: "ReadAgain"
            text: "Read again"
            onClicked: App.readAgain()
            ToolTip.visible: hovered
            ToolTip.text: "List what is there again, and what is new"
            ToolTip.delay: 600
        }
    }
}
