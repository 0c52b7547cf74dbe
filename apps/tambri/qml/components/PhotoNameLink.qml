// A photo's file name that opens its page when clicked, underlined under the pointer.
import QtQuick
import QtQuick.Controls
import Tambri

PlainText {
    id: root
    property string name
    readonly property bool pointed: hover.hovered
    signal open()
    text: name
    font.underline: pointed
    elide: Text.ElideMiddle
    maximumLineCount: 1
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.open() }
    ToolTip.visible: hover.hovered
    ToolTip.text: name
    ToolTip.delay: 600
}
