// A photo's stars: a click rates it, the same star again clears the rating.
import QtQuick
import QtQuick.Controls
import Tambri

StarRow {
    id: root
    property string uuid
    property int rating: 0
    readonly property string help: "Click a star to rate, the same star again to clear"
    lit: rating
    onChoose: (star) => Commands.setRating(uuid, star === rating ? 0 : star)
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: help
    ToolTip.delay: 600
}
