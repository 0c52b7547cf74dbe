// The stage's note for a frame whose viewing copy is asked of other devices, or whose files are away
// with the photo folder, redrawn by its clock.
import QtQuick
import Tambri

StandInNote {
    id: root
    property var frame
    property var live
    property bool active: false
    Clock { id: clock; active: root.active }
    wait: {
        clock.now; App.refreshes  // looked at again at every tick and every refresh
        if (!frame || away || (frame.displayPath !== "" && Shell.fileExists(frame.displayPath)))
            return -1
        if (frame.originalPath !== "" && Shell.fileExists(frame.originalPath))
            return -1  // made from the original here: no device is waited for
        return live.waitSeconds(frame.uuid)
    }
    patience: live ? live.patience : 120
    away: {
        Shell.pictureLooks
        return !!frame && frame.away
    }
}
