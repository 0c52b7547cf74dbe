// Account rows by their column tables.
#include "link/account_rows.h"

namespace tambri {

// The braces fill the members in their declared order, so column 2 lands in live and column 10 in
// heldDisplays; swapping two neighbours of one type would still compile.
AccountDevice AccountDevice::fromRow(const Row& row) {
    const Columns c(row);
    return {c.text(0),  c.text(1),   c.oneFlag(2), c.oneFlag(3),  c.text(4),  c.text(5),
            c.time(6),  c.time(7),   c.number(8),  c.number(9),   c.number(10)};
}

Holdings Holdings::fromRows(const std::vector<Row>& rows) {
    Holdings holdings;
    for (const Row& row : rows) {
        const Columns c(row);
        holdings.kinds[c.text(0)] = Held{c.number(1), c.number(2)};
    }
    return holdings;
}

}  // namespace tambri
