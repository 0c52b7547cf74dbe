// The pair page: the pairing guide while this library is not paired, else the account page; while
// the keyring holding its pairing cannot be read, what to do about that instead of the guide.
import QtQuick
import QtQuick.Controls
import Tambri

ScrollView {
    id: root
    objectName: "PairMode"
    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    Column {
        x: 24
        y: 24
        width: root.availableWidth - 48
        bottomPadding: 24
        spacing: 28

        KeyringNotice { visible: PairPage.keyring !== "" }
        PairGuide { visible: !PairPage.paired && PairPage.keyring === "" }
        OnThisComputer { visible: !PairPage.paired }
        SyncNotice { visible: PairPage.paired && PairPage.notice !== "" }
        LibraryFigures { visible: PairPage.paired }
        PairedDevices { visible: PairPage.paired }
        KeepLadder { visible: PairPage.paired }
    }
}
