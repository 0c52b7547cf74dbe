// A text with every occurrence of the needle highlighted; the text itself is never read as markup.
import QtQuick
import Tambri

Text {
    property string plain
    property string needle
    textFormat: needle === "" ? Text.PlainText : Text.RichText
    text: needle === "" ? plain : Shell.marked(plain, needle)
    color: Theme.primary
    font.pointSize: Theme.bodySize
}
