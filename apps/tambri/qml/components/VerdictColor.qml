// The colours of the stars and of the cull mark, light or dark as the theme is.
pragma Singleton
import QtQuick
import Tambri

QtObject {
    readonly property color starOn: Qt.rgba(245 / 255, 166 / 255, 35 / 255, 1)
    readonly property color starOff: Theme.dark ? Qt.rgba(74 / 255, 79 / 255, 86 / 255, 1) : Qt.rgba(214 / 255, 214 / 255, 214 / 255, 1)
    readonly property color mark: Theme.dark ? Qt.rgba(1, 107 / 255, 97 / 255, 1) : Qt.rgba(179 / 255, 38 / 255, 30 / 255, 1)
    readonly property color markWash: Theme.dark ? Qt.rgba(74 / 255, 37 / 255, 41 / 255, 1) : Qt.rgba(251 / 255, 227 / 255, 224 / 255, 1)
}
