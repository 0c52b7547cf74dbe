// A list for views whose rows keep view state (hover, focus): each new list is applied by key, as
// insertions, removals, moves and rows changed in place, so a row that stays keeps its delegate.
// A list rearranged beyond 256 such edits (another order, another filter) is reset instead.
// Items are gadgets (or maps) with a "uuid" property as the key.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>

#include <vector>

namespace tambri {

class KeyedList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
    // The items shown last first: a list newest first reads oldest first.
    Q_PROPERTY(bool reversed READ reversed WRITE setReversed NOTIFY reversedChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, KeyRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantList items() const { return m_given; }
    void setItems(const QVariantList& items);
    bool reversed() const { return m_reversed; }
    void setReversed(bool reversed);
    int count() const { return int(m_rows.size()); }
    // The row of the key; -1 when it is not listed.
    Q_INVOKABLE int indexOf(const QString& key) const;

    // The key of an item: its "uuid" property.
    static QString keyOf(const QVariant& item);

signals:
    void itemsChanged();
    void reversedChanged();

private:
    struct Row {
        QString key;
        QVariant item;
    };
    void apply();

    QVariantList m_given;
    bool m_reversed = false;
    std::vector<Row> m_rows;
};

}  // namespace tambri
