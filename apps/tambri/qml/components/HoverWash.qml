// A light wash behind a control while the pointer is over it and the wash is wanted; it follows the
// pointer also while unwanted, so wanting it under a resting pointer shows it at once.
import QtQuick
import Tambri

Rectangle {
    id: root
    property bool usable: true
    readonly property bool pointed: hover.hovered
    radius: 6
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
    opacity: pointed && usable ? 1 : 0
    HoverHandler { id: hover }
}
