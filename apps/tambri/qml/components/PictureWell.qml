// The neutral backdrop a page puts its stage on.
import QtQuick
import Tambri

Rectangle {
    color: Theme.dark ? Qt.rgba(22 / 255, 22 / 255, 24 / 255, 1) : Qt.rgba(220 / 255, 220 / 255, 222 / 255, 1)
}
