// A photo file at a pixel size, through the one picture cache. A file not there yet is not asked
// for (which would print a warning) but looked for again at each refresh until it shows.
import QtQuick
import Tambri

PictureBox {
    id: root
    property string path
    property int pixels: 256
    readonly property bool there: {
        App.refreshes
        return path !== "" && Shell.fileExists(path)
    }
    readonly property string base: !there ? "" : "image://pictures/" + pixels + "/" + encodeURIComponent(path)
    // Bumped at each refresh while the picture is missing, so its file is looked for again.
    property int generation: 0
    source: base === "" ? "" : generation > 0 ? base + "?" + generation : base
    onBaseChanged: generation = 0
    Connections {
        target: App
        function onRefreshed() {
            if (!root.shown && root.base !== "")
                root.generation = App.refreshes
        }
    }
}
