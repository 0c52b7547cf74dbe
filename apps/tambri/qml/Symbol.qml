// A system symbol by name, drawn in a colour at a size.
import QtQuick
import Tambri

Image {
    property string name
    property color color: Theme.primary
    property real size: 16
    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: name === "" ? "" : "image://symbol/" + name + "?" + color
    fillMode: Image.PreserveAspectFit
    smooth: true
}
