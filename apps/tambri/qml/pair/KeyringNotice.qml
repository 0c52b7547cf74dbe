// Above the pair page while the keyring holding this library's pairing is locked or not running:
// the one sentence saying so and how to unlock it.
import QtQuick
import Tambri

PlainText {
    objectName: "KeyringNotice"
    width: parent ? Math.min(640, parent.width) : 640
    text: PairPage.keyring
    font.pointSize: Theme.bodySize * 1.15
    font.weight: Font.DemiBold
    wrapMode: Text.Wrap
}
