// The stage's picture: the file at 2048 pixels (or the size asked) through the picture cache,
// fitted; nothing when it is not there (not even asked for, looked for again at each refresh), so
// the well shows through.
import QtQuick
import Tambri

Image {
    property string path
    property int pixels: 2048
    readonly property bool there: {
        App.refreshes
        return path !== "" && Shell.fileExists(path)
    }
    source: !there || pixels < 1 ? "" : "image://pictures/" + pixels + "/" + encodeURIComponent(path)
    fillMode: Image.PreserveAspectFit
    cache: false
    asynchronous: false
    smooth: true
}
