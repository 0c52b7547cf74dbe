// The one notice over the main window: the session question, the import question or the report of
// an unplugged camera, rebuilt whenever the notice is another one. It lies under a confirmation.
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

    contentItem: Loader {
        id: sheet
        focus: true
        sourceComponent: !root.notice ? null
            : root.notice.kind === "session" ? sessionSheet
            : root.notice.kind === "unplugged" ? pulledSheet : importSheet
    }
    Component { id: sessionSheet; SessionAskSheet { ask: root.notice } }
    Component { id: pulledSheet; CameraPulledSheet { camera: root.notice.camera } }
    Component { id: importSheet; ImportAskSheet { ask: root.notice } }
}
