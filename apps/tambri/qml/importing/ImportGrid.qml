// The chosen source's objects as 190-point tiles, as many across as fit (a wider window shows more
// columns, never wider tiles), built only near the visible part. A tile on screen puts its key in
// the model's inView and looks for its thumbnail; leaving the screen takes the key out.
import QtQuick
import QtQuick.Controls
import Tambri

GridView {
    id: root
    property var imports: App.imports
    objectName: "ImportGrid"
    clip: true
    leftMargin: 16
    rightMargin: 10  // with the last tile's 6-point gap, 16 beside the last tile
    bottomMargin: 16
    cellWidth: 196
    cellHeight: 180
    cacheBuffer: 40
    currentIndex: -1  // a current entry would stay built off screen
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    model: KeyedList { items: root.imports.shown }
    delegate: ImportTile {
        required property var item
        required property string key
        objectName: "tile-" + key
        row: item
        picture: { root.imports.pictureTurn; return root.imports.pictureOf(key) }
        selected: root.imports.selected.indexOf(key) >= 0
        onTouch: (run) => root.imports.touchKey(key, run)
        Component.onCompleted: {
            root.imports.cameIntoView(key)
            App.lookForThumbnail(key)
        }
        Component.onDestruction: root.imports.leftView(key)
    }
}
