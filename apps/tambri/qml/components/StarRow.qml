// Five stars: the lit ones, or those up to the one under the pointer; a click reports the star.
// After a click the lit ones show again until the pointer moves to another star: a rating shows as
// made only once the library holds it.
import QtQuick
import QtQuick.Controls
import Tambri

Row {
    id: root
    property int lit: 0
    property real size: Theme.bodySize
    property int pointed: 0  // the star under the pointer, 0 for none
    signal choose(int star)
    spacing: 1

    HoverHandler {
        onHoveredChanged: if (!hovered) root.pointed = 0
    }
    Repeater {
        model: 5
        delegate: Text {
            required property int index
            objectName: "star" + (index + 1)
            text: "\u2605"
            textFormat: Text.PlainText
            font.pointSize: root.size
            color: (root.pointed > 0 ? root.pointed : root.lit) < index + 1 ? VerdictColor.starOff : VerdictColor.starOn
            Accessible.role: Accessible.Button
            Accessible.name: index === 0 ? "1 star" : (index + 1) + " stars"
            HoverHandler { onHoveredChanged: if (hovered) root.pointed = index + 1 }
            TapHandler {
                onTapped: {
                    root.pointed = 0
                    root.choose(index + 1)
                }
            }
        }
    }
}
