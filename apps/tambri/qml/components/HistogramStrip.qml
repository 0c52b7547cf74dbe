// One photo's histogram in a strip 52 high: the plot when there is one, a note when the photo has
// none, an empty well without a photo.
import QtQuick
import QtQuick.Controls
import Tambri

Rectangle {
    id: root
    property string uuid
    width: parent ? parent.width : 200
    height: 52
    radius: 3
    clip: true
    color: Theme.dark ? Qt.rgba(38 / 255, 40 / 255, 43 / 255, 1) : Qt.rgba(200 / 255, 203 / 255, 208 / 255, 1)

    HistogramPlot {
        id: plot
        objectName: "HistogramPlot"
        anchors.fill: parent
        histograms: App.histograms
        uuid: root.uuid
        dark: Theme.dark
        visible: available
        Accessible.role: Accessible.Graphic
        Accessible.name: "Histogram. " + help
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && plot.available
        ToolTip.text: plot.help
        ToolTip.delay: 600
    }
    PlainText {
        objectName: "NoHistogram"
        anchors.centerIn: parent
        visible: root.uuid !== "" && !plot.available
        text: "No histogram for this photo"
        font.pointSize: Theme.bodySize * 0.85
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(0, 0, 0, 0.55)
    }
}
