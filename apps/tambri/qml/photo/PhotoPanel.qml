// The photo page's side panel: the photo's histogram, facts and tags; its files and whether each is
// here; and the ways to free its space, take it out of the library or delete it everywhere.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var page: App.photoPage
    objectName: "PhotoPanel"
    readonly property var detail: page.detail
    readonly property bool paired: App.account !== null && App.account !== undefined
    // An original (or another file that is not the viewing copy or the thumbnail) is on disk; looked
    // for at each drawing. None is while the photo folder is said missing.
    readonly property bool freeable: {
        App.refreshes; Shell.pictureLooks
        return page.files.some(file => file.kind !== "original-display" && file.kind !== "original-thumbnail"
                                       && Shell.fileExists(file.path))
    }
    function when(micros) { return micros >= 1 ? Formats.exact(micros) : "" }
    spacing: 14

    PanelCard {
        objectName: "PhotoCard"
        visible: !!root.detail
        heading: "Photo"
        HistogramStrip {
            width: parent.width - 8
            uuid: root.detail ? root.detail.uuid : ""
        }
        Item { width: 1; height: 4 }  // below the histogram, besides the card's spacing
        FactLine { objectName: "FactCamera"; width: parent.width - 8; label: "Camera"; value: root.detail ? root.detail.camera : "" }
        FactLine {
            objectName: "FactOriginalName"
            width: parent.width - 8
            label: "Original name"
            value: root.detail ? root.detail.cameraFilename : ""
        }
        FactLine {
            objectName: "FactCapturedAt"
            width: parent.width - 8
            label: "Captured at"
            value: root.detail ? root.when(root.detail.capturedAt) : ""
        }
        FactLine {
            objectName: "FactImportedAt"
            width: parent.width - 8
            label: "Imported at"
            value: root.detail ? root.when(root.detail.recordedAt) : ""
        }
        FactLine {
            objectName: "FactDimensions"
            width: parent.width - 8
            label: "Dimensions"
            value: root.detail ? root.detail.dimensions : ""
        }
        FactLine { objectName: "FactSession"; width: parent.width - 8; label: "Session"; value: root.detail ? root.detail.session : "" }
        PhotoTagsLine {
            width: parent.width - 8
            uuid: root.detail ? root.detail.uuid : ""
            tags: root.detail ? root.detail.tags : []
            addable: root.page.addable
        }
        FactLine { objectName: "FactUuid"; width: parent.width - 8; label: "UUID"; value: root.detail ? root.detail.uuid : ""; mono: true }
    }
    PanelCard {
        objectName: "FilesCardBox"
        visible: !!root.detail
        heading: "Files"
        FilesCard {
            width: parent.width - 8
            detail: root.detail
            files: root.page.files
            paired: root.paired
        }
    }
    PanelCard {
        objectName: "ManageCard"
        visible: !!root.detail
        heading: "Manage"
        ManageAction {
            objectName: "FreeSpaceAction"
            width: parent.width - 8
            visible: root.freeable
            name: "Free up space on this computer"
            consequence: root.detail && App.checkingHolders === root.detail.uuid
                ? "Checking which other devices hold it\u2026"
                : App.freeKeptOut !== "" ? App.freeKeptOut
                : "Deletes this computer's copies of its files. The photo stays in the library"
                  + (root.paired ? ", and on your other devices." : ".")
            onAct: App.askFreeSpaceOf(root.detail.uuid)
        }
        ManageAction {
            objectName: "RemoveAction"
            width: parent.width - 8
            name: "Remove from library"
            consequence: "Takes it out of the library on every device. Its files stay on disk."
            onAct: App.confirmRemove(root.detail.uuid)
        }
        ManageAction {
            objectName: "DeleteAction"
            width: parent.width - 8
            name: "Delete photo and its files"
            destructive: true
            consequence: "Every copy, on every device. No copy will exist anywhere; cannot be undone."
            onAct: App.confirmDelete([root.detail.uuid])
        }
    }
}
