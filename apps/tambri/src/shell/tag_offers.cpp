/*
 * Picks at most kMostOffers tags for a typed text. A blank text takes the newest by time; any
 * other is cut into graphemes and compared with the starts of a tag's words, keeping the order the
 * tags came in.
 */
#include "shell/tag_offers.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tambri {

namespace {

constexpr size_t kMostOffers = 8;

// The user-perceived characters of the composed text.
QStringList graphemes(const QString& text) {
    // Composed first, so that an e with a combining acute equals the single letter é.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        clusters << composed.mid(start, finder.position() - start);
        start = finder.position();
    }
    return clusters;
}

// Whole clusters are compared, so "e" does not match a word that starts with "é".
bool beginsWith(const QStringList& word, const QStringList& needle) {
    if (needle.size() > word.size())
        return false;
    for (qsizetype i = 0; i < needle.size(); ++i)
        if (word[i] != needle[i])
            return false;
    return true;
}

}  // namespace

QString trimmedOfSpaces(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

QStringList tagOffers(const QString& typed, const std::vector<Addable>& addable) {
    QStringList offers;
    const QString needle = trimmedOfSpaces(typed).toLower();
    if (needle.isEmpty()) {
        std::vector<Addable> recent = addable;
        // Stable, so tags with equal times keep their given order.
        std::stable_sort(recent.begin(), recent.end(),
                         [](const Addable& a, const Addable& b) { return a.lastPutOn > b.lastPutOn; });
        for (size_t i = 0; i < recent.size() && i < kMostOffers; ++i)
            offers << recent[i].tag;
        return offers;
    }
    const QStringList wanted = graphemes(needle);
    // Words are cut at spaces, so typing "new y" does not find the tag "New York", while "yo"
    // does.
    for (const Addable& entry : addable) {
        const QStringList words = entry.tag.toLower().split(' ', Qt::SkipEmptyParts);
        if (std::any_of(words.begin(), words.end(), [&](const QString& word) { return beginsWith(graphemes(word), wanted); }))
            offers << entry.tag;
        // Tested after each tag, so the scan ends as soon as the eighth offer is in.
        if (size_t(offers.size()) == kMostOffers)
            break;
    }
    return offers;
}

}  // namespace tambri
