// Above the account page while the server refuses this computer or the library is another
// account's: what happened, and for a refusal the code field to pair again.
import QtQuick
import Tambri

Column {
    id: root
    objectName: "SyncNotice"
    readonly property bool refused: PairPage.notice === "unauthorized"
    spacing: 4
    width: parent ? Math.min(640, parent.width) : 640

    PlainText {
        objectName: "NoticeTitle"
        text: root.refused ? "Pair this computer again" : "This library is another account\u2019s"
        font.pointSize: Theme.bodySize * 1.5
        font.weight: Font.DemiBold
    }
    PlainText {
        objectName: "NoticeMessage"
        width: parent.width
        text: root.refused
            ? "The server no longer accepts this computer, so nothing is syncing. Type a new code from the "
              + "website\u2019s Pair page. Pairing into the same account carries on with this library."
            : "It syncs with nobody. Sign out, then pair with the account it belongs to."
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    Loader {
        active: root.refused
        visible: active
        y: 6
        sourceComponent: Item {
            implicitWidth: entry.implicitWidth
            implicitHeight: entry.implicitHeight + 6
            CodeEntry { id: entry; y: 6 }
        }
    }
}
