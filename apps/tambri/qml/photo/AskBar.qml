// The bar over the stage while the photo's viewing copy is not on disk and its original is not on
// this computer either: why the thumbnail shows, the ask to the account's other devices and how it
// goes, and the choice to always ask; or that the photo's files are away with the photo folder,
// which no device can help with. It runs no timer: the page model's announcements (at the ask,
// and once it has waited its patience and a second) and the refreshes redraw it, and each drawing
// looks for the files again.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Rectangle {
    id: root
    property var page: App.photoPage
    property var frame
    property real maxWidth: 640
    objectName: "AskBar"
    readonly property bool paired: App.account !== null && App.account !== undefined
    // here, away, unpaired, unasked, asked or slow
    readonly property string situation: {
        page.announcements; App.refreshes; Shell.pictureLooks  // looked at again at each announcement and refresh
        if (frame && frame.away)
            return "away"
        if (!frame || (frame.displayPath !== "" && Shell.fileExists(frame.displayPath)))
            return "here"
        if (frame.originalPath !== "" && Shell.fileExists(frame.originalPath))
            return "here"  // the viewing copy is made from the original, nothing to ask for
        if (!paired)
            return "unpaired"
        const wait = App.displayWait(frame.uuid)
        if (wait < 0)
            return "unasked"
        return wait < App.displayPatience() ? "asked" : "slow"
    }
    readonly property string message: ({
        away: "The photo folder is missing, so this photo cannot be shown until it is back.",
        unpaired: "Showing the thumbnail \u2014 this computer is not paired, so no device can be asked for the viewing copy.",
        unasked: "Showing the thumbnail.",
        asked: "Getting the viewing copy\u2026",
        slow: "No device has served the viewing copy yet."
    })[situation] || ""
    readonly property string action: situation === "unasked" ? "Get the viewing copy"
        : situation === "slow" ? "Try again" : ""

    visible: situation !== "here"
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    radius: 8
    color: Theme.material
    border.width: 1
    border.color: Theme.separator

    Row {
        id: row
        x: 12
        y: 6
        spacing: 14
        readonly property real others: (button.visible ? button.implicitWidth + spacing : 0)
                                        + (always.visible ? always.implicitWidth + spacing : 0)
        PlainText {
            id: said
            objectName: "AskMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(measure.implicitWidth, Math.max(160, root.maxWidth - 24 - row.others))
            text: root.message
            color: Theme.secondary
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            PlainText { id: measure; visible: false; text: root.message }
        }
        ProminentButton {
            id: button
            objectName: "AskButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.action !== ""
            text: root.action
            highlighted: true
            font.pointSize: Theme.bodySize
            onClicked: App.askPhotoDisplay()
        }
        CheckBox {
            id: always
            objectName: "AskAlways"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.paired
            text: "Always get it when I open a photo"
            font.pointSize: Theme.bodySize
            checked: root.page.always
            onToggled: {
                root.page.always = checked
                checked = Qt.binding(() => root.page.always)
                if (App.photoOpen !== "")
                    App.showOpenPhoto()
            }
        }
    }
}
