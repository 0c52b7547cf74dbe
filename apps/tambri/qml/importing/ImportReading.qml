// The chosen source while it is being read: how many files so far, and the button that stops the
// reading where it is.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    property var source
    property string stopReadingHelp
    readonly property int files: source ? source.files : 0
    objectName: "ImportReading"

    Row {
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12
        PlainText {
            objectName: "ReadingSaid"
            anchors.verticalCenter: parent.verticalCenter
            text: "Reading what is there\u2026 " + Formats.grouped(root.files)
                + (root.files === 1 ? " file so far" : " files so far")
            color: Theme.secondary
        }
        Button {
            objectName: "ReadingStop"
            text: "Stop reading"
            onClicked: App.stopReading()
            ToolTip.visible: hovered
            ToolTip.text: root.stopReadingHelp
            ToolTip.delay: 600
        }
    }
}
