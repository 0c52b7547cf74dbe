// The settings filter: which cards pass the needle and the count the bar shows. A card passes when
// its title, its sentence or one of the labels its controls show holds the needle; the photo folder
// and the update row's texts are taken as they are now, so the filter follows them.
#pragma once

#include <QString>
#include <QStringList>

#include "model/settings_card.h"

namespace tambri {

// The texts of the moment that some cards show: the photo folder's path and the update row's words.
struct SettingsTexts {
    QString photoFolder;
    QStringList updates;
};

// The labels the card's controls show, other than its title and sentence, in order.
QStringList settingsWords(SettingsCard card, const SettingsTexts& now);
// Whether the card passes the normalised needle: an empty needle passes every card; otherwise the
// title, the sentence and the words are lower-cased and searched in that order.
bool settingsMatch(SettingsCard card, const QString& needle, const SettingsTexts& now);
// The ids of the cards that pass, in the page's order.
QStringList settingsShown(const QString& needle, const SettingsTexts& now);
// The bar's count for the typed text: "9 settings", or "3 of 9 settings" while it narrows.
QString settingsCounted(const QString& typed, const SettingsTexts& now);

}  // namespace tambri
