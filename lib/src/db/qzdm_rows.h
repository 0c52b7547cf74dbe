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

// Column 0 of every row, as text or as an integer.
std::vector<String> dmReadTexts(DbStatement::Run& run);
std::vector<int64_t> dmReadInt64s(DbStatement::Run& run);

// Column 0 of the first row; empty when there is no row or the step failed.
std::optional<String> dmReadText(DbStatement::Run& run);
std::optional<int64_t> dmReadInt64(DbStatement::Run& run);

// A write finished: its single step ran to completion (also when it changed nothing).
inline bool dmFinished(DbStatement::Run& run) { return run.step() == DbStep::Done; }

// A write with RETURNING touched a row, or a read found one.
inline bool dmGotRow(DbStatement::Run& run) { return run.step() == DbStep::Row; }

// The row exists and its column 0, a synced_at, is 0: the row still waits to be sent.
inline bool dmUnsent(DbStatement::Run& run) { return dmReadInt64(run) == int64_t{0}; }

}  // namespace qz
