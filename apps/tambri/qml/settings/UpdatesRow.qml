// The Updates card's row: where self-update stands, in a title and a line, with the one button
// that fits; under it the download's or the install's progress and the offered release's notes.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    objectName: "UpdatesRow"
    property var updates
    property string needle
    property string appVersion
    spacing: 6

    UpdatesRowReader {
        id: row
        updates: root.updates
        appVersion: root.appVersion
    }
    Item {
        width: parent.width
        implicitHeight: Math.max(texts.implicitHeight, button.visible ? button.implicitHeight : 0)
        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: button.visible ? button.left : parent.right
            anchors.rightMargin: button.visible ? 12 : 0
            spacing: 2
            Marked {
                objectName: "UpdatesTitle"
                visible: row.title !== ""
                width: parent.width
                plain: row.title
                needle: root.needle
                wrapMode: Text.Wrap
            }
            Marked {
                objectName: "UpdatesLine"
                visible: row.line !== ""
                width: parent.width
                plain: row.line
                needle: root.needle
                color: row.warning ? Theme.orange : Theme.secondary
                font.pointSize: Theme.bodySize * 0.85
                wrapMode: Text.Wrap
            }
        }
        Button {
            id: button
            objectName: "UpdatesButton"
            anchors.right: parent.right
            visible: row.actionTitle !== ""
            text: row.actionTitle
            enabled: row.actionEnabled
            highlighted: row.accent
            onClicked: row.press()
        }
    }
    ProgressBar {
        objectName: "UpdatesBar"
        width: parent.width
        height: 6
        visible: row.bar !== ""
        indeterminate: row.bar === "busy"
        from: 0
        to: row.barTotal
        value: row.barValue
    }
    Changes {
        visible: row.changes.length > 0
        width: parent.width
        changes: row.changes
        needle: root.needle
    }
}
