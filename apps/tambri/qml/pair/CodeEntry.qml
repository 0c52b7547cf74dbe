// The pairing code field with its Paste and Pair buttons, and one message line under it: a hint
// of this field's own, else the pairing under way or why it failed.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    property string hint: ""
    objectName: "CodeEntry"
    spacing: 6

    function claim() {
        const said = PairPage.claim()
        if (said !== "")
            hint = said
    }

    // Both code fields edit the one code; either shows it as it changes.
    Connections {
        target: PairPage
        function onCodeChanged() {
            root.hint = ""
            if (field.text !== PairPage.code)
                field.text = PairPage.code
        }
    }

    Row {
        spacing: 8
        TextField {
            id: field
            objectName: "CodeField"
            width: 180
            anchors.verticalCenter: parent.verticalCenter
            placeholderText: "S-ABC-DEF"
            font.family: "monospace"
            font.pointSize: Theme.bodySize
            Component.onCompleted: text = PairPage.code
            Accessible.name: "Pairing code"
            onTextEdited: PairPage.code = text
            onAccepted: root.claim()
        }
        Button {
            objectName: "PasteButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Paste"
            ToolTip.visible: hovered
            ToolTip.text: "Fill in the code from the clipboard"
            ToolTip.delay: 600
            onClicked: root.hint = PairPage.paste()
        }
        ProminentButton {
            objectName: "PairButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Pair this computer"
            highlighted: true
            enabled: !PairPage.working
            onClicked: root.claim()
        }
        BusyIndicator {
            objectName: "PairingSpinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: PairPage.working
            running: visible
            implicitWidth: 20
            implicitHeight: 20
        }
    }
    PlainText {
        objectName: "CodeMessage"
        readonly property string kind: root.hint !== "" ? "hint"
            : PairPage.working ? "working"
            : PairPage.failure !== "" ? "failed" : ""
        visible: kind !== ""
        width: Math.min(520, root.parent ? root.parent.width : 520)
        text: kind === "hint" ? root.hint : kind === "working" ? "Pairing\u2026" : PairPage.failure
        color: kind === "hint" ? Theme.orange : kind === "working" ? Theme.secondary : Theme.red
        font.pointSize: Theme.bodySize * 0.85
        wrapMode: Text.Wrap
    }
}
