// The label of a choice button: its title, centred in at least 92 points; accent-filled when it is
// the way forward (highlighted).
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

ProminentButton {
    property string title
    highlighted: false
    objectName: "way-" + title
    text: title
    focusPolicy: Qt.NoFocus
    implicitWidth: Math.max(92 + leftPadding + rightPadding, implicitContentWidth + leftPadding + rightPadding)
}
