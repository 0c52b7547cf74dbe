// The sessions to file new photos under, behind one capsule: choose one, none, or draft a new one.
// Every choice goes to the core; the card shows it once the library has changed.
import QtQuick
import QtQuick.Controls
import Tambri

AccentPopUp {
    id: root
    property var camera: App.camera
    property string label
    objectName: "SessionMenu"
    width: parent ? parent.width : implicitWidth
    ToolTip.text: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.delay: 700
    Accessible.name: label
    contentItem: Item {
        implicitWidth: title.implicitWidth + 4 + 6 + chevron.width
        implicitHeight: Math.max(title.implicitHeight, chevron.height)
        PlainText {
            id: title
            objectName: "SessionMenuLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - chevron.width - 6 - 4
            text: root.label
            color: root.foreground
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Symbol {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: Theme.bodySize * 0.85
            color: root.foreground
        }
    }
    onClicked: menu.open()

    // The items follow the sessions listed when the menu opens.
    function rebuild() {
        for (let i = menu.count - 1; i >= 0; --i) {
            const item = menu.takeItem(i)
            if (item)
                item.destroy()
        }
        const current = root.camera.session ? root.camera.session.uuid : ""
        const now = Formats.nowMicros()
        for (const session of root.camera.sessions)
            menu.addItem(sessionItem.createObject(null, {
                uuid: session.uuid, checked: session.uuid === current,
                text: session.title + " \u00b7 " + Formats.ago(session.startedAt, now)
            }))
        if (current !== "")
            menu.addItem(noSessionItem.createObject(null))
        if (root.camera.sessions.length > 0)
            menu.addItem(separator.createObject(null))
        menu.addItem(newItem.createObject(null))
    }

    Menu {
        id: menu
        objectName: "SessionMenuItems"
        y: root.height
        onAboutToShow: root.rebuild()
    }
    Component {
        id: sessionItem
        MenuItem {
            property string uuid
            objectName: "session-" + uuid
            checkable: true
            // Choosing the checked session keeps it current.
            onTriggered: Commands.setCurrentSession(uuid)
        }
    }
    Component {
        id: noSessionItem
        MenuItem {
            objectName: "NoSession"
            text: "No session"
            onTriggered: Commands.setCurrentSession("")
        }
    }
    Component {
        id: separator
        MenuSeparator { objectName: "SessionSeparator" }
    }
    Component {
        id: newItem
        MenuItem {
            objectName: "NewSession"
            text: "New session\u2026"
            onTriggered: {
                root.camera.draftName = ""
                root.camera.drafting = true
                App.refreshNow()
            }
        }
    }
}
