/*
 * Matches are found in the raw text, and the stretches between and inside them are escaped one by
 * one, so the offsets stay true although escaping lengthens the output.
 */
#include "shell/marked.h"

namespace tambri {

std::vector<std::pair<qsizetype, qsizetype>> markedRanges(const QString& text, const QString& needle) {
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    if (needle.isEmpty())
        return ranges;
    // Resuming after the whole match keeps ranges apart: "aa" in "aaa" gives only (0, 2).
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        ranges.emplace_back(at, needle.size());
    return ranges;
}

QString markedHtml(const QString& text, const QString& needle, const QColor& highlight) {
    QString html;
    qsizetype done = 0;
    for (const auto& [start, length] : markedRanges(text, needle)) {
        html += text.mid(done, start - done).toHtmlEscaped();
        html += "<span style=\"background-color:" + highlight.name() + ";color:#000000\">" +
                text.mid(start, length).toHtmlEscaped() + "</span>";
        done = start + length;
    }
    // The tail after the last match, or the whole text when nothing matched.
    html += text.mid(done).toHtmlEscaped();
    return html;
}

QString markedTitle(const QString& text, const QString& needle) {
    return markedHtml(text, needle, QColor(255, 221, 0));  // the find highlight
}

}  // namespace tambri
