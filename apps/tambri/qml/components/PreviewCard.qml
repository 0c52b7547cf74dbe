// The photo a page previews: its thumbnail (when asked for), the histogram behind a disclosure row
// shared by every page, and six lines of facts.
import QtQuick
import Tambri

Column {
    id: root
    property var photo: null   // the preview facts, or null
    property bool picture: true
    readonly property bool histogramOpen: Choices.previewHistogram
    width: parent ? parent.width : 260
    spacing: 4
    topPadding: 4
    bottomPadding: 4

    Picture {
        objectName: "PreviewPicture"
        visible: root.picture
        width: root.width
        height: 160
        path: (root.photo && root.photo.thumbnailPath) || ""
        pixels: 480
        missing: root.photo ? "No thumbnail yet" : "Point at a row to see it here. Click one to keep it."
    }
    Item { visible: root.picture; width: 1; height: 4 }
    DisclosureRow {
        objectName: "HistogramDisclosure"
        title: "Histogram"
        open: root.histogramOpen
        onToggled: (open) => Choices.previewHistogram = open
    }
    HistogramStrip {
        visible: root.histogramOpen
        width: root.width
        uuid: (root.photo && root.photo.uuid) || ""
    }
    Item { width: 1; height: 4 }
    FactLine { objectName: "FactFile"; label: "File"; value: (root.photo && root.photo.file) || ""; mono: true }
    FactLine { objectName: "FactCamera"; label: "Camera"; value: (root.photo && root.photo.camera) || "" }
    FactLine { objectName: "FactOriginal"; label: "Original name"; value: (root.photo && root.photo.originalName) || "" }
    FactLine {
        objectName: "FactCaptured"
        label: "Captured at"
        value: root.photo && root.photo.capturedAt >= 1 ? Formats.exact(root.photo.capturedAt) : ""
    }
    FactLine { objectName: "FactDimensions"; label: "Dimensions"; value: (root.photo && root.photo.dimensions) || "" }
    FactLine { objectName: "FactSession"; label: "Session"; value: (root.photo && root.photo.session) || "" }
}
