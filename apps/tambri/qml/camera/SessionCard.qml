// The current capture session: its title, start, photo count and tags, and the menu that
// switches, drops or drafts one. Nothing changes here: each change is a request to the core.
import QtQuick
import Tambri
import "../components"

PanelCard {
    id: root
    property var camera: App.camera
    readonly property var session: camera.session
    objectName: "SessionCard"
    heading: "Session"

    Column {
        visible: root.session !== undefined && root.session !== null
        width: parent.width - 8
        spacing: 6
        SessionMenu {
            camera: root.camera
            label: root.session ? root.session.title : ""
            enabled: App.libraryOpen
        }
        PlainText {
            objectName: "SessionStarted"
            width: parent.width
            text: {
                if (!root.session)
                    return ""
                App.refreshes  // "ago" moves on with the refreshes
                const count = root.session.photoCount
                return "Started " + Formats.ago(root.session.startedAt, Formats.nowMicros()) + " \u00b7 "
                    + Formats.grouped(count) + (count === 1 ? " photo" : " photos")
            }
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            elide: Text.ElideRight
        }
        SessionTags {
            tags: root.session ? root.session.tags : []
            open: root.camera.tagsOpen
            onToggled: open => root.camera.tagsOpen = open
            purpose: "They go on every photo added to this session from now on, taken or imported."
            editor: TagEditor {
                // The session these act on is the one shown when the card was drawn.
                readonly property string uuid: root.session ? root.session.uuid : ""
                tags: root.session ? root.session.tags : []
                addable: root.camera.addable
                onAdd: tag => Commands.addSessionTag(uuid, tag)
                onRemove: tag => Commands.removeSessionTag(uuid, tag)
            }
        }
    }
    Column {
        visible: !root.session
        width: parent.width - 8
        spacing: 6
        PlainText {
            objectName: "NoSessionSaid"
            width: parent.width
            text: "No session. New photos are not filed under one."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "SessionExplained"
            width: parent.width
            text: "A session groups the photos of one piece of work, whether they are taken here or imported."
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            wrapMode: Text.Wrap
        }
        SessionMenu {
            camera: root.camera
            label: "Start or choose a session"
            enabled: App.libraryOpen
        }
        PlainText {
            objectName: "SessionsWaitForLibrary"
            visible: !App.libraryOpen
            width: parent.width
            text: "Sessions can be started once the library opens."
            color: Theme.secondary
            font.pointSize: Theme.bodySize * 0.85
            wrapMode: Text.Wrap
        }
    }
}
