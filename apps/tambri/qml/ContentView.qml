// The main window's content: the side panel and the detail area side by side, and over them the
// notice sheet and the confirmations.
import QtQuick
import QtQuick.Controls
import Tambri

Item {
    id: root
    objectName: "ContentView"
    // The keys go to the sheet or the confirmation over the window, not to the pages.
    readonly property bool sheetOpen: confirmations.anyOpen || notice.visible

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        Panel {
            visible: App.panelOpen
            SplitView.minimumWidth: 250
            SplitView.preferredWidth: 290
            SplitView.maximumWidth: 380
            background: Rectangle { color: Theme.material }
        }
        Detail {
            SplitView.fillWidth: true
        }
    }

    NoticeSheet {
        id: notice
        parent: Overlay.overlay
        covered: confirmations.anyOpen
    }
    Confirmations {
        id: confirmations
        parent: Overlay.overlay
    }
}
