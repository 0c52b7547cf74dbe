// The Photos page's side panel: the filter box and presets, the preview of the photo pointed at
// (else the selected one), and the cull card.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var photos: App.photos
    readonly property var focusModel: photos.focus
    readonly property var presets: photos.presets
    readonly property int count: photos.marked.length
    objectName: "PhotosPanel"
    spacing: 14

    PanelCard {
        objectName: "FilterCard"
        heading: "Filter"
        FilterBox {
            width: parent.width - 8
            text: root.photos.needle
            onTextChanged: if (text !== root.photos.needle) root.photos.needle = text
            onKeep: root.photos.keepTyped()
            onRemoveLast: root.photos.removeLastPill()
        }
        PresetRow {
            objectName: "PresetMarked"
            width: parent.width - 8
            on: root.presets.marked
            tap: () => root.photos.togglePill({ kind: "marked" })
            PlainText { text: "Marked for culling" }
        }
        PresetRow {
            objectName: "PresetNotMarked"
            width: parent.width - 8
            on: root.presets.notMarked
            tap: () => root.photos.togglePill({ kind: "notMarked" })
            PlainText { text: "Not marked" }
        }
        PresetRow {
            objectName: "PresetUnrated"
            width: parent.width - 8
            on: root.presets.unrated
            tap: () => root.photos.togglePill({ kind: "unrated" })
            PlainText { text: "Unrated" }
        }
        PresetRow {
            objectName: "PresetStars"
            width: parent.width - 8
            on: root.presets.stars > 0
            PlainText { text: "At least"; anchors.verticalCenter: parent.verticalCenter }
            StarRow {
                objectName: "PresetStarRow"
                anchors.verticalCenter: parent.verticalCenter
                lit: root.presets.stars
                onChoose: (star) => root.photos.togglePill({ kind: "stars", stars: star })
            }
        }
    }
    PanelCard {
        objectName: "PreviewCardBox"
        heading: "Photo"
        PreviewCard {
            objectName: "PhotosPreview"
            width: parent.width - 8
            photo: {
                root.photos.shown  // the facts follow each re-read
                const uuid = root.focusModel.hovered !== "" ? root.focusModel.hovered : root.focusModel.selected
                const facts = uuid !== "" ? root.photos.previewFacts(uuid) : ({})
                return facts.uuid ? facts : null
            }
        }
    }
    PanelCard {
        objectName: "CullBox"
        heading: root.count === 0 ? "Cull \u00b7 nothing marked"
            : "Cull \u00b7 " + Formats.grouped(root.count) + " marked"
        CullCard {
            width: parent.width - 8
            photos: root.photos
        }
    }
}
