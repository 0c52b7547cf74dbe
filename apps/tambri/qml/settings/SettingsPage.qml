// The settings page: one box per card that passes the filter, at most 680 wide, or a sentence when
// none does. A card chosen in the side list is scrolled to the top, and the choice is cleared so
// that choosing it again scrolls again.
import QtQuick
import QtQuick.Controls as Controls
import Tambri
import "../components"

Item {
    id: root
    objectName: "SettingsPage"
    property var settings: App.settings
    property var updates: App.updates

    // Scrolls the card's box to the top of the view, animated; then clears the jump.
    function jumpTo(card) {
        if (card === "")
            return
        const box = boxes.itemAt(settingsBindings.cards.indexOf(card))
        if (box && box.visible) {
            scroll.to = Math.max(0, Math.min(column.y + box.y, flick.contentHeight - flick.height))
            scroll.restart()
        }
        root.settings.jump = ""
    }

    SettingsBindings {
        id: settingsBindings
        app: App
        updates: root.updates
        appVersion: Shell.appVersion
    }
    Connections {
        target: root.settings
        function onJumpChanged() { root.jumpTo(root.settings.jump) }
    }
    NumberAnimation {
        id: scroll
        target: flick
        property: "contentY"
        duration: 250
        easing.type: Easing.InOutQuad
    }

    Flickable {
        id: flick
        objectName: "SettingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AlwaysOn }

        Column {
            id: column
            x: 24
            y: 24
            width: Math.min(680, flick.width - 48)
            spacing: 24
            Repeater {
                id: boxes
                model: settingsBindings.cards
                delegate: SettingsCardBox {
                    required property string modelData
                    objectName: "card-" + modelData
                    visible: settingsBindings.shown.indexOf(modelData) >= 0
                    width: column.width
                    title: settingsBindings.title(modelData)
                    blurb: settingsBindings.blurb(modelData)
                    needle: settingsBindings.needle
                    Loader {
                        width: parent.width
                        sourceComponent: root.controls[modelData]
                    }
                }
            }
            PlainText {
                objectName: "NoSettingMatches"
                visible: settingsBindings.shown.length === 0
                width: parent.width
                topPadding: 24
                text: "No setting matches \u201c" + root.settings.needle + "\u201d. Clear the filter to see them all."
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
    }

    // The controls of each card.
    readonly property var controls: ({
        photoFolder: folderControls, appearance: appearanceControls, sessions: sessionControls,
        cameras: cameraControls, importing: importControls, openingPhoto: openingControls,
        transfers: transferControls, liveFeed: liveControls, updates: updateControls
    })
    Component {
        id: folderControls
        Column {
            spacing: 6
            FolderLine {
                width: parent.width
                path: settingsBindings.photoFolder
                folder: settingsBindings.photoFolderUrl
                needle: settingsBindings.needle
            }
            // Why the folder takes no files now, as the core says it.
            PlainText {
                objectName: "FolderTrouble"
                width: parent.width
                visible: text !== ""
                text: App.camera.folderSaid
                color: Theme.red
                wrapMode: Text.Wrap
            }
        }
    }
    Component {
        id: appearanceControls
        RadioList {
            objectName: "AppearanceList"
            horizontal: true
            choices: [{ id: 0, title: "Follow this computer" }, { id: 1, title: "Light" }, { id: 2, title: "Dark" }]
            selection: App.appearance
            needle: settingsBindings.needle
            onChose: (id) => App.appearance = id
        }
    }
    Component {
        id: sessionControls
        RadioList {
            objectName: "SessionList"
            choices: [{ id: 2, title: "Prompt for a new session when a camera is connected" },
                { id: 0, title: "Continue the last session" }, { id: 1, title: "Start with no session" }]
            selection: settingsBindings.sessionAtStart
            needle: settingsBindings.needle
            onChose: (id) => settingsBindings.sessionAtStart = id
        }
    }
    Component {
        id: cameraControls
        CheckBox {
            objectName: "WarnUnpluggedBox"
            title: "Warn when a camera is disconnected"
            isOn: App.warnUnplugged
            needle: settingsBindings.needle
            onChose: (on) => App.warnUnplugged = on
        }
    }
    Component {
        id: importControls
        CheckBox {
            objectName: "ScanOnAttachBox"
            title: "Read a camera's card, and a card in a card reader, as soon as it is connected"
            isOn: App.importScanOnAttach
            needle: settingsBindings.needle
            onChose: (on) => App.importScanOnAttach = on
        }
    }
    Component {
        id: openingControls
        PhotoAlwaysBox {
            bindings: settingsBindings
            needle: settingsBindings.needle
        }
    }
    Component {
        id: transferControls
        Row {
            spacing: 12
            Marked {
                anchors.verticalCenter: parent.verticalCenter
                plain: "Keep for"
                needle: settingsBindings.needle
            }
            RadioList {
                objectName: "KeepList"
                anchors.verticalCenter: parent.verticalCenter
                horizontal: true
                choices: [{ id: 1, title: "1 day" }, { id: 7, title: "7 days" }, { id: 30, title: "30 days" },
                    { id: 0, title: "Forever" }]
                selection: settingsBindings.transferHistoryDays
                needle: settingsBindings.needle
                onChose: (id) => settingsBindings.transferHistoryDays = id
            }
        }
    }
    Component {
        id: liveControls
        Column {
            spacing: 12
            NumberSetting {
                objectName: "CapturesKeptRow"
                width: parent.width
                what: "How many photos the filmstrip holds before the oldest drop off the left."
                value: App.capturesKept
                lower: 10
                upper: 500
                step: 10
                unit: "photos"
                needle: settingsBindings.needle
                onEdited: (value) => App.capturesKept = value
            }
            Rectangle { width: parent.width; height: 1; color: Theme.separator }
            NumberSetting {
                objectName: "ReachHoursRow"
                width: parent.width
                what: "How far back the feed looks, measured from the most recent photo and not from now, so a feed opened the morning after a session still shows it."
                value: App.reachHours
                lower: 1
                upper: 168
                step: 1
                unit: "hours"
                needle: settingsBindings.needle
                onEdited: (value) => App.reachHours = value
            }
            Rectangle { width: parent.width; height: 1; color: Theme.separator }
            NumberSetting {
                objectName: "PatienceRow"
                width: parent.width
                what: "How long Live waits for a new photo's viewing copy before showing its thumbnail instead. A longer wait helps after a burst, when the copies are still being made."
                value: App.patienceSeconds
                lower: 10
                upper: 900
                step: 10
                unit: "seconds"
                needle: settingsBindings.needle
                onEdited: (value) => App.patienceSeconds = value
            }
        }
    }
    Component {
        id: updateControls
        UpdatesRow {
            updates: root.updates
            needle: settingsBindings.needle
            appVersion: Shell.appVersion
        }
    }
}
