// The pills' own colours.
pragma Singleton
import QtQuick
import Tambri

QtObject {
    readonly property color edge: Theme.separator
    readonly property color strongEdge: Theme.tertiary
    readonly property color card: Theme.controlBackground
    readonly property color tint: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
}
