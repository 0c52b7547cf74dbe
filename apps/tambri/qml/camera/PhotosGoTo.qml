// Where the attached camera's photos go: one choice per storage value when the camera lets it be
// changed while tethered, else the value it reports. The selection follows what the camera reports.
import QtQuick
import Tambri

Column {
    id: root
    property var camera: App.camera
    property var storage
    readonly property bool choosable: !!storage && storage.writable && storage.values.length > 1
    readonly property var fixed: storage ? camera.worded(storage.current, storage.currentLabel) : ({})
    objectName: "PhotosGoTo"
    width: parent ? parent.width : implicitWidth
    spacing: 6

    Repeater {
        model: root.choosable ? root.camera.storageChoices : []
        delegate: Item {
            id: choice
            required property var modelData
            readonly property bool selected: modelData.id === root.storage.current
            readonly property var words: root.camera.worded(modelData.id, modelData.label)
            objectName: "goto-" + modelData.id
            width: root.width
            height: outcome.implicitHeight
            Accessible.role: Accessible.RadioButton
            Accessible.name: words.name
            Accessible.checked: selected
            Symbol {
                id: mark
                y: 2
                name: choice.selected ? "largecircle.fill.circle" : "circle"
                color: choice.selected ? Theme.accent : Theme.secondary
                size: 13
            }
            Outcome {
                id: outcome
                x: mark.width + 6
                width: parent.width - x
                name: choice.words.name
                consequence: choice.words.consequence
            }
            TapHandler { onTapped: App.sendStorage(choice.modelData.id) }
        }
    }
    Outcome {
        objectName: "GoToFixed"
        visible: !root.choosable
        width: root.width
        name: root.fixed.name || ""
        consequence: (root.fixed.consequence ? root.fixed.consequence + " " : "")
            + "This camera offers no other choice while tethered."
    }
}
