// The recent frames along the bottom of the Live page, oldest at the left: cells made only as they
// scroll into view, the newest kept in view while following, a click puts a frame on the stage.
import QtQuick
import QtQuick.Controls
import Tambri

ListView {
    id: root
    property var live
    objectName: "Filmstrip"
    height: 200
    orientation: ListView.Horizontal
    spacing: 6
    leftMargin: 10
    rightMargin: 10
    topMargin: 8
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AlwaysOn }
    model: KeyedList {
        id: list
        items: root.live ? root.live.frames : []
        reversed: true
    }
    delegate: StripCell {
        required property var item
        required property string key
        objectName: "cell-" + key
        frame: item
        presented: root.live.presented === key
        onPresent: root.live.presentFrame(key)
    }

    readonly property string newest: root.live && root.live.frames.length > 0 ? root.live.frames[0].uuid : ""
    function toEnd() {
        const index = list.indexOf(root.live.presented)
        if (index >= 0)
            positionViewAtIndex(index, ListView.End)
    }
    NumberAnimation { id: glide; target: root; property: "contentX"; duration: 200; easing.type: Easing.InOutQuad }
    Component.onCompleted: toEnd()
    onNewestChanged: if (root.live.following && newest !== "") positionViewAtIndex(list.indexOf(newest), ListView.End)
    Connections {
        target: root.live
        function onPresentedChanged() {
            const index = list.indexOf(root.live.presented)
            if (index < 0)
                return
            const from = root.contentX
            root.positionViewAtIndex(index, ListView.Contain)
            const to = root.contentX
            if (from === to)
                return
            root.contentX = from
            glide.from = from
            glide.to = to
            glide.restart()
        }
    }
}
