// The pair page: the pairing guide while this library is not paired, else the account page.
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

        PairGuide { visible: !PairPage.paired }
        OnThisComputer { visible: !PairPage.paired }
        SyncNotice { visible: PairPage.paired && PairPage.notice !== "" }
        LibraryFigures { visible: PairPage.paired }
        PairedDevices { visible: PairPage.paired }
        KeepLadder { visible: PairPage.paired }
    }
}
