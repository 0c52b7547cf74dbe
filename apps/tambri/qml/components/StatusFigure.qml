// A small upper-cased caption over a figure; a figure too wide shrinks to 0.6 of its size before it
// is cut. Colours follow the figure's holder through `tint` and `captionTint`.
import QtQuick
import Tambri

Column {
    id: root
    property string caption
    property string value
    property color tint: Theme.primary
    property color captionTint: Theme.secondary
    // the third title size, in pixels so that 0.6 of it is a whole size
    readonly property int valuePixels: Math.round(Theme.bodySize * 5 / 3)
    objectName: "StatusFigure"
    width: parent ? parent.width : implicitWidth
    spacing: 1

    PlainText {
        objectName: "FigureCaption"
        width: root.width
        text: root.caption.toUpperCase()
        color: root.captionTint
        font.pointSize: Theme.bodySize * 0.77
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Text {  // sized in pixels, so not PlainText's point size
        objectName: "FigureValue"
        textFormat: Text.PlainText
        width: root.width
        height: Math.ceil(root.valuePixels * 1.3)
        text: root.value
        color: root.tint
        font.pixelSize: root.valuePixels
        font.weight: Font.DemiBold
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.round(root.valuePixels * 0.6)
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }
}
