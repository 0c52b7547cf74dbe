// Account devices, this library's holdings by kind, and the holder answers' equality.
#include <gtest/gtest.h>

#include "link/account_rows.h"

namespace tambri {
namespace {

// Positions alone decide which field a text fills, so this row gives every field a value of its
// own where it can; two swapped columns of different values would show.
TEST(AccountDevices, ReadElevenPositions) {
    const AccountDevice device = AccountDevice::fromRow(
        {"Studio", "linux", "1", "1", "EOS R5", "dev-1", "1700000000000000", "1700000001000000", "10", "2048", "3"});
    EXPECT_EQ(device, (AccountDevice{"Studio", "linux", true, true, "EOS R5", "dev-1", 1700000000000000,
                                     1700000001000000, 10, 2048, 3}));
    // A flag is true for "1" alone: neither "true" nor "2" makes the device live.
    EXPECT_FALSE(AccountDevice::fromRow({"a", "b", "true"}).live);
    EXPECT_FALSE(AccountDevice::fromRow({"a", "b", "2"}).live);
    // A row that ends early leaves the remaining fields at their defaults.
    EXPECT_EQ(AccountDevice::fromRow({"Phone"}), AccountDevice{.name = "Phone"});
}

TEST(Holdings, ALaterRowOfAKindReplacesTheEarlier) {
    // The second "original" row wins outright, giving 4 and 200 rather than the sums 7 and 300.
    // The "display" row has no numbers and still gets an entry, with zeros.
    const Holdings holdings = Holdings::fromRows({{"original", "3", "100"}, {"original", "4", "200"}, {"display"}});
    EXPECT_EQ(holdings.kinds.at("original"), (Holdings::Held{4, 200}));
    EXPECT_EQ(holdings.kinds.at("display"), (Holdings::Held{0, 0}));
    EXPECT_EQ(Holdings::fromRows({}), Holdings{});
    // Row order does not matter between different kinds, only among rows of the same kind.
    EXPECT_EQ(Holdings::fromRows({{"a", "1", "2"}, {"b", "3", "4"}}), Holdings::fromRows({{"b", "3", "4"}, {"a", "1", "2"}}));
}

TEST(HolderAnswers, EqualByCaseAndNamesInOrder) {
    EXPECT_EQ(HolderAnswer::elsewhere({"Studio", "Laptop"}), HolderAnswer::elsewhere({"Studio", "Laptop"}));
    EXPECT_NE(HolderAnswer::elsewhere({"Studio", "Laptop"}), HolderAnswer::elsewhere({"Laptop", "Studio"}));
    EXPECT_NE(HolderAnswer::lone(), HolderAnswer::unchecked());
    EXPECT_EQ((FreeSpaceAsk{"p1", HolderAnswer::lone()}), (FreeSpaceAsk{"p1", HolderAnswer::lone()}));
}

}  // namespace
}  // namespace tambri
