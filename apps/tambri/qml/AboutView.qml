// The about box: the mark and the name, a credit line, the rights notice whose years extend
// themselves, the product website and the version.
import QtQuick
import Tambri

Column {
    id: root
    objectName: "AboutView"
    readonly property string years: Shell.aboutYears(new Date())
    topPadding: 20
    bottomPadding: 16
    leftPadding: 24
    rightPadding: 24
    spacing: 0

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 22
        Image {
            width: 128
            height: 128
            source: "mark.svg"
            sourceSize: Qt.size(256, 256)
            smooth: true
            mipmap: true
        }
        PlainText {
            anchors.verticalCenter: parent.verticalCenter
            text: "Tambri"
            font.pixelSize: 60
            font.weight: Font.DemiBold
        }
    }
    Item { width: 1; height: 22 }
    PlainText {
        id: credit
        objectName: "AboutCredit"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Made for photographers who shoot tethered."
    }
    Item { width: 1; height: 6 }
    PlainText {
        id: rights
        objectName: "AboutRights"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "\u00a9 " + root.years + " The Tambri authors"
    }
    Item { width: 1; height: 20 }
    PlainText {
        id: link
        objectName: "AboutLink"
        anchors.horizontalCenter: parent.horizontalCenter
        text: Shell.website
        color: Theme.accent
        font.underline: linkArea.containsMouse
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(Shell.website)
        }
    }
    Item { width: 1; height: 24 }
    PlainText {
        id: version
        objectName: "AboutVersion"
        width: root.width - root.leftPadding - root.rightPadding
        text: "Version " + Shell.appVersion
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.92
        wrapMode: Text.Wrap
    }
}
