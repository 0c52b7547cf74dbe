/*
 * Works out which settings cards a filter leaves on show, and words the count that goes with it.
 * The ids from settingsShown and the number in settingsCounted both come from settingsMatch, so
 * they agree for the same needle and texts. settingsCounted normalises the typed text itself;
 * settingsMatch and settingsShown use their needle as it is, so it has to go through
 * normalisedNeedle first.
 */
#include "model/settings_filter.h"

namespace tambri {

// Apart from the folder path and the update row's words, which come from now, these are copies of
// the labels on the controls. A label reworded on the page has to be reworded here too, or the
// filter searches the old text.
QStringList settingsWords(SettingsCard card, const SettingsTexts& now) {
    switch (card) {
    case SettingsCard::photoFolder: return {now.photoFolder, "Change\u2026", "Open"};
    case SettingsCard::appearance: return {"Follow this computer", "Light", "Dark"};
    case SettingsCard::sessions:
        return {"Prompt for a new session when a camera is connected", "Continue the last session",
                "Start with no session"};
    case SettingsCard::cameras: return {"Warn when a camera is disconnected"};
    case SettingsCard::importing:
        return {"Read a camera's card, and a card in a card reader, as soon as it is connected"};
    case SettingsCard::openingPhoto: return {"Download the viewing copy automatically"};
    case SettingsCard::transfers: return {"1 day", "7 days", "30 days", "Forever", "Keep for"};
    case SettingsCard::liveFeed:
        return {"How many photos the filmstrip holds before the oldest drop off the left.", "photos",
                "How far back the feed looks, measured from the most recent photo and not from now, so a feed "
                "opened the morning after a session still shows it.",
                "hours",
                "How long Live waits for a new photo's viewing copy before showing its thumbnail instead. A longer "
                "wait helps after a burst, when the copies are still being made.",
                "seconds"};
    case SettingsCard::updates: return now.updates;
    }
    // Reached only by a value outside the enum. With no default above, a compiler can warn when a
    // new card has no case.
    return {};
}

bool settingsMatch(SettingsCard card, const QString& needle, const SettingsTexts& now) {
    if (needle.isEmpty())
        return true;
    // Only the text is lower-cased: "Dark" is searched as "dark", which holds "dar" but not "Dar".
    const auto holds = [&](const QString& text) { return text.toLower().contains(needle); };
    if (holds(settingsCardTitle(card)) || holds(settingsCardBlurb(card)))
        return true;
    for (const QString& word : settingsWords(card, now))
        if (holds(word))
            return true;
    return false;
}

QStringList settingsShown(const QString& needle, const SettingsTexts& now) {
    QStringList shown;
    for (SettingsCard card : allSettingsCards())
        if (settingsMatch(card, needle, now))
            shown << settingsCardId(card);
    return shown;
}

QString settingsCounted(const QString& typed, const SettingsTexts& now) {
    const QString needle = normalisedNeedle(typed);
    const auto cards = static_cast<qsizetype>(allSettingsCards().size());
    // Spaces alone normalise to an empty needle, so they give the plain total and not "9 of 9
    // settings".
    if (needle.isEmpty())
        return QString::number(cards) + " settings";
    return QString::number(settingsShown(needle, now).size()) + " of " + QString::number(cards) + " settings";
}

}  // namespace tambri
