// The chosen source's objects as rows, built only near the visible part. A row on screen puts its
// key in the model's inView and looks for its thumbnail; leaving the screen takes the key out.
import QtQuick
import QtQuick.Controls
import Tambri

ListView {
    id: root
    property var imports: App.imports
    objectName: "ImportList"
    clip: true
    leftMargin: 10
    rightMargin: 10
    bottomMargin: 10
    cacheBuffer: 40
    currentIndex: -1  // a current entry would stay built off screen
    boundsBehavior: Flickable.StopAtBounds
    // The rows' width: the view's, or more where the view is narrower than every column and a name
    // of 160 (the row's margins, five fixed columns and their gaps); then the list scrolls sideways.
    readonly property real rowWidth: Math.max(width - 20, 12 + 670 + 160)
    contentWidth: rowWidth
    flickableDirection: Flickable.AutoFlickIfNeeded
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    ScrollBar.horizontal: ScrollBar { objectName: "ImportListSideways"; policy: root.contentWidth > root.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
    model: KeyedList { items: root.imports.shown }
    delegate: ImportRow {
        required property var item
        required property string key
        objectName: "row-" + key
        width: root.rowWidth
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
