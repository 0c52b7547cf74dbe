// The nine cards of the settings page, in the order of the side list and the page, with the title
// and the sentence each shows; and the filter's needle as every settings view reads it.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tambri {

enum class SettingsCard { photoFolder, appearance, sessions, cameras, importing, openingPhoto, transfers, liveFeed, updates };

// Every card, in the page's order.
const std::array<SettingsCard, 9>& allSettingsCards();
// The card's id text ("photoFolder"); a card from an id, none for any other text.
QString settingsCardId(SettingsCard card);
std::optional<SettingsCard> settingsCardFromId(const QString& id);
QString settingsCardTitle(SettingsCard card);
// The sentence under the title; empty for the Live feed and Updates cards.
QString settingsCardBlurb(SettingsCard card);

// The typed filter text without spaces, tabs and the other space separators at either end (line
// breaks stay), lower-cased.
QString normalisedNeedle(const QString& typed);

}  // namespace tambri
