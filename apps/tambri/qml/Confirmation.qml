// One confirmation over the main window: a title, a message and its buttons in order, the
// destructive one drawn red. Return presses the default button (Cancel, unless there is none) and
// Escape presses Cancel, whatever its words. Closing it, by any button, lets the pending value go.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

Dialog {
    id: root
    property string heading
    property string message
    property string confirmText
    property string cancelText: "Cancel"
    property bool destructive: false
    property bool cancelIsDefault: true
    signal confirmed()
    signal ended()

    modal: true
    focus: true
    z: 10
    anchors.centerIn: parent
    width: 420
    padding: 20
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Theme.controlBackground; radius: 10; border.color: Theme.separator }
    onClosed: Qt.callLater(ended)  // not inside the binding that closed it

    // Return presses the default button: Cancel, when the dialog has one.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && root.cancelIsDefault
        onActivated: root.close()
    }

    contentItem: ColumnLayout {
        objectName: root.objectName + "Content"
        spacing: 10
        focus: true
        PlainText {
            objectName: "ConfirmTitle"
            Layout.fillWidth: true
            text: root.heading
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "ConfirmMessage"
            Layout.fillWidth: true
            text: root.message
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "ConfirmButton"
                text: root.confirmText
                focusPolicy: Qt.NoFocus
                // Each button takes its colours from the theme itself: the palette the dialog passes
                // down keeps the appearance the program started in.
                palette.button: Theme.controlBackground
                palette.buttonText: root.destructive ? Theme.red : Theme.primary
                onClicked: {
                    root.confirmed()
                    root.close()
                }
            }
            Button {
                id: cancel
                objectName: "CancelButton"
                text: root.cancelText
                focusPolicy: Qt.NoFocus
                highlighted: root.cancelIsDefault
                palette.button: Theme.controlBackground
                palette.buttonText: Theme.primary
                palette.highlight: Theme.accent
                onClicked: root.close()
            }
        }
    }
}
