// Readers and outcome checks shared by the data-model operations. Each takes a run that has been
// bound and not yet stepped; a list read keeps the rows read before the first step that is not a
// row, so a failure part-way gives a shorter list, never a made-up row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/qzcore_string.h"
#include "db/qzdb_statement.h"

namespace qz {

// The first row as `read` makes it of the run; empty when there is no row or the step failed.
template <typename Read>
auto dmReadRow(DbStatement::Run& run, Read read) -> std::optional<decltype(read(run))> {
    if (run.step() != DbStep::Row)
        return std::nullopt;
    return read(run);
}

// Every row as `read` makes it of the run.
template <typename Read>
auto dmReadRows(DbStatement::Run& run, Read read) -> std::vector<decltype(read(run))> {
    std::vector<decltype(read(run))> rows;
    while (run.step() == DbStep::Row)
        rows.push_back(read(run));
    return rows;
}

// Column 0 of every row, as text or as an integer.
inline std::vector<String> dmReadTexts(DbStatement::Run& run) {
    return dmReadRows(run, [](const DbStatement::Run& row) { return row.columnText(0); });
}
inline std::vector<int64_t> dmReadInt64s(DbStatement::Run& run) {
    return dmReadRows(run, [](const DbStatement::Run& row) { return row.columnInt64(0); });
}

// Column 0 of the first row; empty when there is no row or the step failed.
inline std::optional<String> dmReadText(DbStatement::Run& run) {
    return dmReadRow(run, [](const DbStatement::Run& row) { return row.columnText(0); });
}
inline std::optional<int64_t> dmReadInt64(DbStatement::Run& run) {
    return dmReadRow(run, [](const DbStatement::Run& row) { return row.columnInt64(0); });
}

// A write finished: its single step ran to completion (also when it changed nothing).
inline bool dmFinished(DbStatement::Run& run) { return run.step() == DbStep::Done; }

// A write with RETURNING touched a row, or a read found one.
inline bool dmGotRow(DbStatement::Run& run) { return run.step() == DbStep::Row; }

// The row exists and its column 0, a synced_at, is 0: the row still waits to be sent.
inline bool dmUnsent(DbStatement::Run& run) { return dmReadInt64(run) == int64_t{0}; }

}  // namespace qz
