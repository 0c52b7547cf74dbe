// The stage's picture: the file at 2048 pixels (or the size asked) through the picture cache,
// fitted; nothing when it cannot be read, so the well shows through.
import QtQuick

Image {
    property string path
    property int pixels: 2048
    source: path === "" || pixels < 1 ? "" : "image://pictures/" + pixels + "/" + encodeURIComponent(path)
    fillMode: Image.PreserveAspectFit
    cache: false
    asynchronous: false
    smooth: true
}
