// The about window: its own top-level window, sized by its content.
import QtQuick
import QtQuick.Window
import Tambri

Window {
    id: root
    objectName: "aboutWindow"
    title: "About Tambri"
    transientParent: null
    flags: Qt.Window | Qt.WindowCloseButtonHint | Qt.WindowTitleHint
    color: Theme.windowBackground
    width: 420
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    AboutView {
        id: view
        width: root.width
    }
}
