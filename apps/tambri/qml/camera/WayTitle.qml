// The label of a choice button: its title, centred in at least 92 points.
import QtQuick
import QtQuick.Controls
import Tambri

Button {
    property string title
    objectName: "way-" + title
    text: title
    focusPolicy: Qt.NoFocus
    implicitWidth: Math.max(92 + leftPadding + rightPadding, implicitContentWidth + leftPadding + rightPadding)
}
