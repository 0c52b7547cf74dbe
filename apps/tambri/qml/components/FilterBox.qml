// The field in which a filter is typed: Enter keeps the text as a pill, Escape clears it and gives
// the keys back to the page, and
// Backspace in an empty field takes the last pill off (a held, repeating Backspace never does).
import QtQuick
import QtQuick.Controls
import Tambri

TextField {
    id: root
    signal keep()
    signal removeLast()
    objectName: "FilterBox"
    placeholderText: "Type to filter, Enter to keep"
    Accessible.name: "Filter"
    onAccepted: keep()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Backspace && root.text === "") {
            if (!event.isAutoRepeat)
                root.removeLast()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            // Cleared, and the keys go back to the page.
            root.text = ""
            root.focus = false
            event.accepted = true
        }
    }
}
