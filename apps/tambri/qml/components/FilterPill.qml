// One active filter of a page, in its words, with the cross that takes it off.
import QtQuick
import Tambri

PillView {
    id: root
    property var pill   // {kind, text, stars, look, label}
    kind: pill ? pill.look : "plain"
    text: pill ? pill.label : ""
    hasRemove: true
    removeHelp: "Take this filter off"
    label: pill && pill.kind === "stars" ? stars : null
    Component {
        id: stars
        Row {
            spacing: 4
            PlainText {
                objectName: "PillStars"
                text: "\u2605".repeat(root.pill.stars)
                color: VerdictColor.starOn
                font.pointSize: Theme.bodySize * 0.85
            }
            PlainText {
                visible: root.pill.stars <= 4
                text: "and up"
                font.pointSize: Theme.bodySize * 0.85
            }
        }
    }
}
