// The question before an import: where a folder's originals are kept, whether photos deleted from
// the library come back, and which session the photos join (a new one, an earlier one, or none).
// Return in the name field imports into a new session; Escape and Cancel import nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri
import "../camera"

FocusScope {
    id: root
    objectName: "ImportAskSheet"
    property var ask
    property string chosen: ask ? ask.offered : ""
    property bool leave: false
    property bool restore: App.importRestoreDeleted()
    readonly property int photos: ask ? ask.photos : 0
    readonly property int deleted: ask ? ask.deleted : 0
    readonly property bool folder: !!ask && ask.folder
    readonly property bool earlier: !!ask && ask.sessions.length > 0
    width: 440
    implicitWidth: 440
    // Holds the focus inside the notice's loader, so the name field takes typing as the sheet opens.
    focus: true
    implicitHeight: column.implicitHeight + 40

    function sessionLabel(session) {
        return session.title + " \u00b7 "
            + (session.uuid === root.ask.inProgress ? "in progress" : Formats.ago(session.startedAt, Formats.nowMicros()))
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12
        PlainText {
            objectName: "ImportAskTitle"
            Layout.bottomMargin: 4
            text: root.photos === 1 ? "Import 1 photo" : "Import " + Formats.grouped(root.photos) + " photos"
            font.pointSize: Theme.bodySize * 1.5
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            objectName: "ImportOriginals"
            visible: root.folder
            Layout.fillWidth: true
            spacing: 4
            PlainText { text: "Where should the originals be kept?"; font.weight: Font.DemiBold }
            RadioButton {
                id: copy
                objectName: "ImportCopy"
                Layout.fillWidth: true
                focusPolicy: Qt.NoFocus
                checked: !root.leave
                text: "Copy them into the library"
                contentItem: PlainText {
                    text: copy.text
                    wrapMode: Text.Wrap
                    leftPadding: copy.indicator.width + copy.spacing
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.leave = false
            }
            RadioButton {
                id: leaveThem
                objectName: "ImportLeave"
                Layout.fillWidth: true
                focusPolicy: Qt.NoFocus
                checked: root.leave
                text: "Leave them where they are. Tambri will never move or delete them"
                contentItem: PlainText {
                    text: leaveThem.text
                    wrapMode: Text.Wrap
                    leftPadding: leaveThem.indicator.width + leaveThem.spacing
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.leave = true
            }
        }
        CheckBox {
            id: bringBack
            objectName: "ImportRestore"
            visible: root.deleted >= 1
            Layout.fillWidth: true
            focusPolicy: Qt.NoFocus
            checked: root.restore
            text: "Also bring back the " + Formats.grouped(root.deleted) + (root.deleted === 1 ? " photo" : " photos")
                + " deleted from the library, as new photos"
            contentItem: PlainText {
                text: bringBack.text
                wrapMode: Text.Wrap
                leftPadding: bringBack.indicator.width + bringBack.spacing
                verticalAlignment: Text.AlignVCenter
            }
            onToggled: root.restore = checked
        }
        Rectangle { visible: root.deleted >= 1 || root.folder; Layout.fillWidth: true; height: 1; color: Theme.separator }
        PlainText { text: "Which session should they go into?" }
        WayOn { Layout.fillWidth: true; title: "A new session"; said: "Groups these photos as one piece of work." }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: name
                objectName: "ImportSessionName"
                Layout.fillWidth: true
                placeholderText: "Name (optional)"
                focus: true
                onAccepted: App.importIntoNewSession(text, root.leave, root.restore)
            }
            WayTitle {
                objectName: "ImportNew"
                title: "Import"
                highlighted: true
                onClicked: App.importIntoNewSession(name.text, root.leave, root.restore)
            }
        }
        Rectangle { visible: root.earlier; Layout.fillWidth: true; height: 1; color: Theme.separator }
        WayOn { visible: root.earlier; Layout.fillWidth: true; title: "An earlier session"; said: "They are added to it." }
        RowLayout {
            visible: root.earlier
            Layout.fillWidth: true
            spacing: 8
            ComboBox {
                id: sessions
                objectName: "ImportEarlierSession"
                Layout.fillWidth: true
                focusPolicy: Qt.NoFocus
                model: root.ask ? root.ask.sessions : []
                delegate: ItemDelegate {
                    required property var modelData
                    width: ListView.view ? ListView.view.width : implicitWidth
                    text: root.sessionLabel(modelData)
                }
                displayText: {
                    const list = root.ask ? root.ask.sessions : []
                    for (let i = 0; i < list.length; ++i)
                        if (list[i].uuid === root.chosen)
                            return root.sessionLabel(list[i])
                    return ""
                }
                onActivated: (index) => root.chosen = root.ask.sessions[index].uuid
            }
            WayTitle {
                objectName: "ImportEarlier"
                title: "Import"
                highlighted: true
                onClicked: App.importIntoSession(root.chosen, root.leave, root.restore)
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        WayOn { Layout.fillWidth: true; title: "No session"; said: "They are not grouped." }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            WayTitle {
                objectName: "ImportNone"
                title: "Import"
                highlighted: true
                onClicked: App.importWithoutSession(root.leave, root.restore)
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            WayTitle { objectName: "ImportCancel"; title: "Cancel"; onClicked: App.dismissNotice() }
        }
    }
}
