// The import page: nothing to import from, or the chosen source by its state (could not be read,
// a folder gone, a card a tethered camera keeps to itself, being read, or its objects) over the
// import bar.
import QtQuick
import Tambri

Item {
    id: root
    property var imports: App.imports
    readonly property var source: imports.source
    readonly property string stopReadingHelp:
        "Stop here. What has been read so far is shown and can be imported; Read again reads the rest"
    readonly property string shown: !source ? ""
        : source.state === "failed" ? "failed"
        : source.state === "unsupported" ? (source.kind === "folder" ? "gone" : "closed")
        : source.reading ? "reading" : "photos"
    objectName: "ImportMode"

    EmptyState {
        objectName: "ImportNothing"
        anchors.fill: parent
        visible: !root.source
        symbol: "square.and.arrow.down"
        title: "Nothing to import from"
        text: "Connect a camera, put a card in a card reader, or add a folder of photos."
    }
    Item {
        id: page
        visible: !!root.source
        width: parent.width
        height: parent.height - bar.height
        EmptyState {
            objectName: "ImportFailed"
            anchors.fill: parent
            visible: root.shown === "failed"
            symbol: "exclamationmark.triangle"
            // A folder that kept the listing out is the trouble, not the card or folder read; its
            // words follow what the core says of that folder since.
            title: root.source ? root.source.failedTitle : ""
            text: root.source ? root.source.failedText : ""
        }
        EmptyState {
            objectName: "ImportGone"
            anchors.fill: parent
            visible: root.shown === "gone"
            symbol: "folder"
            title: "Not there now"
            text: "This folder cannot be found. It may be on a drive that is not connected."
        }
        EmptyState {
            objectName: "ImportClosedCard"
            anchors.fill: parent
            visible: root.shown === "closed"
            symbol: "sdcard"
            title: "This card cannot be read from here"
            text: "This camera does not let a computer read its card while it is tethered. Put the card in a card reader instead."
        }
        Loader {
            anchors.fill: parent
            active: root.shown === "reading"
            sourceComponent: ImportReading { source: root.source; stopReadingHelp: root.stopReadingHelp }
        }
        Loader {
            anchors.fill: parent
            active: root.shown === "photos"
            sourceComponent: ImportPhotos { imports: root.imports }
        }
    }
    ImportBar {
        id: bar
        visible: !!root.source
        y: page.height
        width: parent.width
        height: visible ? implicitHeight : 0
        imports: root.imports
        stopReadingHelp: root.stopReadingHelp
    }
}
