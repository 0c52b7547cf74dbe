/*
 * Mostly thin adapters that turn the views' Qt values into what the shared functions take; the
 * state kept is the photo folder's last seen word and a counter raised when it changes.
 */
#include "shell/shell_facts.h"

#include "shell/entry.h"
#include "shell/marked.h"
#include "shell/show_in_folder.h"
#include "shell/tag_offers.h"
#include "link/photo_files.h"
#include "model/pill_items.h"

namespace tambri {

QString ShellFacts::version() const { return QString::fromStdString(appVersion()); }

QString ShellFacts::website() const { return QStringLiteral(TAMBRI_WEBSITE); }

QString ShellFacts::marked(const QString& text, const QString& needle) const {
    return markedTitle(text, needle);
}

QStringList ShellFacts::tagOffers(const QString& typed, const QVariantList& addable) const {
    std::vector<Addable> entries;
    for (const QVariant& entry : addable) {
        // An entry that is no map, or lacks a key, comes through as an empty tag or a time of 0.
        const QVariantMap map = entry.toMap();
        entries.push_back({map.value("tag").toString(), map.value("lastPutOn").toLongLong()});
    }
    // Qualified, as the member of the same name would hide the free function.
    return tambri::tagOffers(typed, entries);
}

QString ShellFacts::trimmed(const QString& text) const { return trimmedOfSpaces(text); }

QString ShellFacts::movedSaid(const QString& kind, bool up, const QString& outcome) const {
    return tambri::movedSaid(kind, up, outcome);
}

bool ShellFacts::fileExists(const QString& path) const { return PhotoFiles::here(path.toStdString()); }

bool ShellFacts::photoFileAway(const QString& path) const { return PhotoFiles::away(path.toStdString()); }

void ShellFacts::followPhotoFolder() {
    const uint64_t word = PhotoFiles::word();
    if (word == m_photoFolderWord)
        return;
    // Stored before the signal, so that a slot calling back in finds nothing new. From 0, a word
    // of 3 raises the counter to 1; a second call with 3 does nothing.
    m_photoFolderWord = word;
    ++m_pictureLooks;
    emit pictureLooksChanged();
}

void ShellFacts::showInFolder(const QString& path) { tambri::showInFolder(path, QDBusConnection::sessionBus(), this); }

QString ShellFacts::years(const QDate& today) {
    // A clock set back, say to 1970, still gives "2026"; 2027 gives "2026–2027".
    if (today.year() < 2027)
        return "2026";
    return "2026\u2013" + QString::number(today.year());
}

}  // namespace tambri
