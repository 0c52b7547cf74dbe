// Every text the views show: plain, never read as markup, whatever the library, a camera, the
// server or the user put in it.
import QtQuick
import Tambri

Text {
    textFormat: Text.PlainText
    color: Theme.primary
    font.pointSize: Theme.bodySize
}
