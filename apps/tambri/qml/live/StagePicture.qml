// The stage's picture: the file at 2048 pixels (or the size asked) through the picture cache,
// fitted; nothing when it is not there or is in the photo folder the core says is missing (not even
// asked for, looked for again at each refresh and each change of the folder's word), so the well
// shows through.
import QtQuick
import Tambri

Image {
    id: root
    property string path
    property int pixels: 2048
    // Looked for again at each refresh only while nothing shows.
    property int looked: 0
    readonly property bool there: {
        root.looked; Shell.pictureLooks
        return path !== "" && Shell.fileExists(path)
    }
    Connections {
        target: App
        function onRefreshed() {
            if (root.status !== Image.Ready && root.path !== "")
                root.looked = App.refreshes
        }
    }
    source: !there || pixels < 1 ? ""
        : "image://pictures/" + pixels + "/" + encodeURIComponent(path) + "?" + Shell.pictureLooks
    fillMode: Image.PreserveAspectFit
    cache: false
    asynchronous: false
    smooth: true
}
