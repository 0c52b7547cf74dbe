// The one notice over the main window: the session question, the import question, the report of
// an unplugged camera, of a photo folder or the data folder that takes no files, of photos lost or
// of a change the library refused, rebuilt whenever the notice is another one. It lies under a
// confirmation.
import QtQuick
import QtQuick.Controls
import Tambri
import "camera"
import "importing"

Popup {
    id: root
    objectName: "NoticeSheet"
    readonly property var notice: App.notice
    readonly property string noticeId: notice ? notice.id : ""
    // A confirmation over the sheet takes the keys first.
    property bool covered: false
    modal: true
    focus: true
    z: 5
    anchors.centerIn: parent
    padding: 0
    visible: noticeId !== ""
    closePolicy: Popup.NoAutoClose
    background: Rectangle { color: Theme.controlBackground; radius: 10; border.color: Theme.separator }
    onNoticeIdChanged: {
        sheet.active = false
        sheet.active = noticeId !== ""
    }

    // Escape ends every notice without an answer; Return is the OK of the reports.
    Shortcut {
        sequence: "Escape"
        enabled: root.visible && !root.covered
        onActivated: App.dismissNotice()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.visible && !root.covered && !!root.notice
            && ["unplugged", "photoFolder", "dataFolder", "framesLost", "refused"].indexOf(root.notice.kind) >= 0
        onActivated: App.dismissNotice()
    }

    contentItem: Loader {
        id: sheet
        focus: true
        sourceComponent: !root.notice ? null
            : root.notice.kind === "session" ? sessionSheet
            : root.notice.kind === "unplugged" ? pulledSheet
            : root.notice.kind === "importAsk" ? importSheet : keepingSheet
    }
    Component { id: sessionSheet; SessionAskSheet { ask: root.notice } }
    Component { id: pulledSheet; CameraPulledSheet { camera: root.notice.camera } }
    Component { id: importSheet; ImportAskSheet { ask: root.notice } }
    Component {
        id: keepingSheet
        KeepingSheet {
            title: root.notice ? root.notice.title : ""
            text: root.notice ? root.notice.text : ""
            offersFolder: !!root.notice && root.notice.kind === "photoFolder"
        }
    }
}
