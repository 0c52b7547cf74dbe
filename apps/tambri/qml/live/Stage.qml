// One frame at size: its picture on a well with a note over it, and beneath, its name, stars, cull
// mark and facts. The Camera page uses it too, with its own note.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    property var frame
    property bool active: false
    property var open: null          // opens the frame's photo; null for none
    property Component note: null
    property int noteAlignment: Qt.AlignBottom | Qt.AlignLeft
    Clock { id: clock; active: root.active }
    readonly property string stagePath: {
        clock.now; App.refreshes; Shell.pictureLooks  // the viewing copy is looked for at every tick and refresh
        if (!frame)
            return ""
        if (frame.displayPath !== "" && Shell.fileExists(frame.displayPath))
            return frame.displayPath
        // Until its viewing copy is made from it, a JPEG original on this computer shows itself.
        if (/\.jpe?g$/i.test(frame.originalPath) && Shell.fileExists(frame.originalPath))
            return frame.originalPath
        return frame.thumbnailPath
    }
    function facts(now) {
        if (!frame)
            return ""
        const parts = []
        if (frame.cameraModel !== "")
            parts.push(frame.cameraModel)
        if (frame.width > 0 && frame.height > 0)
            parts.push(frame.width + " \u00d7 " + frame.height)
        const ago = Formats.ago(frame.capturedAt, now)
        if (ago !== "")
            parts.push(ago)
        return parts.join(" \u00b7 ")
    }
    readonly property bool showingOriginal: frame !== null && frame !== undefined && stagePath !== ""
                                            && stagePath === frame.originalPath
    spacing: 0

    PictureWell {
        id: well
        width: root.width
        height: Math.max(0, root.height - factsRow.height)
        StagePicture {
            id: picture
            objectName: "StagePicture"
            anchors.fill: parent
            anchors.margins: 12
            path: root.showingOriginal ? "" : root.stagePath
            TapHandler {
                onDoubleTapped: if (root.open) root.open()
            }
        }
        // An original stands in while its viewing copy is made: read off the main thread (a camera
        // file takes a while to decode, and the copy is due soon), at the stage's own size rounded
        // up, so that a resize seldom reads it again.
        StagePicture {
            objectName: "StageOriginal"
            anchors.fill: picture
            asynchronous: true
            path: root.showingOriginal ? root.stagePath : ""
            pixels: Math.min(2048, Math.ceil(Math.max(width, height) / 256) * 256)
        }
        Loader {
            sourceComponent: root.note
            x: root.noteAlignment & Qt.AlignRight ? well.width - width - 22
                : root.noteAlignment & Qt.AlignHCenter ? (well.width - width) / 2 : 22
            y: root.noteAlignment & Qt.AlignTop ? 22 : well.height - height - 22
        }
    }
    Item {
        id: factsRow
        // The facts stand at the right of the name, stars and mark while they fit beside them, and
        // go to a line of their own below them in a narrow window.
        readonly property bool beside: row.implicitWidth + facts.implicitWidth + 32 <= width
        width: root.width
        height: beside ? row.implicitHeight + 20 : row.implicitHeight + facts.height + 26
        Row {
            id: row
            x: 16
            y: 10
            width: root.width - 32
            spacing: 14
            Loader {
                id: name
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.width * 0.4)
                sourceComponent: root.open ? link : plain
            }
            Component {
                id: link
                PhotoNameLink {
                    objectName: "StageName"
                    name: root.frame ? root.frame.storedName : ""
                    font.family: "monospace"
                    onOpen: root.open()
                }
            }
            Component {
                id: plain
                PlainText {
                    objectName: "StageName"
                    text: root.frame ? root.frame.storedName : ""
                    font.family: "monospace"
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    HoverHandler { id: nameHover }
                    ToolTip.visible: nameHover.hovered
                    ToolTip.text: text
                }
            }
            VerdictStars {
                objectName: "StageStars"
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.frame ? root.frame.uuid : ""
                rating: root.frame ? root.frame.rating : 0
                size: Theme.bodySize * 1.5
            }
            MarkPill {
                objectName: "StageMark"
                anchors.verticalCenter: parent.verticalCenter
                uuid: root.frame ? root.frame.uuid : ""
                culled: root.frame ? root.frame.culled : false
            }
            Item { width: 12; height: 1 }
        }
        PlainText {
            id: facts
            objectName: "StageFacts"
            x: factsRow.beside ? factsRow.width - 16 - width : 16
            y: factsRow.beside ? (factsRow.height - height) / 2 : row.y + row.implicitHeight + 6
            width: Math.min(implicitWidth, factsRow.width - 32)
            text: root.facts(clock.now)
            color: Theme.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
