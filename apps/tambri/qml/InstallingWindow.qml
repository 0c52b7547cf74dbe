// The installer's one window while a slow install runs: the mark, "Installing update…" and an
// indeterminate bar. It has no buttons; it closes when the install is done.
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tambri

Window {
    id: root
    objectName: "InstallingWindow"
    title: "Updating Tambri"
    flags: Qt.Window | Qt.WindowTitleHint
    color: Theme.windowBackground
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    Row {
        id: content
        topPadding: 20
        leftPadding: 20
        bottomPadding: 20
        rightPadding: 24
        spacing: 16
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            height: 64
            source: "mark.svg"
            sourceSize: Qt.size(128, 128)
            smooth: true
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            PlainText {
                objectName: "InstallingTitle"
                text: "Installing update\u2026"
                font.bold: true
            }
            ProgressBar {
                objectName: "InstallingProgress"
                width: 260
                indeterminate: true
            }
        }
    }
}
