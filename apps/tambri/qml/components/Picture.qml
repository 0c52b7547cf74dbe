// A photo file at a pixel size, through the one picture cache. A file not there yet is looked for
// again at each refresh of the application model until it shows.
import QtQuick
import Tambri

PictureBox {
    id: root
    property string path
    property int pixels: 256
    readonly property string base: path === "" ? "" : "image://pictures/" + pixels + "/" + encodeURIComponent(path)
    source: base === "" ? "" : shown ? base : base + "?" + App.refreshes
}
