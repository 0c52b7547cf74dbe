// What this computer holds now: the camera plugged in and the photos kept here.
import QtQuick
import Tambri

Column {
    objectName: "OnThisComputer"
    spacing: 8
    SectionHeading { title: "On this computer now" }
    Row {
        spacing: 12
        Repeater {
            model: PairPage.here
            delegate: FigureTile {
                required property var modelData
                caption: modelData.caption
                value: modelData.value
                note: modelData.note
            }
        }
    }
}
