// The segmented control that switches the main window between its pages, one segment per mode in
// the order of the modes; the current mode's segment is lit.
import QtQuick
import QtQuick.Controls
import Tambri

Row {
    id: root
    objectName: "ModePicker"
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Mode"
    readonly property var modes: [
        { title: "Live", raw: 0 }, { title: "Photos", raw: 1 }, { title: "Transfers", raw: 2 },
        { title: "Camera", raw: 3 }, { title: "Import", raw: 5 }, { title: "Pair", raw: 4 }
    ]
    spacing: 0

    Repeater {
        model: root.modes
        delegate: Button {
            required property var modelData
            required property int index
            objectName: "mode-" + modelData.title
            text: modelData.title
            checkable: true
            checked: App.mode === modelData.raw
            flat: false
            padding: 5
            leftPadding: 12
            rightPadding: 12
            font.pointSize: Theme.bodySize
            Accessible.name: modelData.title
            onClicked: App.mode = modelData.raw
            palette.button: checked ? Theme.accent : Theme.controlBackground
            palette.buttonText: checked ? "white" : Theme.primary
        }
    }
}
