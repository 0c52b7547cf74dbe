// The stage's picture: the file at 2048 pixels through the picture cache, fitted; nothing when it
// cannot be read, so the well shows through.
import QtQuick

Image {
    property string path
    source: path === "" ? "" : "image://pictures/2048/" + encodeURIComponent(path)
    fillMode: Image.PreserveAspectFit
    cache: false
    asynchronous: false
    smooth: true
}
