// The tags on one thing: each with a cross that takes it off, a field that puts one on, and the
// tags offered as the user types (the most recent ones when nothing is typed).
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    property var tags: []
    property var addable: []   // [{tag, lastPutOn}]
    readonly property var offers: Shell.tagOffers(field.text, addable)
    signal add(string tag)
    signal remove(string tag)
    spacing: 5
    width: parent ? parent.width : 260

    function put(text) {
        const trimmed = Shell.trimmed(text)
        field.text = ""
        field.forceActiveFocus()
        if (trimmed !== "")
            root.add(trimmed)
    }

    PlainText {
        objectName: "TagsNone"
        visible: root.tags.length === 0
        text: "none"
        color: Theme.tertiary
    }
    FlowLayout {
        objectName: "TagChips"
        visible: root.tags.length > 0
        width: root.width
        height: implicitHeight
        spacing: 5
        lineSpacing: 5
        Repeater {
            model: root.tags
            delegate: PillView {
                required property string modelData
                objectName: "tag-" + modelData
                kind: "tag"
                text: modelData
                hasRemove: true
                removeHelp: "Take this tag off, here and on every device"
                onRemoved: root.remove(modelData)
            }
        }
    }
    TextField {
        id: field
        objectName: "AddTag"
        width: root.width
        placeholderText: "Add a tag"
        onAccepted: root.put(text)
    }
    FlowLayout {
        objectName: "TagOffers"
        visible: root.offers.length > 0
        width: root.width
        height: implicitHeight
        spacing: 5
        lineSpacing: 5
        Repeater {
            model: root.offers
            delegate: PillView {
                required property string modelData
                objectName: "offer-" + modelData
                kind: "suggestion"
                text: "+ " + modelData
                help: "Put this tag on, here and on every device"
                hasAction: true
                onActivated: root.put(modelData)
            }
        }
    }
}
