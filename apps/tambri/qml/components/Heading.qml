// One column heading, with the sort arrow the page gives it; clickable when it sorts.
import QtQuick
import Tambri

Rectangle {
    id: root
    property string title
    property string arrow
    property var choose: null
    readonly property bool pointed: !!choose && area.containsMouse
    readonly property string shown: arrow === "" ? title : title + " " + arrow
    implicitWidth: label.implicitWidth + (choose ? 8 : 0)
    implicitHeight: label.implicitHeight + (choose ? 4 : 0)
    radius: 4
    color: pointed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06) : "transparent"
    PlainText {
        id: label
        objectName: "HeadingText"
        anchors.centerIn: parent
        text: root.shown
        color: Theme.secondary
        font.weight: Font.DemiBold
        font.pointSize: Theme.bodySize * 0.85
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: !!root.choose
        hoverEnabled: true
        onClicked: root.choose()
    }
}
