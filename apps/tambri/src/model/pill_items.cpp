/*
 * Carries filter pills across to the views as maps and back again, and words the outcome of a
 * moved file. A map holds the pill's own values (kind, text, stars, state) next to a look and a
 * label meant only for display. The way back reads just the first group, so the kind names in both
 * functions have to stay the same.
 */
#include "model/pill_items.h"

#include "model/import_rows.h"

namespace tambri {

QVariantMap pillMap(const Pill& pill) {
    const QString text = QString::fromStdString(pill.text);
    QString kind, label;
    QString look = "plain";
    switch (pill.kind) {
    case Pill::Kind::text: kind = "text"; label = "\u201c" + text + "\u201d"; break;
    case Pill::Kind::tag: kind = "tag"; label = text; look = "tag"; break;
    case Pill::Kind::marked: kind = "marked"; label = "Marked for culling"; look = "marked"; break;
    case Pill::Kind::notMarked: kind = "notMarked"; label = "Not marked"; break;
    case Pill::Kind::unrated: kind = "unrated"; label = "Unrated"; break;
    case Pill::Kind::stars: kind = "stars"; break;
    case Pill::Kind::state: kind = "state"; label = QString::fromStdString(word(pill.state).value_or("")); break;
    case Pill::Kind::importState: {
        kind = "importState";
        // The text holds the raw state. If it is not a known one, the label is empty, but the raw
        // text still goes into the map and survives the way back.
        const std::optional<ImportState> state = importStateFromRaw(pill.text);
        label = state ? QString::fromUtf8(stateWords(*state).data(), qsizetype(stateWords(*state).size())) : QString();
        break;
    }
    case Pill::Kind::fileKind: kind = "fileKind"; label = text; break;
    }
    return {{"kind", kind}, {"text", text}, {"stars", qlonglong(pill.stars)}, {"state", int(pill.state)},
            {"look", look}, {"label", label}};
}

// Keys missing from the map read as an empty text or 0, so a map with only the kind "marked" is
// enough for that pill. A missing kind matches no name and gives none.
std::optional<Pill> pillFromMap(const QVariantMap& map) {
    static const std::vector<std::pair<QString, Pill::Kind>> kKinds = {
        {"text", Pill::Kind::text},     {"tag", Pill::Kind::tag},         {"marked", Pill::Kind::marked},
        {"notMarked", Pill::Kind::notMarked}, {"unrated", Pill::Kind::unrated}, {"stars", Pill::Kind::stars},
        {"state", Pill::Kind::state},   {"importState", Pill::Kind::importState}, {"fileKind", Pill::Kind::fileKind}};
    const QString kind = map.value("kind").toString();
    for (const auto& [name, value] : kKinds)
        if (name == kind) {
            Pill pill = Pill::of(value);
            pill.text = map.value("text").toString().toStdString();
            pill.stars = map.value("stars").toLongLong();
            pill.state = static_cast<ActivityState>(map.value("state").toInt());
            return pill;
        }
    return std::nullopt;
}

QVariantList pillList(const std::vector<Pill>& pills) {
    QVariantList list;
    for (const Pill& pill : pills)
        list.push_back(pillMap(pill));
    return list;
}

// For "original", not up and "active" this gives "The original is being brought to this computer".
// Only "stopped" leaves the direction out, and an outcome not listed, the empty one included,
// counts as still to be moved.
QString movedSaid(const QString& kind, bool up, const QString& outcome) {
    const QString direction = up ? "sent from this computer" : "brought to this computer";
    if (outcome == "done")
        return "The " + kind + " was " + direction;
    if (outcome == "active")
        return "The " + kind + " is being " + direction;
    if (outcome == "failed")
        return "The " + kind + " could not be " + direction;
    if (outcome == "stopped")
        return "The " + kind + " was stopped";
    return "The " + kind + " is still to be " + direction;
}

}  // namespace tambri
