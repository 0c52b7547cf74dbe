// A photo file at a pixel size, through the one picture cache. A file not there yet is not asked
// for (which would print a warning) but looked for again at each refresh until it shows.
import QtQuick
import Tambri

PictureBox {
    id: root
    property string path
    property int pixels: 256
    // Bumped at each refresh while the file is not there, so that it is looked for again: a shown
    // picture costs no look.
    property int looked: 0
    readonly property bool there: {
        root.looked
        return path !== "" && Shell.fileExists(path)
    }
    readonly property string base: !there ? "" : "image://pictures/" + pixels + "/" + encodeURIComponent(path)
    // Bumped at each refresh while a file that is there does not show, so it is read again.
    property int generation: 0
    source: base === "" ? "" : generation > 0 ? base + "?" + generation : base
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
