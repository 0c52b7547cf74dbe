// What this computer keeps of the account, as a ladder of five levels; a choice shows at once and
// is sent to the core.
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    objectName: "KeepLadder"
    spacing: 6
    width: parent ? Math.min(640, parent.width) : 640
    readonly property var levels: [
        { title: "Only what I capture here", caption: "A capture station that feeds the account." },
        { title: "Every photo's details", caption: "The whole library is listed, with no pictures to look at." },
        { title: "Details and thumbnails", caption: "The whole library is listed, each photo with its thumbnail." },
        { title: "Details, thumbnails and viewing copies",
          caption: "Every photo opens as a good-looking preview, without the original." },
        { title: "Everything, with the original files",
          caption: "Every photo is here in full - and it takes the most disk." }
    ]

    SectionHeading { title: "What this computer keeps" }
    PlainText {
        width: parent.width
        text: "Each step adds to the one before it. A choice about THIS computer, never sent to the server."
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
    Column {
        objectName: "KeepChoices"
        Accessible.name: "What this computer keeps"
        spacing: 2
        Repeater {
            model: root.levels
            delegate: RadioButton {
                required property var modelData
                required property int index
                objectName: "keep-" + index
                text: modelData.title
                checked: PairPage.syncLevel === index
                onClicked: PairPage.syncLevel = index
                contentItem: Column {
                    leftPadding: parent.indicator.width + parent.spacing
                    spacing: 1
                    PlainText { text: modelData.title }
                    PlainText {
                        text: modelData.caption
                        color: Theme.secondary
                        font.pointSize: Theme.bodySize * 0.85
                    }
                }
            }
        }
    }
    PlainText {
        width: parent.width
        text: "Keeping less never deletes anything. It changes what arrives from now on; what is already here stays."
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
}
