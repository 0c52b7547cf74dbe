// The keyed list: a small change arrives as the edits it is, so rows that stay keep their
// delegates; a whole rearrangement arrives as one reset, without a cost per row.
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include "shell/keyed_list.h"

namespace tambri {
namespace {

QVariantList itemsOf(const std::vector<std::pair<QString, int>>& rows) {
    QVariantList items;
    for (const auto& [uuid, rating] : rows)
        items.push_back(QVariantMap{{"uuid", uuid}, {"rating", rating}});
    return items;
}

std::vector<QString> keysOf(const KeyedList& list) {
    std::vector<QString> keys;
    for (int i = 0; i < list.count(); ++i)
        keys.push_back(list.data(list.index(i), KeyedList::KeyRole).toString());
    return keys;
}

TEST(KeyedListTest, SmallChangesAreEditsAndWholeRearrangementsAReset) {
    KeyedList list;
    list.setItems(itemsOf({{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}));
    const QPersistentModelIndex b(list.index(1));
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    // d moves up, a goes, e comes, c changes.
    list.setItems(itemsOf({{"d", 0}, {"b", 0}, {"c", 5}, {"e", 0}}));
    EXPECT_EQ(keysOf(list), (std::vector<QString>{"d", "b", "c", "e"}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(b.row(), 1);  // the row that stayed is the same row
    EXPECT_EQ(list.data(list.index(2), KeyedList::ItemRole).toMap()["rating"].toInt(), 5);

    // Twenty thousand rows reversed: one reset, and the order as given.
    std::vector<std::pair<QString, int>> many;
    for (int i = 0; i < 20000; ++i)
        many.emplace_back(QString::number(i), 0);
    list.setItems(itemsOf(many));
    resets.clear();
    std::reverse(many.begin(), many.end());
    list.setItems(itemsOf(many));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list.count(), 20000);
    EXPECT_EQ(keysOf(list).front(), "19999");
    EXPECT_EQ(list.indexOf("0"), 19999);
    // One rating of them changed: an edit, no reset.
    many[100].second = 3;
    list.setItems(itemsOf(many));
    EXPECT_EQ(resets.count(), 1);
}

}  // namespace
}  // namespace tambri
