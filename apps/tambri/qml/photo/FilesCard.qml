// The photo's files in its panel: each stored file but the thumbnail with whether it is here, then
// the original's line by its transfer state when only a viewing copy is listed, then the missing
// viewing copy. Whether a file is on disk is asked at each drawing; one in the photo folder while
// that is said missing is away with it, whatever stands at its path.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var detail
    property var files: []
    property bool paired: false
    objectName: "FilesCard"
    width: parent ? parent.width : 240
    spacing: 8

    // " · " and the name's extension in capitals; empty without one.
    function extensionPiece(name) {
        const base = name.substring(name.lastIndexOf("/") + 1)
        const dot = base.lastIndexOf(".")
        return dot > 0 && dot < base.length - 1 ? " \u00b7 " + base.substring(dot + 1).toUpperCase() : ""
    }
    function originalSaid(state) {
        if (state === "gone")
            return "Deleted from every device"
        if (state === "downloading")
            return "Coming to this computer \u00b7 " + Formats.bytes(detail.bytesDone)
                + (detail.bytesTotal >= 1 ? " of " + Formats.bytes(detail.bytesTotal) : "")
        if (state === "failed")
            return "Could not be kept"
        if (state === "waiting")
            return "Waiting for a device that holds it"
        return "Not on this computer"
    }
    // {label, size, here, said, action ("", "show" or "transfer"), consequence, path}
    readonly property var lines: {
        App.refreshes; Shell.pictureLooks
        if (!detail)
            return []
        const made = []
        const listed = files.filter(file => file.kind !== "original-thumbnail")
        for (const file of listed) {
            const display = file.kind === "original-display"
            // While the folder is said missing, a file at its path may be another disk's or a
            // folder's the library does not know: the core's word is taken over the path's.
            const away = Shell.photoFileAway(file.path)
            const here = !away && Shell.fileExists(file.path)
            made.push({
                label: display ? "Viewing copy"
                               : "Original" + extensionPiece(file.cameraFilename !== "" ? file.cameraFilename : file.path),
                size: Formats.bytes(file.byteSize), here: here,
                said: here ? "On this computer" : away ? "In the photo folder, which is missing" : "Not on this computer",
                action: !display && here ? "show" : "", consequence: "Opens its folder with the file selected.",
                path: file.path
            })
        }
        if (listed.every(file => file.kind === "original-display")) {
            const state = detail.state
            const offered = paired && (state === "here" || state === "failed" || state === "not wanted")
            made.push({
                label: "Original" + extensionPiece(detail.cameraFilename), size: "", here: false,
                said: originalSaid(state), action: offered ? "transfer" : "",
                consequence: state === "failed" ? "Asks again for the file the last try could not keep."
                                                : "Asks a device that holds it to send it. It arrives once one is online.",
                path: ""
            })
        }
        if (!listed.some(file => file.kind === "original-display"))
            made.push({ label: "Viewing copy", size: "", here: false, said: "Not on this computer", action: "",
                        consequence: "", path: "" })
        return made
    }

    Repeater {
        model: root.lines
        delegate: Column {
            required property var modelData
            width: root.width
            spacing: 4
            FileLine {
                width: parent.width
                label: modelData.label
                size: modelData.size
                here: modelData.here
                said: modelData.said
            }
            ManageAction {
                objectName: modelData.action === "show" ? "ShowInFolder" : "TransferOriginal"
                width: parent.width
                visible: modelData.action !== ""
                name: modelData.action === "show" ? "Show in Folder" : "Transfer the original here"
                consequence: modelData.consequence
                onAct: modelData.action === "show" ? Shell.showInFolder(modelData.path)
                                                   : Commands.requestOriginal(root.detail.uuid)
            }
        }
    }
}
