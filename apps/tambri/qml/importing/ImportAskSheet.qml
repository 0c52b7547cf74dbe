// The question before an import: how the photos of the source come in. Its views come with the
// import page; until then it names the source and can be closed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tambri

FocusScope {
    id: root
    objectName: "ImportAskSheet"
    property var ask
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
        PlainText { text: "Import from " + (root.ask ? root.ask.source : ""); font.weight: Font.DemiBold }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button { text: "Cancel"; focusPolicy: Qt.NoFocus; onClicked: App.dismissNotice() }
        }
    }
}
