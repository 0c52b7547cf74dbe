// Pills compared by canonical equivalence through Qt's normalisation; JSON written by hand.
#include "model/pills.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace tambri {

namespace {

// An é typed as one code point and an e followed by a combining accent become the same string
// here.
QString canonical(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C);
}

// Decoding replaces malformed bytes with U+FFFD, so they do not survive the round trip: a lone FF
// byte comes back as three other bytes.
bool isUtf8(const std::string& text) {
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

}  // namespace

bool Pill::operator==(const Pill& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::stars: return stars == other.stars;
    case Kind::state: return state == other.state;
    case Kind::importState: return text == other.text;
    case Kind::text:
    // The plain comparison comes first and spares equal texts the normalisation.
    case Kind::tag:
    case Kind::fileKind: return text == other.text || canonical(text) == canonical(other.text);
    // Marked, not marked and unrated carry no value, so the same kind is enough.
    default: return true;
    }
}

// Has to agree with operator==: each kind hashes just what is compared there, in canonical form
// where equality uses it. Otherwise two equal pills could land in different buckets of a hash
// table.
size_t Pill::hash() const {
    size_t value = qHash(static_cast<int>(kind));
    switch (kind) {
    case Kind::stars: return value ^ qHash(static_cast<qint64>(stars));
    case Kind::state: return value ^ qHash(QString::fromUtf8(std::string(rawValueOf(kActivityStateTexts, state)).c_str()));
    case Kind::importState: return value ^ qHash(QString::fromStdString(text));
    case Kind::text:
    case Kind::tag:
    case Kind::fileKind: return value ^ qHash(canonical(text));
    default: return value;
    }
}

// Adding "not marked" to blue and "marked" gives blue and "not marked" under photosContradict: the
// opposing pill goes and the new one joins at the end. Toggling blue instead takes it out. The
// list passed in is left unchanged.
std::vector<Pill> toggled(const std::vector<Pill>& pills, const Pill& pill, const Contradicts& contradicts) {
    const auto held = std::find(pills.begin(), pills.end(), pill);
    if (held != pills.end()) {
        // A typed word asked for again stays on rather than being switched off.
        if (pill.kind == Pill::Kind::text)
            return pills;
        std::vector<Pill> without(pills.begin(), held);
        without.insert(without.end(), held + 1, pills.end());
        return without;
    }
    std::vector<Pill> kept;
    for (const Pill& listed : pills)
        if (!contradicts(listed, pill))
            kept.push_back(listed);
    kept.push_back(pill);
    return kept;
}

// Tags contradict nothing, so several can be on together. An equal pill never gets this far from
// toggled, so two stars pills here differ, and 4 replaces 3.
bool photosContradict(const Pill& listed, const Pill& added) {
    using K = Pill::Kind;
    const auto mark = [](K k) { return k == K::marked || k == K::notMarked; };
    const auto rating = [](K k) { return k == K::stars || k == K::unrated; };
    return (mark(added.kind) && mark(listed.kind)) || (rating(added.kind) && rating(listed.kind));
}

bool transfersContradict(const Pill& listed, const Pill& added) {
    return added.kind == Pill::Kind::state && listed.kind == Pill::Kind::state;
}

bool importContradicts(const Pill& listed, const Pill& added) {
    // The kinds must match, so an import state and a file kind can be on side by side.
    return (added.kind == Pill::Kind::importState || added.kind == Pill::Kind::fileKind) && listed.kind == added.kind;
}

// Changes only A to Z, whatever the locale. The bytes of a multi-byte UTF-8 character pass
// untouched, so É stays É.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string jsonArray(const std::vector<std::string>& texts) {
    std::string json = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        // One malformed text gives up the whole array, including the texts already written, with
        // the same result as for an empty list.
        if (!isUtf8(texts[i]))
            return "[]";
        if (i > 0)
            json += ',';
        json += '"';
        for (const char c : texts[i]) {
            switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            case '\b': json += "\\b"; break;
            case '\f': json += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    json += escaped;
                } else {
                    json += c;
                }
            }
        }
        json += '"';
    }
    return json + "]";
}

}  // namespace tambri
