// The Camera page's state line: a dot, who the chosen camera is and whether it is here, and the
// photos taken in the session or since start.
import QtQuick
import Tambri

Item {
    id: root
    property var camera: App.camera
    objectName: "CameraStateLine"
    implicitHeight: said.implicitHeight

    readonly property color dotColour: camera.connecting ? Theme.orange
        : !camera.live ? Theme.tertiary
        : camera.cardOnly ? Theme.orange : Theme.green
    readonly property string saidText: {
        if (camera.connecting)
            return "A camera is connected \u00b7 opening"
        const body = camera.chosenBody
        if (!body)
            return "No camera attached to this computer"
        return (body.model !== "" ? body.model : body.make)
            + (camera.live ? " \u00b7 ready" : " \u00b7 not plugged into this computer")
    }
    readonly property string countedText: {
        const scope = camera.session ? "in this session" : "since Tambri opened"
        const n = camera.inScope
        if (n === 0)
            return "No photos " + scope + " yet"
        if (n === 1)
            return "1 photo " + scope
        return Formats.grouped(n) + " photos " + scope
    }

    StateDot {
        id: dot
        objectName: "CameraDot"
        anchors.verticalCenter: parent.verticalCenter
        color: root.dotColour
    }
    PlainText {
        id: said
        objectName: "CameraSaid"
        anchors.left: dot.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - dot.width - 8 - (counted.visible ? counted.implicitWidth + 16 : 0)
        text: root.saidText
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    PlainText {
        id: counted
        objectName: "CameraCounted"
        visible: root.camera.live
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.countedText
        color: Theme.secondary
    }
}
