// A whole-number setting: what it is, a typed field that keeps the number within its range, a
// stepper, and its unit; the needle is marked in the words.
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    property string what
    property int value: 0
    property int lower: 0
    property int upper: 100
    property int step: 1
    property string unit
    property string needle
    signal edited(int value)
    spacing: 6

    function commit(text) {
        let number = NaN
        try {
            number = Number.fromLocaleString(Qt.locale(), text.trim())
        } catch (notANumber) {
        }
        if (text.trim() === "" || isNaN(number) || !Number.isInteger(number)) {
            field.text = Number(root.value).toLocaleString(Qt.locale(), "f", 0)
            return
        }
        root.edited(Math.min(root.upper, Math.max(root.lower, number)))
        field.text = Number(root.value).toLocaleString(Qt.locale(), "f", 0)
    }

    Marked {
        width: root.width
        plain: root.what
        needle: root.needle
        color: Theme.secondary
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 6
        TextField {
            id: field
            objectName: "NumberField"
            width: 64
            horizontalAlignment: Text.AlignRight
            font.family: "monospace"
            text: Number(root.value).toLocaleString(Qt.locale(), "f", 0)
            Accessible.name: root.unit
            onEditingFinished: root.commit(text)
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            ToolButton {
                objectName: "StepUp"
                text: "\u25b4"
                focusPolicy: Qt.NoFocus
                padding: 0
                implicitHeight: 12
                onClicked: root.edited(Math.min(root.upper, root.value + root.step))
            }
            ToolButton {
                objectName: "StepDown"
                text: "\u25be"
                focusPolicy: Qt.NoFocus
                padding: 0
                implicitHeight: 12
                onClicked: root.edited(Math.max(root.lower, root.value - root.step))
            }
        }
        Marked {
            anchors.verticalCenter: parent.verticalCenter
            plain: root.unit
            needle: root.needle
        }
    }
}
