// The photo folder: its path (or "not set"), a button to choose another, and one that opens it in
// the file manager.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri
import "../components"

RowLayout {
    id: root
    property string path
    property url folder
    property string needle
    spacing: 8

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: shown.implicitHeight + 10
        radius: 5
        clip: true
        color: Theme.controlBackground
        border.color: Theme.separator
        Marked {
            id: shown
            objectName: "FolderPath"
            x: 8
            y: 5
            width: parent.width - 16
            plain: root.path === "" ? "not set" : root.path
            needle: root.needle
            font.family: "monospace"
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        HoverHandler { id: pointer }
        ToolTip.visible: pointer.hovered && root.path !== ""
        ToolTip.text: root.path
        ToolTip.delay: 600
    }
    Button {
        objectName: "FolderChange"
        text: "Change\u2026"
        onClicked: App.choosePhotoFolder()
    }
    Button {
        objectName: "FolderOpen"
        text: "Open"
        // Not while the core says the folder is missing: another disk may stand at its path.
        enabled: root.path !== "" && App.camera.folderAway === ""
        ToolTip.visible: hovered
        ToolTip.text: "Show it in the file manager"
        ToolTip.delay: 600
        onClicked: Qt.openUrlExternally(root.folder)
    }
}
