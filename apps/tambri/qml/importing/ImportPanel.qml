// The import page's side panel: the sources by kind (cameras, card readers, folders with "Add a
// folder…"), the session card, the filter with its suggestions, and the run's figures.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"
import "../camera"

Column {
    id: root
    property var imports: App.imports
    objectName: "ImportPanel"
    spacing: 14

    component SourceCard: PanelCard {
        id: card
        property string kind
        property string none
        readonly property var ofKind: root.imports.sources.filter(source => source.kind === kind)
        PlainText {
            objectName: "none-" + card.kind
            visible: card.ofKind.length === 0 && card.none !== ""
            width: parent.width - 8
            // The library's sources are not known while it is not open: none is not claimed then.
            text: App.libraryOpen ? card.none : "Not known while the library cannot be opened."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Repeater {
            model: KeyedList { items: card.ofKind }
            delegate: ImportSourceLine {
                required property var item
                required property string key
                objectName: "source-" + key
                width: parent.width - 8
                source: item
                on: key === root.imports.chosen
                onChoose: {
                    root.imports.chooseSource(key)
                    App.refreshNow()
                }
            }
        }
    }

    SourceCard {
        objectName: "CamerasSources"
        heading: "Cameras"
        kind: "camera"
        none: "No camera attached."
    }
    SourceCard {
        objectName: "CardSources"
        heading: "Card readers"
        kind: "card"
        none: "No card in a card reader."
    }
    SourceCard {
        objectName: "FolderSources"
        heading: "Folders"
        kind: "folder"
        none: App.foldersWaiting.length > 0 ? "" : "None added."
        PlainText {
            objectName: "FoldersWaiting"
            visible: App.foldersWaiting.length > 0
            width: parent.width - 8
            text: App.foldersWaiting.join(", ") + (App.foldersWaiting.length === 1 ? " is" : " are")
                + " read once the library opens."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "AddFolder"
            topInset: 2
            text: "Add a folder\u2026"
            onClicked: App.addImportFolder()
        }
    }
    SessionSlot {
        objectName: "ImportSession"
        width: parent.width
    }
    PanelCard {
        objectName: "ImportFilterCard"
        heading: "Filter"
        FilterBox {
            width: parent.width - 8
            text: root.imports.needle
            onTextChanged: if (text !== root.imports.needle) root.imports.needle = text
            onKeep: root.imports.keepTyped()
            onRemoveLast: root.imports.removeLastPill()
        }
        ImportSuggestions {
            width: parent.width - 8
            imports: root.imports
        }
    }
    ImportFigures {
        imports: root.imports
    }
}
