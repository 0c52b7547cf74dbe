// The tags a tag editor offers for what is typed: with nothing typed the most recently put on;
// otherwise those with a word beginning with the typed text, compared character by character as
// the user sees them (canonically equivalent characters are equal), case ignored. At most 8.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tambri {

struct Addable {
    QString tag;
    int64_t lastPutOn = 0;
};

QStringList tagOffers(const QString& typed, const std::vector<Addable>& addable);
// The text without the spaces and tabs at either end.
QString trimmedOfSpaces(const QString& text);

}  // namespace tambri
