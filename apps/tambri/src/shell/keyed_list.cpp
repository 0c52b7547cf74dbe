/*
 * Turns each new list into row edits, so that a view can keep its delegates for rows whose key
 * stays. setItems() and setReversed() store what they are given and call apply(), which compares
 * the wanted rows with m_rows by key, then signals removals, moves, insertions and changed items.
 * m_given keeps the order it came in; only the rows are reversed. When too many edits would be
 * needed, the model is reset instead.
 */
#include "shell/keyed_list.h"

#include <QMetaProperty>

#include <algorithm>
#include <unordered_set>

namespace tambri {

// Reads "uuid" from a map, or from a value type that declares it as a property. Anything else gets
// an empty key.
QString KeyedList::keyOf(const QVariant& item) {
    if (item.metaType().id() == QMetaType::QVariantMap)
        return item.toMap().value("uuid").toString();
    const QMetaObject* meta = item.metaType().metaObject();
    if (!meta)
        return {};
    const int property = meta->indexOfProperty("uuid");
    return property < 0 ? QString() : meta->property(property).readOnGadget(item.constData()).toString();
}

int KeyedList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant KeyedList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    return role == KeyRole ? QVariant(row.key) : role == ItemRole ? row.item : QVariant();
}

QHash<int, QByteArray> KeyedList::roleNames() const { return {{ItemRole, "item"}, {KeyRole, "key"}}; }

// The first match from the top, or -1 for an unknown key.
int KeyedList::indexOf(const QString& key) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key)
            return int(i);
    return -1;
}

void KeyedList::setItems(const QVariantList& items) {
    m_given = items;
    apply();
    emit itemsChanged();
}

void KeyedList::setReversed(bool reversed) {
    if (reversed == m_reversed)
        return;
    m_reversed = reversed;
    apply();
    emit reversedChanged();
}

namespace {

// The most row edits applied one by one; beyond, the list is reset.
constexpr size_t kMostEdits = 256;

}  // namespace

void KeyedList::apply() {
    std::vector<Row> wanted;
    wanted.reserve(size_t(m_given.size()));
    for (const QVariant& item : m_given)
        wanted.push_back({keyOf(item), item});
    if (m_reversed)
        std::reverse(wanted.begin(), wanted.end());

    std::unordered_set<QString> keys;
    for (const Row& row : wanted)
        keys.insert(row.key);
    // A list rearranged as a whole (another order, another filter) is taken at once: row by row,
    // each edit would cost the length of the list.
    size_t edits = 0;
    // The next wanted row to compare with a surviving old one. From A B C D to A C D E, B is gone
    // (1 edit), A, C and D match in turn, and E is left over (1 more): 2 edits. This is an
    // estimate, as moving the last of three rows to the front counts 3.
    size_t kept = 0;
    for (const Row& row : m_rows) {
        if (!keys.count(row.key))
            ++edits;
        else if (kept >= wanted.size() || wanted[kept++].key != row.key)
            ++edits;
    }
    edits += wanted.size() - std::min(wanted.size(), kept);
    if (edits > kMostEdits) {
        beginResetModel();
        m_rows = std::move(wanted);
        endResetModel();
        return;
    }
    // Rows whose key is gone leave first, from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i)
        if (!keys.count(m_rows[size_t(i)].key)) {
            // Going backwards, a removal shifts only rows already checked.
            beginRemoveRows({}, i, i);
            m_rows.erase(m_rows.begin() + i);
            endRemoveRows();
        }
    // Then each wanted row in place: already there, moved up from further down, or inserted.
    for (size_t i = 0; i < wanted.size(); ++i) {
        // Rows before i already match the wanted ones, so the search below starts at i + 1. From A
        // B C to C A B, C is found at 2 and moved to 0, and the other two then match in place.
        if (i < m_rows.size() && m_rows[i].key == wanted[i].key) {
            if (m_rows[i].item != wanted[i].item) {
                m_rows[i].item = wanted[i].item;
                emit dataChanged(index(int(i)), index(int(i)), {ItemRole});
            }
            continue;
        }
        size_t found = i + 1;
        while (found < m_rows.size() && m_rows[found].key != wanted[i].key)
            ++found;
        if (found < m_rows.size()) {
            // Qt takes the destination as the row to insert before; for a move upwards that is i
            // itself.
            beginMoveRows({}, int(found), int(found), {}, int(i));
            Row moved = std::move(m_rows[found]);
            m_rows.erase(m_rows.begin() + qsizetype(found));
            m_rows.insert(m_rows.begin() + qsizetype(i), std::move(moved));
            endMoveRows();
            if (m_rows[i].item != wanted[i].item) {
                m_rows[i].item = wanted[i].item;
                emit dataChanged(index(int(i)), index(int(i)), {ItemRole});
            }
        } else {
            // With distinct keys nothing is left over at the end, since each surviving row is
            // matched or moved into its place.
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(m_rows.begin() + qsizetype(i), wanted[i]);
            endInsertRows();
        }
    }
}

}  // namespace tambri
