// The confirmations, one at a time: quitting while photos wait on a camera first, then the five of
// far-reaching actions in the order delete, remove, free space, sign out, resync; only the
// confirming button sends the request.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    anchors.fill: parent
    readonly property int deleting: App.confirmingDelete === undefined || App.confirmingDelete === null
                                    ? 0 : App.confirmingDelete.length
    readonly property string deleteCount: Formats.grouped(deleting) + (deleting === 1 ? " photo" : " photos")
    readonly property var freeSpace: App.confirmingFreeSpace
    readonly property var quitting: App.confirmingQuit
    readonly property string which: quitting !== undefined && quitting !== null ? "quit"
        : App.confirmingDelete !== undefined && App.confirmingDelete !== null ? "delete"
        : App.confirmingRemove !== "" ? "remove"
        : freeSpace !== undefined && freeSpace !== null ? "freeSpace"
        : App.confirmingSignOut ? "signOut"
        : App.confirmingResync ? "resync" : ""
    readonly property bool anyOpen: which !== ""

    function deviceText(names) {
        if (names.length <= 1)
            return names.length === 1 ? names[0] : ""
        return names.slice(0, -1).join(", ") + " and " + names[names.length - 1]
    }
    // Who else holds the original, then what keeps the files here from going now, if anything.
    readonly property string freeSpaceMessage: {
        const answer = freeSpace ? freeSpace.answer : ""
        const stays = "\n\n" + (App.freeKeptOut !== "" ? App.freeKeptOut + " " : "") + "The photo stays in the library."
        if (answer === "lone")
            return "This computer holds the only copy of the original: the server lists it on no other device. "
                + "Freeing the space deletes it, and that cannot be undone." + stays
        if (answer === "elsewhere")
            return "The server lists the original on " + deviceText(freeSpace.names) + " as well, and Transfer the "
                + "original here brings it back from there." + stays
        if (answer === "unpaired")
            return "This computer is not paired, so no other device can be asked whether it holds the original. If "
                + "none does, this deletes the only copy, and that cannot be undone." + stays
        return "Tambri could not check whether another device holds the original. If none does, this deletes the "
            + "only copy, and that cannot be undone." + stays
    }

    Confirmation {
        objectName: "ConfirmQuit"
        visible: root.which === "quit"
        heading: root.quitting ? root.quitting.title : ""
        message: root.quitting ? root.quitting.text : ""
        confirmText: "Quit Anyway"
        cancelText: "Wait"
        onConfirmed: App.quitConfirmed()
        onEnded: App.endConfirming("quit")
    }
    Confirmation {
        objectName: "ConfirmDelete"
        visible: root.which === "delete"
        heading: "Delete " + root.deleteCount + (root.deleting === 1 ? " and its files?" : " and their files?")
        message: "Every copy, on every device. No copy will exist anywhere afterwards, and this cannot be undone.\n\n"
            + (App.deleteKeptOut !== "" ? App.deleteKeptOut
               : "The copies on this computer go now."
                 + (App.account ? " Your other devices drop theirs the next time they sync." : ""))
        confirmText: "Delete " + root.deleteCount
        destructive: true
        onConfirmed: App.deleteConfirmed()
        onEnded: App.endConfirming("delete")
    }
    Confirmation {
        objectName: "ConfirmRemove"
        visible: root.which === "remove"
        heading: "Remove this photo from the library?"
        message: "It leaves the library on every device. Its files stay on disk, on every device that holds them, "
            + "and nothing in the app leads to them afterwards."
        confirmText: "Remove"
        onConfirmed: App.removeConfirmed()
        onEnded: App.endConfirming("remove")
    }
    Confirmation {
        objectName: "ConfirmFreeSpace"
        visible: root.which === "freeSpace"
        heading: "Free up space on this computer?"
        message: root.freeSpaceMessage
        confirmText: !root.freeSpace ? "Free up space"
            : root.freeSpace.answer === "unchecked" || root.freeSpace.answer === "unpaired" ? "Free up space anyway"
            : root.freeSpace.answer === "lone" ? "Delete the only copy" : "Free up space"
        destructive: !!root.freeSpace && root.freeSpace.answer === "lone"
        onConfirmed: App.freeSpaceConfirmed()
        onEnded: App.endConfirming("freeSpace")
    }
    Confirmation {
        objectName: "ConfirmSignOut"
        visible: root.which === "signOut"
        heading: "Sign out of this computer?"
        message: "It stops syncing with your account, and needs a new code to pair again. The photos already on "
            + "this computer stay where they are."
        confirmText: "Sign out"
        destructive: true
        onConfirmed: App.signOutConfirmed()
        onEnded: App.endConfirming("signOut")
    }
    Confirmation {
        objectName: "ConfirmResync"
        visible: root.which === "resync"
        heading: "Re-push this library to the server?"
        message: "Everything on this computer goes up again. The server keeps what it already has, so nothing is "
            + "duplicated - the cost is the upload."
        confirmText: "Resync"
        cancelIsDefault: false
        onConfirmed: App.resyncConfirmed()
        onEnded: App.endConfirming("resync")
    }
}
