// The Opening a photo card's check box: whether an opened photo's viewing copy is fetched at once.
import QtQuick
import Tambri

CheckBox {
    property var bindings
    objectName: "PhotoAlwaysBox"
    title: "Download the viewing copy automatically"
    isOn: bindings.photoAlways
    onChose: (on) => bindings.photoAlways = on
}
