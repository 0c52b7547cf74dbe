// A photo file at a pixel size, through the one picture cache. A file not there yet is not asked
// for (which would print a warning) but looked for again at each refresh until it shows; one in the
// photo folder while the core says that is missing is never looked at, and says so where the
// caller wants words. Every picture is looked for again when the folder's word changes.
import QtQuick
import Tambri

PictureBox {
    id: root
    property string path
    property int pixels: 256
    // Bumped at each refresh while the file is not there, so that it is looked for again: a shown
    // picture costs no look.
    property int looked: 0
    readonly property bool away: {
        Shell.pictureLooks  // looked at again at each change of the folder's word
        return Shell.photoFileAway(path)
    }
    readonly property bool there: {
        root.looked; Shell.pictureLooks
        return path !== "" && Shell.fileExists(path)
    }
    // The folder's word is part of the address, so that a picture read before it changed is not kept.
    readonly property string base: !there ? ""
        : "image://pictures/" + pixels + "/" + encodeURIComponent(path) + "?" + Shell.pictureLooks
    // Bumped at each refresh while a file that is there does not show, so it is read again.
    property int generation: 0
    source: base === "" ? "" : generation > 0 ? base + "." + generation : base
    said: away && missing !== "" ? "The photo folder is missing" : missing
    onBaseChanged: generation = 0
    Connections {
        target: App
        function onRefreshed() {
            if (root.shown || root.path === "")
                return
            if (root.base === "")
                root.looked = App.refreshes
            else
                root.generation = App.refreshes
        }
    }
}
