/*
 * Keeps the settings cards' ids, titles and sentences in one table and trims and lowers what is
 * typed to search them. From card to text the enum's number is the index into the table; from id
 * to card the table is scanned. The page's order is a separate list, so a new card has to be
 * entered in both.
 */
#include "model/settings_card.h"

namespace tambri {

namespace {

struct CardText {
    SettingsCard card;
    const char* id;
    const char* title;
    const char* blurb;
};

// The rows must stand in the order of SettingsCard's enumerators, counted from 0: a row out of
// place compiles but gives a card another's texts. An empty blurb reads as empty text.
constexpr CardText kCards[] = {
    {SettingsCard::photoFolder, "photoFolder", "Photo folder",
     "Where new photos are saved. Changing it leaves the photos already saved where they are, and they still open."},
    {SettingsCard::appearance, "appearance", "Appearance", "Light, dark, or whatever this computer is set to."},
    {SettingsCard::sessions, "sessions", "Sessions",
     "Which session photos are filed under when a run of Tambri begins. A session is started or changed in Camera "
     "mode."},
    {SettingsCard::cameras, "cameras", "Cameras",
     "A cable can come loose mid-shoot, and photos taken while a camera is disconnected do not arrive."},
    {SettingsCard::importing, "importing", "Import",
     "Photos brought in from a camera's card, a card reader or a folder. A card is listed when it is connected, so "
     "that Tambri can say what on it is new."},
    {SettingsCard::openingPhoto, "openingPhoto", "Opening a photo",
     "A photo whose viewing copy is not on this computer opens as its thumbnail, with a button to get the larger "
     "picture."},
    {SettingsCard::transfers, "transfers", "Transfers",
     "How long a finished transfer stays listed. A shorter time takes older ones off the list; no photo or file is "
     "deleted."},
    {SettingsCard::liveFeed, "liveFeed", "Live feed", ""},
    {SettingsCard::updates, "updates", "Updates", ""},
};

// Nothing checks the index, so the card must have a row in the table.
const CardText& textOf(SettingsCard card) { return kCards[static_cast<int>(card)]; }

// Takes in the tab and Unicode's space separators, such as the no-break space, but not line
// breaks.
bool trimmable(QChar c) { return c == '\t' || c.category() == QChar::Separator_Space; }

}  // namespace

const std::array<SettingsCard, 9>& allSettingsCards() {
    static const std::array<SettingsCard, 9> cards = {
        SettingsCard::photoFolder, SettingsCard::appearance,   SettingsCard::sessions,
        SettingsCard::cameras,     SettingsCard::importing,    SettingsCard::openingPhoto,
        SettingsCard::transfers,   SettingsCard::liveFeed,     SettingsCard::updates};
    return cards;
}

QString settingsCardId(SettingsCard card) { return QString::fromLatin1(textOf(card).id); }

// The match is exact, case included: "photofolder" finds no card.
std::optional<SettingsCard> settingsCardFromId(const QString& id) {
    for (const CardText& text : kCards)
        if (id == QLatin1String(text.id))
            return text.card;
    return std::nullopt;
}

QString settingsCardTitle(SettingsCard card) { return QString::fromUtf8(textOf(card).title); }

QString settingsCardBlurb(SettingsCard card) { return QString::fromUtf8(textOf(card).blurb); }

// A tab, "Live Feed" and a space make 11 characters; begin stops at 1 and end at 10, which leaves
// "live feed". Text of blanks alone moves begin up to end and gives an empty needle.
QString normalisedNeedle(const QString& typed) {
    qsizetype begin = 0, end = typed.size();
    while (begin < end && trimmable(typed[begin]))
        ++begin;
    while (end > begin && trimmable(typed[end - 1]))
        --end;
    return typed.mid(begin, end - begin).toLower();
}

}  // namespace tambri
