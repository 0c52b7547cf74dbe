// The report that photos from the camera cannot be kept (the photo folder takes no files), that the
// library's changes cannot be saved (the data folder takes none) or one was not, or that photos
// were lost before they were kept: what happened, what to do, and, for the photo folder, the way to
// another.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri
import "../components"

FocusScope {
    id: root
    objectName: "KeepingSheet"
    property string title
    property string text
    property bool offersFolder: false
    width: 460
    implicitWidth: 460
    implicitHeight: column.implicitHeight + 40
    focus: true

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12
        PlainText {
            objectName: "KeepingTitle"
            Layout.fillWidth: true
            text: root.title
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "KeepingText"
            Layout.fillWidth: true
            text: root.text
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.topMargin: 6
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "KeepingChoose"
                visible: root.offersFolder
                text: "Choose Another Folder\u2026"
                focusPolicy: Qt.NoFocus
                onClicked: App.choosePhotoFolder()
            }
            ProminentButton {
                objectName: "KeepingOK"
                text: "OK"
                highlighted: true
                focusPolicy: Qt.NoFocus
                onClicked: App.dismissNotice()
            }
        }
    }
}
