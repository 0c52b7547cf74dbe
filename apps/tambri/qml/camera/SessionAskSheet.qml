// The session question for a newly connected camera: a new session with an optional name, an
// earlier session, or none; Escape and Cancel leave everything as it is.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

FocusScope {
    id: root
    objectName: "SessionAskSheet"
    property var ask
    property string chosen: ask && ask.offered ? ask.offered : ""
    readonly property bool earlier: !!ask && ask.sessions.length > 0
    width: 440
    implicitWidth: 440
    // Holds the focus inside the notice's loader, so the name field takes typing as the sheet opens.
    focus: true
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12
        Column {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            spacing: 2
            PlainText {
                objectName: "SessionAskTitle"
                text: (root.ask && root.ask.camera !== "" ? root.ask.camera : "Camera") + " connected"
                font.pointSize: Theme.bodySize * 1.5
                font.weight: Font.DemiBold
            }
            PlainText { text: "Which session should its photos go into?" }
        }
        WayOn { Layout.fillWidth: true; title: "A new session"; said: "Groups the photos of one piece of work." }
        RowLayout {
            spacing: 8
            TextField {
                id: name
                objectName: "SessionName"
                Layout.fillWidth: true
                placeholderText: "Name (optional)"
                focus: true
                onAccepted: App.answerNewSession(text)
            }
            WayTitle { title: "Start session"; highlighted: true; onClicked: App.answerNewSession(name.text) }
        }
        Rectangle { visible: root.earlier; Layout.fillWidth: true; height: 1; color: Theme.separator }
        WayOn {
            visible: root.earlier
            Layout.fillWidth: true
            title: "An earlier session"
            said: "Its photos are added to it."
        }
        RowLayout {
            visible: root.earlier
            spacing: 8
            ComboBox {
                objectName: "EarlierSession"
                Layout.fillWidth: true
                focusPolicy: Qt.NoFocus
                model: root.ask ? root.ask.sessions : []
                textRole: "label"
                valueRole: "uuid"
                delegate: ItemDelegate {
                    required property var modelData
                    width: ListView.view ? ListView.view.width : implicitWidth
                    text: modelData.title + " \u00b7 " + Formats.ago(modelData.startedAt, Formats.nowMicros())
                }
                displayText: {
                    const sessions = root.ask ? root.ask.sessions : []
                    for (let i = 0; i < sessions.length; ++i)
                        if (sessions[i].uuid === root.chosen)
                            return sessions[i].title + " \u00b7 " + Formats.ago(sessions[i].startedAt, Formats.nowMicros())
                    return ""
                }
                onActivated: (index) => root.chosen = root.ask.sessions[index].uuid
            }
            WayTitle { title: "Continue"; highlighted: true; onClicked: App.answerContinueSession(root.chosen) }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        WayOn {
            Layout.fillWidth: true
            title: "No session"
            said: "Its photos are not grouped. You can start one later in Camera mode."
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            WayTitle { title: "No session"; highlighted: true; onClicked: App.answerNoSession() }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        RowLayout {
            Item { Layout.fillWidth: true }
            WayTitle { title: "Cancel"; onClicked: App.dismissNotice() }
        }
    }
}
