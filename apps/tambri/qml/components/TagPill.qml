// A tag that filters by itself when clicked.
import QtQuick
import Tambri

PillView {
    property string tag
    kind: "tag"
    text: tag
    help: (on ? "Showing only photos tagged " : "Show only photos tagged ") + tag
    hasAction: true
}
