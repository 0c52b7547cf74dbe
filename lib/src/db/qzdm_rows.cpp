// Readers shared by the data-model operations: they step a bound run and read column 0.
#include "db/qzdm_rows.h"

namespace qz {

std::vector<String> dmReadTexts(DbStatement::Run& run) {
    std::vector<String> texts;
    while (run.step() == DbStep::Row)
        texts.push_back(run.columnText(0));
    return texts;
}

std::vector<int64_t> dmReadInt64s(DbStatement::Run& run) {
    std::vector<int64_t> values;
    while (run.step() == DbStep::Row)
        values.push_back(run.columnInt64(0));
    return values;
}

std::optional<String> dmReadText(DbStatement::Run& run) {
    if (run.step() != DbStep::Row)
        return std::nullopt;
    return run.columnText(0);
}

std::optional<int64_t> dmReadInt64(DbStatement::Run& run) {
    if (run.step() != DbStep::Row)
        return std::nullopt;
    return run.columnInt64(0);
}

}  // namespace qz
