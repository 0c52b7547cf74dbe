// The one notice over the main window: the session question, the import question, the report of
// an unplugged camera, of a photo folder or the data folder that takes no files, of photos lost or
// of a change the library refused, rebuilt whenever the notice is another one. Each sheet reads only
// the notice it was opened for, so a sheet that goes never reads the one after it. It lies under a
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
    // The notice the sheet shows: it follows the same notice's changes, and takes another one only
    // once the sheet of the one before has gone.
    property var shown: null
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
    onNoticeChanged: {
        const id = notice ? notice.id : ""
        if (shown && id === shown.id) {
            shown = notice
            return
        }
        sheet.active = false
        shown = notice
        sheet.active = id !== ""
    }
    Component.onCompleted: shown = notice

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
        sourceComponent: !root.shown ? null
            : root.shown.kind === "session" ? sessionSheet
            : root.shown.kind === "unplugged" ? pulledSheet
            : root.shown.kind === "importAsk" ? importSheet : keepingSheet
    }
    Component { id: sessionSheet; SessionAskSheet { ask: root.shown } }
    Component { id: pulledSheet; CameraPulledSheet { camera: root.shown ? root.shown.camera : "" } }
    Component { id: importSheet; ImportAskSheet { ask: root.shown } }
    Component {
        id: keepingSheet
        KeepingSheet {
            title: root.shown ? root.shown.title : ""
            text: root.shown ? root.shown.text : ""
            offersFolder: !!root.shown && root.shown.kind === "photoFolder"
        }
    }
}
