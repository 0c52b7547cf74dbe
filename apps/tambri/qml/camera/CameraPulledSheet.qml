// The report that the attached camera was disconnected, with the choice not to be told again.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri
import "../components"

FocusScope {
    id: root
    objectName: "CameraPulledSheet"
    property string camera
    width: 440
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 40
    focus: true

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12
        PlainText {
            objectName: "PulledTitle"
            text: (root.camera !== "" ? root.camera : "Camera") + " disconnected"
            font.weight: Font.DemiBold
        }
        PlainText {
            Layout.fillWidth: true
            text: "If this was unexpected, check the cable and that the camera is switched on."
            wrapMode: Text.Wrap
        }
        PlainText {
            Layout.fillWidth: true
            text: "Photos taken while it is disconnected will not reach this computer. This message closes when a "
                + "camera is connected again."
            wrapMode: Text.Wrap
        }
        CheckBox {
            objectName: "WarnUnplugged"
            text: "Warn when a camera is disconnected"
            focusPolicy: Qt.NoFocus
            checked: App.warnUnplugged
            onToggled: App.warnUnplugged = checked
        }
        RowLayout {
            Layout.topMargin: 6
            Item { Layout.fillWidth: true }
            ProminentButton {
                objectName: "PulledOK"
                text: "OK"
                highlighted: true
                focusPolicy: Qt.NoFocus
                onClicked: App.dismissNotice()
            }
        }
    }
}
