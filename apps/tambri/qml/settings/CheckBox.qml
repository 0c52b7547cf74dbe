// A check box showing isOn, with the needle marked in its title; a click hands the other value to
// chose.
import QtQuick
import QtQuick.Controls as Controls
import Tambri

Controls.CheckBox {
    id: root
    property string title
    property bool isOn
    property string needle
    signal chose(bool on)
    checkable: false
    checked: isOn
    text: Shell.marked(title, needle)
    Accessible.name: title
    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
        text: root.text
        textFormat: Text.RichText
        font: root.font
        color: Theme.primary
        wrapMode: Text.Wrap
    }
    onClicked: chose(!isOn)
}
