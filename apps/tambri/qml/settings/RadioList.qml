// Radio buttons, one per choice (id, title), in a row or a column: the one whose id is the
// selection is shown chosen, none when no id is; pressing one hands its id to chose. The needle
// is marked in the titles.
import QtQuick
import QtQuick.Controls
import Tambri

Grid {
    id: root
    property var choices: []
    property int selection
    property bool horizontal
    property string needle
    signal chose(int id)
    columns: horizontal ? Math.max(1, choices.length) : 1
    columnSpacing: 16
    rowSpacing: 6

    Repeater {
        model: root.choices
        delegate: RadioButton {
            id: button
            required property var modelData
            objectName: "choice-" + modelData.title
            checkable: false
            checked: modelData.id === root.selection
            text: Shell.marked(modelData.title, root.needle)
            Accessible.name: modelData.title
            contentItem: Text {
                leftPadding: button.indicator.width + button.spacing
                verticalAlignment: Text.AlignVCenter
                text: button.text
                textFormat: Text.RichText
                font: button.font
                color: Theme.primary
            }
            onClicked: root.chose(modelData.id)
        }
    }
}
