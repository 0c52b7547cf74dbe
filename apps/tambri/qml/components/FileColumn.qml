// The lists' file columns keep a whole stored name ("TB_000123-3c8d2a71b5e0.jpg"): the columns
// beside them give up some of their width for it, and a table narrower than that scrolls sideways.
pragma Singleton
import QtQuick
import Tambri

QtObject {
    readonly property TextMetrics metrics: TextMetrics {
        font.family: "monospace"
        font.pointSize: Theme.bodySize * 0.85
        text: "TB_000123-3c8d2a71b5e0.jpg"
    }
    // The width a whole stored name takes, with a little room.
    readonly property real nameWidth: Math.ceil(metrics.advanceWidth) + 6
    // What the other columns give up, at most `most`, so that a file column `left` wide shows it.
    function squeeze(left, most) { return Math.max(0, Math.min(most, nameWidth - left)) }
    // The least width of a row whose other columns take `others` and give up at most `most`: below
    // it the name would be cut, so the table scrolls sideways instead.
    function leastWidth(others, most) { return others - most + nameWidth }
}
