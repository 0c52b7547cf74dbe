// A text with every occurrence of a search needle highlighted, as rich text for a view: the text
// itself is escaped, so what looks like markup in it shows as it is, and only the matches are marked.
#pragma once

#include <QColor>
#include <QString>

#include <utility>
#include <vector>

namespace tambri {

// The ranges (start, length) of the needle in the text, case ignored, from the start, never
// overlapping; none for an empty needle.
std::vector<std::pair<qsizetype, qsizetype>> markedRanges(const QString& text, const QString& needle);
// The text as escaped rich text with the ranges on the highlight colour in black.
QString markedHtml(const QString& text, const QString& needle, const QColor& highlight);
// A label or a control's title as escaped rich text with the needle marked on the find highlight in
// black: a title holding "<" or "&" shows as it stands, and the ranges are found in the title itself
// (never in a lower-cased copy, whose length may differ).
QString markedTitle(const QString& text, const QString& needle);

}  // namespace tambri
